// The virtual camera: the first v4l2loopback device among /dev/videoN, else the stand-in (a
// computer without the module has no way to offer a webcam; the pictures go nowhere). The choice
// is logged. The component the camera status reports is the module with one of its devices.
#include <utility>

#include "platform/linux/v4l2_virtual_camera.h"
#include "platform/standin/standin_virtual_camera.h"
#include "platform/virtual_camera.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<VirtualCamera> make_virtual_camera() {
  const auto candidates = video_device_paths();
  if (auto device = find_loopback_device(candidates)) {
    runtime::log("virtual camera: v4l2loopback device " +
                 runtime::log_escaped(device->path.string()) + " (" +
                 runtime::log_escaped(device->card) + ")");
    return std::make_shared<V4l2VirtualCamera>(std::move(*device));
  }
  runtime::logf(
      "virtual camera: no v4l2loopback device among {} video devices, so the phone camera's "
      "pictures are shown nowhere (the stand-in)",
      candidates.size());
  return std::make_shared<StandinVirtualCamera>();
}

std::expected<void, std::string> find_virtual_camera_component() {
  return find_loopback_component(kKernelModulesFolder, "/dev");
}

}  // namespace tessarix::platform
