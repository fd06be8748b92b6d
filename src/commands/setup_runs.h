// The one-shot set-up runs of the command line (the component set-up, the Android USB set-up,
// camera registration and removal), the copy of the program that the desktop side starts with
// the administrator's rights. On this platform the Android USB "driver" is access to the phone's
// USB device node and the controller's is access to the node virtual pads are made through: the
// runs install this program's access rules for them (platform::DeviceAccess), ask connected
// phones to switch to accessory mode over the USB bus, and report through the exit codes and
// error lines their modes define.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "camera/camera_components.h"

namespace tessarix::platform {
class DeviceAccess;
class UsbBus;
}  // namespace tessarix::platform

namespace tessarix::commands {

// The Windows code for "device not connected", which the Android USB set-up answers when it
// finds no phone in accessory mode. A POSIX exit status keeps only its low 8 bits, so a shell
// sees 143 (1167 mod 256); --if-present turns it into 0 before that.
inline constexpr int kDeviceNotConnected = 1167;
// The component set-up's answer, at once, to a run without the administrator's rights ("access
// denied"; the same number as its bits 0 and 2 together).
inline constexpr int kNotAdministratorExitCode = 5;

inline constexpr std::string_view kCameraComponentsUnavailable =
    camera::kCameraComponentsNotCarried;
inline constexpr std::string_view kControllerSetupCouldNotStart =
    "Controller setup could not start: ";
inline constexpr std::string_view kControllerSetupDidNotFinish =
    "Controller setup did not finish: ";
inline constexpr std::string_view kControllerNotAvailableYet =
    "Controller installer finished, but Windows has not made the driver available. Restart "
    "Windows when convenient, then check again.";
// After an installation the controller is tried this many times, with this pause after each
// failed try, before the run says it needs a restart.
inline constexpr int kControllerTries = 20;
inline constexpr std::chrono::milliseconds kControllerTryPause{250};

// The same type as the cable's sleeper, which this header does not include.
using SetupSleeper = std::function<void(std::chrono::milliseconds)>;

// What the runs work over; a test fills it with stand-ins.
struct SetupRunFacilities {
  std::shared_ptr<platform::UsbBus> usb_bus;
  std::shared_ptr<platform::DeviceAccess> device_access;
  std::function<std::expected<void, std::string>()> register_camera;
  SetupSleeper sleep;                                // the real one when empty
  std::function<void(std::string_view)> error_line;  // standard error when empty
};

// The platform's bus, device access and camera components.
SetupRunFacilities platform_setup_run_facilities();

// Asks every connected Android phone to switch to accessory mode (at most four, then waits a
// while for one to come back so); a computer without a phone is asked nothing.
void request_accessory_mode_on_connected_devices(const SetupRunFacilities& facilities);

// The Android USB code of an apply run: kDeviceNotConnected without a phone in accessory mode,
// else 0 once every phone's node is usable, or the code of what kept one from it.
int setup_android_usb_cli(const SetupRunFacilities& facilities);

struct ControllerInstalled {
  bool restart_needed = false;
};

// Makes the virtual controller usable for the desktop's user: nothing to do when it is already;
// else installs the access rule and tries the controller until it answers.
std::expected<ControllerInstalled, std::string> install_virtual_controller_driver(
    platform::DeviceAccess& access, const SetupSleeper& sleep);

// The component set-up run: kNotAdministratorExitCode without the rights; else the phones'
// switch, the Android USB set-up, the camera registration and the controller, all of them run,
// each failure with its line on standard error; the exit code is the sum of 1 (Android USB
// failed, other than no phone), 2 (camera), 4 (controller) or 8 (controller needs a restart).
int setup_windows_components_cli(const SetupRunFacilities& facilities);

std::expected<void, std::string> register_camera_component();
std::expected<void, std::string> unregister_camera_component();

}  // namespace tessarix::commands
