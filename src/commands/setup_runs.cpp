// The set-up runs on a platform without the Windows components.
#include "commands/setup_runs.h"

#include "camera/camera_components.h"
#include "platform/camera_host.h"
#include "runtime/log.h"

namespace tessarix::commands {
namespace {

constexpr int kAndroidUsbFailedBit = 1;
constexpr int kCameraFailedBit = 2;
constexpr int kControllerFailedBit = 4;

bool is_android_usb_failure(int code) {
  return code != 0 && code != kDeviceNotConnected;
}

}  // namespace

void request_accessory_mode_on_connected_devices() {}

int setup_android_usb_cli() {
  return kDeviceNotConnected;
}

// Over the platform's host with what this build carries; with nothing carried both answer
// kCameraComponentsUnavailable before anything runs.
std::expected<void, std::string> register_camera_component() {
  return camera::CameraComponents(platform::make_camera_host(), camera::carried_camera_components())
      .register_camera_component();
}

std::expected<void, std::string> unregister_camera_component() {
  return camera::CameraComponents(platform::make_camera_host(), camera::carried_camera_components())
      .unregister_camera_component();
}

int setup_windows_components_cli() {
  // Nothing here needs administrator rights, so there is no elevation to check first.
  request_accessory_mode_on_connected_devices();
  const int android_code = setup_android_usb_cli();
  const auto camera = register_camera_component();
  const std::expected<void, std::string> controller =
      std::unexpected(std::string(kControllerDriverUnavailable));

  if (!camera) runtime::log_line("Webcam setup: " + camera.error());
  if (!controller) runtime::log_line(controller.error());
  if (is_android_usb_failure(android_code)) {
    runtime::log_line("Android USB setup: Windows error " + std::to_string(android_code));
  }

  int exit_code = 0;
  if (is_android_usb_failure(android_code)) exit_code += kAndroidUsbFailedBit;
  if (!camera) exit_code += kCameraFailedBit;
  if (!controller) exit_code += kControllerFailedBit;
  return exit_code;
}

}  // namespace tessarix::commands
