// The Windows-components stand-in: answers from a model a test scripts and records the elevated
// runs and the Windows pages it was asked for (runtime::kRecentRecordsKept of each at most). The
// program itself runs on it where Windows is absent, with the model of a computer on which none
// of the components is installed.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_components.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

// What an elevated copy answers on a computer without elevation: "access denied", the code of a
// copy that has no administrator rights.
inline constexpr int kNotElevatedExitCode = 5;

// The components that the set-up can install, as one inspection sees them.
struct InstalledComponents {
  bool controller_driver = false;
  bool camera_component = false;
  AndroidUsbCounts android_usb;  // no accessory interface at all
  friend bool operator==(const InstalledComponents&, const InstalledComponents&) = default;
};

class StandinWindowsComponents final : public WindowsComponents {
 public:
  bool is_store_package() override;
  bool controller_driver_answers() override;
  bool camera_component_ready() override;
  AndroidUsbCounts inspect_android_usb() override;
  // Answers as a computer whose USB library needs no driver: the model's counts, nothing
  // changed, no error.
  AndroidUsbBinding bind_android_usb(bool install) override;
  int run_elevated_copy(std::string_view mode_switch) override;
  std::expected<void, std::string> open_windows_target(std::string_view target) override;

  // The model.
  void set_store_package(bool packaged);
  void set_installed(InstalledComponents installed);
  // The exit code of the next elevated copies (kNotElevatedExitCode at first) and, when given,
  // what the inspections see once one of them ran.
  void set_elevated_run(int exit_code,
                        std::optional<InstalledComponents> afterwards = std::nullopt);
  // The answer for Windows pages: none opens them, an error text refuses them (kNoWindowsShell at
  // first).
  void set_windows_target_failure(std::optional<std::string> failure);

  // The records, oldest first; taking clears them.
  std::vector<std::string> take_elevated_runs();
  std::vector<std::string> take_windows_targets();

 private:
  std::mutex mutex_;
  bool store_package_ = false;
  InstalledComponents installed_;
  int elevated_exit_code_ = kNotElevatedExitCode;
  std::optional<InstalledComponents> after_elevated_run_;
  std::optional<std::string> windows_target_failure_ = std::string(kNoWindowsShell);
  runtime::RecentRecords<std::string> elevated_runs_;
  runtime::RecentRecords<std::string> windows_targets_;
};

}  // namespace tessarix::platform
