// Linux is no Windows: the camera host is the stand-in as it starts, a computer without the
// variables, the Program Files folder, the registry values and the programs the Windows webcam
// components need, so they read as not installed and cannot be registered.
#include "platform/camera_host.h"
#include "platform/standin/scripted_camera_host.h"

namespace tessarix::platform {

std::shared_ptr<CameraHost> make_camera_host() {
  return std::make_shared<ScriptedCameraHost>();
}

}  // namespace tessarix::platform
