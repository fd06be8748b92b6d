// The set-up runs over the platform's device access, USB bus and camera components.
#include "commands/setup_runs.h"

#include "cable/android_usb_access.h"
#include "cable/android_watcher.h"
#include "cable/android_winusb.h"
#include "camera/camera_components.h"
#include "platform/camera_host.h"
#include "platform/device_access.h"
#include "platform/usb_bus.h"
#include "runtime/log.h"

namespace tessarix::commands {
namespace {

constexpr int kAndroidUsbFailedBit = 1;
constexpr int kCameraFailedBit = 2;
constexpr int kControllerFailedBit = 4;
constexpr int kControllerRestartBit = 8;

constexpr platform::DeviceNode kControllerNode{.kind =
                                                   platform::AccessRuleKind::virtual_controller};

bool is_android_usb_failure(int code) {
  return code != 0 && code != kDeviceNotConnected;
}

void write_error_line(const SetupRunFacilities& facilities, std::string_view line) {
  if (facilities.error_line) {
    facilities.error_line(line);
    return;
  }
  runtime::log_line(line);
}

bool controller_answers(platform::DeviceAccess& access) {
  return cable::usable_by_desktop_user(access, kControllerNode);
}

std::string controller_setup_failure(const platform::AccessRuleError& error) {
  switch (error.failure) {
    case platform::AccessRuleFailure::not_started:
      return std::string(kControllerSetupCouldNotStart) + error.reason;
    case platform::AccessRuleFailure::not_finished:
      return std::string(kControllerSetupDidNotFinish) + error.reason;
  }
  return std::string(kControllerSetupDidNotFinish) + error.reason;
}

}  // namespace

SetupRunFacilities platform_setup_run_facilities() {
  return SetupRunFacilities{
      .usb_bus = platform::make_usb_bus(),
      .device_access = platform::make_device_access(),
      .register_camera = [] { return register_camera_component(); },
      .sleep = {},
      .error_line = {},
  };
}

void request_accessory_mode_on_connected_devices(const SetupRunFacilities& facilities) {
  cable::request_accessory_mode_on_bus(*facilities.usb_bus, facilities.sleep);
}

int setup_android_usb_cli(const SetupRunFacilities& facilities) {
  cable::AndroidUsbSetupResult result;
  const cable::AndroidUsbPassRunner pass = [&facilities](bool install) {
    return cable::grant_accessory_access(*facilities.usb_bus, *facilities.device_access, install);
  };
  cable::run_android_usb_setup(true, result, pass, facilities.sleep);
  return cable::android_usb_setup_exit_code(result);
}

std::expected<ControllerInstalled, std::string> install_virtual_controller_driver(
    platform::DeviceAccess& access, const SetupSleeper& sleep) {
  if (controller_answers(access)) return ControllerInstalled{};
  // The installer's own steps (the system folder, a downloaded and verified driver package) have
  // no counterpart here: the access rule is the whole installation.
  const auto installed = access.install_access_rule(platform::AccessRuleKind::virtual_controller);
  if (!installed) return std::unexpected(controller_setup_failure(installed.error()));
  if (installed->restart_needed) return ControllerInstalled{.restart_needed = true};
  for (int attempt = 0; attempt < kControllerTries; ++attempt) {
    if (controller_answers(access)) return ControllerInstalled{};
    cable::pause_with(sleep, kControllerTryPause);
  }
  return std::unexpected(std::string(kControllerNotAvailableYet));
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

int setup_windows_components_cli(const SetupRunFacilities& facilities) {
  if (!facilities.device_access->is_administrator()) return kNotAdministratorExitCode;
  request_accessory_mode_on_connected_devices(facilities);
  const int android_code = setup_android_usb_cli(facilities);
  const auto camera = facilities.register_camera();
  const auto controller =
      install_virtual_controller_driver(*facilities.device_access, facilities.sleep);

  if (!camera) write_error_line(facilities, "Webcam setup: " + camera.error());
  if (!controller) write_error_line(facilities, controller.error());
  if (is_android_usb_failure(android_code)) {
    write_error_line(facilities,
                     "Android USB setup: Windows error " + std::to_string(android_code));
  }

  int exit_code = 0;
  if (is_android_usb_failure(android_code)) exit_code += kAndroidUsbFailedBit;
  if (!camera) exit_code += kCameraFailedBit;
  if (!controller) exit_code += kControllerFailedBit;
  if (controller && controller->restart_needed) exit_code += kControllerRestartBit;
  return exit_code;
}

}  // namespace tessarix::commands
