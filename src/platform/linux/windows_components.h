// The set-up's components as this computer has them: the webcam is the v4l2loopback module with
// a device this user can open (looked up as the camera panel looks it up), the controller is the
// pad's own uinput node opened for writing, the Android accessory is a phone in accessory mode
// whose USB node this user can open, and the elevated copy is started through polkit's pkexec.
// There is no Store package and there are no Windows pages here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gamepad_bus.h"
#include "platform/process_runner.h"
#include "platform/usb_bus.h"
#include "platform/windows_components.h"

namespace tessarix::platform {

inline constexpr std::string_view kPolkitProgram = "pkexec";
// The elevated copy is waited on this long (five minutes), then killed.
inline constexpr std::chrono::seconds kElevatedCopyTimeLimit{300};

// The codes the copy's start answers with, in the Windows numbers the set-up reads. All of them
// lie above the copy's own exit codes of its component run (0 to 11), so that none is taken for
// the bits of a run that never happened.
inline constexpr int kElevationNoProgramPath = 161;   // the program's own path is unknown
inline constexpr int kElevationUnavailable = 1155;    // pkexec missing or not startable
inline constexpr int kElevationNotAuthorized = 1314;  // polkit refused the authorization
inline constexpr int kElevationTimedOut = 1460;       // the copy outlived its time limit
inline constexpr int kElevationNoExitCode = 31;       // waiting failed, or a signal ended it
// What pkexec itself answers: the user dismissed the prompt, or was not authorized.
inline constexpr int kPolkitDismissed = 126;
inline constexpr int kPolkitNotAuthorized = 127;

// An Android USB set-up that finds no phone answers "device not connected" (1167); a process
// exit status keeps only the low 8 bits of it.
inline constexpr int kDeviceNotConnectedCode = 1167;

// The Windows code a bus that cannot be listed is counted with ("a device attached to the
// system is not functioning").
inline constexpr std::uint32_t kUsbBusNotListed = 31;

struct ThisComputerParts {
  std::shared_ptr<GamepadBus> controller = nullptr;  // the pad's own bus
  std::shared_ptr<UsbBus> usb = nullptr;
  // The webcam component: none, or why it is not there.
  std::function<std::expected<void, std::string>()> webcam = {};
  std::shared_ptr<ProcessRunner> runner = nullptr;
  std::string polkit_program = std::string(kPolkitProgram);
  std::function<std::optional<std::string>()> program_path = {};  // this program's absolute path
};

class ThisComputerComponents final : public WindowsComponents {
 public:
  explicit ThisComputerComponents(ThisComputerParts parts);

  bool is_store_package() override { return false; }
  bool controller_driver_answers() override;
  bool camera_component_ready() override;
  AndroidUsbCounts inspect_android_usb() override;
  // The USB library needs no driver here: the counts, nothing changed.
  AndroidUsbBinding bind_android_usb(bool install) override;
  int run_elevated_copy(std::string_view mode_switch) override;
  std::expected<void, std::string> open_windows_target(std::string_view target) override;

 private:
  ThisComputerParts parts_;
};

// The code the set-up reads for one pkexec run of the copy.
int elevated_copy_code(const ProcessRunResult& run);

}  // namespace tessarix::platform
