// The virtual camera on Linux: a v4l2loopback device, found among the /dev/videoN entries by its
// driver's name and written one YUYV picture at a time, so that every program reading cameras
// sees a webcam. The device search and the picture conversion are separate functions, so that
// both are tested without the kernel module. Only the platform's factory and the backend's own
// tests use this header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/virtual_camera.h"

namespace tessarix::platform {

// The driver name a v4l2loopback device reports to VIDIOC_QUERYCAP.
inline constexpr std::string_view kLoopbackDriver = "v4l2 loopback";

// The videoN entries of `folder`, lowest N first (video2 before video10); no other name.
std::vector<std::filesystem::path> video_device_paths(const std::filesystem::path& folder = "/dev");

struct LoopbackDevice {
  std::filesystem::path path;
  std::string card;  // the device's own name, as camera pickers show it
};

// The first candidate that is a v4l2loopback device. Anything else is passed over: a path that is
// missing or cannot be opened, one that is no character device, or a device of another driver.
std::optional<LoopbackDevice> find_loopback_device(
    std::span<const std::filesystem::path> candidates);

// What the computer is told when its virtual camera cannot work: the module is missing, or it is
// loaded and this user can open none of its devices.
inline constexpr std::string_view kLoopbackModuleNotLoaded =
    "The v4l2loopback kernel module is not loaded. Load it with \"sudo modprobe v4l2loopback "
    "exclusive_caps=1\" (package v4l2loopback-dkms on Debian and Ubuntu), then check again.";
inline constexpr std::string_view kLoopbackDeviceMissing =
    "The v4l2loopback kernel module is loaded, but this user can open none of its devices. Give "
    "this user access to its /dev/video device (the group video on most systems), or load the "
    "module again with \"sudo modprobe -r v4l2loopback && sudo modprobe v4l2loopback "
    "exclusive_caps=1\", then check again.";

// The kernel lists each loaded module (built-in ones with parameters too) as a folder here.
inline constexpr std::string_view kKernelModulesFolder = "/sys/module";

// The camera's component on Linux: the v4l2loopback module among `modules`, and a loopback device
// among the videoN entries of `devices`, both looked up at this call.
std::expected<void, std::string> find_loopback_component(const std::filesystem::path& modules,
                                                         const std::filesystem::path& devices);

// YUYV packs pixels in pairs: an odd width gets one more column, a copy of the last one.
std::uint32_t yuyv_width(std::uint32_t width);

// The picture as YUYV (Y0 Cb Y1 Cr per pair of pixels, top-down rows of yuyv_width(width) * 2
// bytes), BT.601 limited range, the pair's chroma averaged; the fourth BGRA byte is ignored.
// `yuyv` is resized to fit, so a caller that keeps it converts without allocating; it comes back
// empty for a picture that is not whole.
void bgra_to_yuyv(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra,
                  std::vector<std::uint8_t>& yuyv);

class V4l2VirtualCamera final : public VirtualCamera {
 public:
  explicit V4l2VirtualCamera(LoopbackDevice device);

  // False when the device cannot be opened or takes no YUYV output of this size (a reader that
  // holds the device at another size keeps it there), and when a write fails; a failed write
  // forgets the camera, so the next picture makes it anew.
  bool send_frame(std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> bgra) override;
  void delete_camera() override;
  std::string_view backend_name() const override { return "v4l2loopback"; }

  const LoopbackDevice& device() const { return device_; }

 private:
  bool make_camera(std::uint32_t width, std::uint32_t height);
  void forget_camera();

  const LoopbackDevice device_;
  std::mutex mutex_;
  UniqueFd output_;  // open while there is a camera
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // The size whose camera could not be made, so that its reason is logged once, not per picture.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> failed_size_;
  std::vector<std::uint8_t> yuyv_;
};

}  // namespace tessarix::platform
