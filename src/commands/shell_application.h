// The shell's application handle as the desktop commands use it: the start-at-login facility and
// the restart. On Linux the start at login is an XDG autostart entry; the window itself is the
// shell's business.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/status_records.h"

namespace tessarix::commands {

inline constexpr std::string_view kReadStartupSettingFailed = "could not read startup setting: ";
inline constexpr std::string_view kUpdateStartupSettingFailed =
    "could not update startup setting: ";
inline constexpr std::string_view kAutostartEntryName = "tessarix.desktop";

class ShellApplication {
 public:
  virtual ~ShellApplication() = default;
  // Whether the program is registered to start at login; fails with the facility's reason.
  virtual std::expected<bool, std::string> autostart_enabled() = 0;
  // Registers (true) or removes (false) the start at login; fails with the facility's reason.
  virtual std::expected<void, std::string> set_autostart_enabled(bool enabled) = 0;
  // Replaces the process with a fresh start of the program; returns only when that failed.
  virtual void restart() = 0;
};

// The folder of XDG autostart entries: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart;
// none without either variable.
std::optional<std::filesystem::path> autostart_folder();

// The entry that starts `executable` at login; the path is quoted by the desktop-entry rules.
std::string autostart_entry_text(std::string_view executable);

// The handle of this process: its autostart entry in `folder` (kAutostartEntryName) and a restart
// that runs /proc/self/exe again with `arguments` (the first one the program name).
std::shared_ptr<ShellApplication> make_shell_application(
    std::optional<std::filesystem::path> folder, std::vector<std::string> arguments);

// The body of `autostart_status` and the answer of `set_autostart_enabled` after its change.
std::expected<records::AutostartStatus, std::string> read_autostart_setting(ShellApplication& app);

}  // namespace tessarix::commands
