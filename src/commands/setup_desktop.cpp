// The two set-up sentences: inspection, the elevated copy when something is missing, inspection
// again. Partial success of the copy is never read from its exit code bits: the second
// inspection says what is there.
#include "commands/setup_desktop.h"

#include <exception>

#include "platform/windows_components.h"

namespace tessarix::commands {
namespace {

// The elevated copy's codes from 12 up are not exit codes of the run but Windows errors of its
// start or of the wait for it.
constexpr int kFirstStartFailureCode = 12;
// Bit 3 of the copy's exit code: the controller driver went in and Windows must restart.
constexpr int kRestartPendingCode = 8;

struct Inspection {
  platform::AndroidUsbCounts android;
  bool webcam = false;
  bool controller = false;
};

Inspection inspect(platform::WindowsComponents& components) {
  Inspection seen;
  seen.android = components.inspect_android_usb();
  seen.webcam = components.camera_component_ready();
  seen.controller = components.controller_driver_answers();
  return seen;
}

// No error, nothing unsupported or waiting for set-up, and either no phone or a ready one.
bool android_settled(const platform::AndroidUsbCounts& android) {
  return android.error == 0 && android.unsupported == 0 && android.needs_setup == 0 &&
         (android.found == 0 || android.ready != 0);
}

std::string_view failed_android_word(const platform::AndroidUsbCounts& android) {
  if (android.unsupported != 0) return "has an unsupported accessory; its driver was preserved";
  if (android.error != 0 || android.needs_setup != 0) return "not ready";
  if (android.found != 0) return android.ready != 0 ? "ready" : "not ready";
  return "waiting for a connected phone";
}

bool is_set_up(const Inspection& seen, bool restart_pending) {
  return seen.webcam && (seen.controller || restart_pending) && android_settled(seen.android);
}

std::string set_up_sentence(const Inspection& seen, bool restart_pending) {
  return std::string("Webcam ready. Controller ") +
         (restart_pending ? "installed; restart Windows when convenient to finish" : "ready") +
         ". Android USB " +
         (seen.android.found != 0 ? "ready"
                                  : "waiting for a connected phone; connect, unlock and pair") +
         ". Extended Second Screen needs the separate experimental display driver; select "
         "Mirror in Screen & Camera to share your existing display without it.";
}

std::string setup_results_sentence(const Inspection& seen) {
  return std::string("Setup results: webcam ") + (seen.webcam ? "ready" : "not ready") +
         "; controller " + (seen.controller ? "ready" : "not ready") + "; Android USB " +
         std::string(failed_android_word(seen.android)) +
         ". Controller setup needs an internet connection to download its verified driver. Keep "
         "the phone connected and unlocked, then retry setup. Extended Second Screen requires "
         "the separate experimental display driver.";
}

}  // namespace

std::optional<SetupGuard::Hold> SetupGuard::try_take() {
  Hold hold(mutex_, std::try_to_lock);
  if (!hold.owns_lock()) return std::nullopt;
  return hold;
}

std::expected<std::string, std::string> run_elevated_windows_setup(
    SetupGuard& guard, platform::WindowsComponents& components) {
  const auto hold = guard.try_take();
  if (!hold) return std::unexpected(std::string(kSetupAlreadyRunning));

  const Inspection before = inspect(components);
  int code = 0;
  // Nothing missing: no elevation prompt at all.
  if (!is_set_up(before, false)) {
    code = components.run_elevated_copy(kWindowsComponentsSwitch);
  }
  if (code == platform::kElevationCancelled) {
    return std::unexpected(
        std::string("Windows approval was cancelled. Setup has not completed; you can retry."));
  }
  if (code >= kFirstStartFailureCode) {
    return std::unexpected(
        "Windows could not finish USB, webcam and controller setup (error " + std::to_string(code) +
        "). If you installed Tessarix from the Store, download and run the regular Tessarix "
        "Setup from our website to prepare these features. Your other controls remain "
        "available.");
  }
  const Inspection after = inspect(components);
  const bool restart_pending = code >= kRestartPendingCode;
  if (!is_set_up(after, restart_pending)) return std::unexpected(setup_results_sentence(after));
  return set_up_sentence(after, restart_pending);
}

std::expected<std::string, std::string> run_windows_setup_for_camera(
    SetupGuard& guard, platform::WindowsComponents& components) {
  try {
    return run_elevated_windows_setup(guard, components);
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(kWindowsSetupCouldNotFinish) + failure.what());
  } catch (...) {
    return std::unexpected(std::string(kWindowsSetupCouldNotFinish) + "unknown failure");
  }
}

std::expected<std::string, std::string> android_usb_setup_status(
    platform::WindowsComponents& components) {
  const platform::AndroidUsbCounts before = components.inspect_android_usb();
  if (before.error != 0) {
    return std::unexpected("Could not inspect Android USB (Windows error " +
                           std::to_string(before.error) + ").");
  }
  if (before.found == 0) {
    return std::unexpected(std::string(
        "Connect and unlock your Android device, open Tessarix on it, then try Set up Android "
        "USB again."));
  }
  if (before.unsupported != 0) {
    return std::unexpected(std::string(
        "An accessory uses a different driver or has unexpected USB descriptors. Tessarix "
        "preserved it; see the USB setup guide."));
  }
  if (before.needs_setup == 0) {
    return std::string(
        "Android USB is ready. Select Show pairing code, then connect to this computer in "
        "Tessarix on your phone or tablet.");
  }

  const int code = components.run_elevated_copy(kAndroidUsbSwitch);
  if (code == platform::kElevationCancelled) {
    return std::unexpected(
        std::string("Windows approval was cancelled. Android USB setup has not completed."));
  }
  if (code != 0) {
    return std::unexpected("Android USB setup did not complete (Windows error " +
                           std::to_string(code) +
                           "). Keep the device connected and retry, or open the USB setup guide.");
  }
  const platform::AndroidUsbCounts after = components.inspect_android_usb();
  if (after.unsupported != 0) {
    return std::unexpected(std::string(
        "An attached accessory has unsupported driver settings. Its driver was preserved; open "
        "the USB setup guide."));
  }
  if (after.error == 0 && after.needs_setup == 0 && after.ready != 0) {
    return std::string(
        "Android USB is ready. Approve the USB prompt on your device, then select Show pairing "
        "code if it has not paired yet.");
  }
  return std::unexpected(std::string(
      "Windows has not reported a ready Android USB interface yet. Keep the device connected and "
      "check again."));
}

}  // namespace tessarix::commands
