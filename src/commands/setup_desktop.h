// The desktop side of "Finish Windows setup" and "Set up Android USB": inspect what the Windows
// components answer, start the elevated copy of the program only when something is missing,
// inspect again and say in one sentence what the user has now. The components themselves, and
// the elevated copy, are reached through platform::WindowsComponents; the copy's own work is
// setup_runs.h.
//
// Desktop commands served (no argument keys; both blocking, their body one job on the pool):
//   setup_windows_components  -> run_elevated_windows_setup (also run by activate_camera_extension)
//   setup_android_usb         -> android_usb_setup_status
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::platform {
class WindowsComponents;
}  // namespace tessarix::platform

namespace tessarix::commands {

inline constexpr std::string_view kSetupAlreadyRunning =
    "Windows setup is already running. Wait for it to finish.";
inline constexpr std::string_view kWindowsComponentsSwitch = "--setup-windows-components";
inline constexpr std::string_view kAndroidUsbSwitch = "--setup-android-usb";

// One "Finish Windows setup" at a time in the process: the wiring holds one guard and hands it to
// every command that runs the set-up.
class SetupGuard {
 public:
  using Hold = std::unique_lock<std::mutex>;
  // The guard while nobody else holds it; none, without waiting, while a run holds it.
  std::optional<Hold> try_take();

 private:
  std::mutex mutex_;
};

// A success sentence or an error sentence, both for the user. Blocking: the elevated copy may
// run for minutes.
std::expected<std::string, std::string> run_elevated_windows_setup(
    SetupGuard& guard, platform::WindowsComponents& components);

// What the camera's activation answers when the set-up fails instead of answering (it throws):
// this prefix and the failure's description.
inline constexpr std::string_view kWindowsSetupCouldNotFinish = "Windows setup could not finish: ";

// run_elevated_windows_setup as the camera's activation runs it: its sentences, or
// kWindowsSetupCouldNotFinish with the description of a set-up that failed.
std::expected<std::string, std::string> run_windows_setup_for_camera(
    SetupGuard& guard, platform::WindowsComponents& components);

// Takes no guard; blocking like the set-up.
std::expected<std::string, std::string> android_usb_setup_status(
    platform::WindowsComponents& components);

}  // namespace tessarix::commands
