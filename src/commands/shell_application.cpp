// The XDG autostart entry and the restart through exec.
#include "commands/shell_application.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "deck_actions/remote_keys.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace tessarix::commands {
namespace {

constexpr std::string_view kSelfExecutable = "/proc/self/exe";

// Inside a quoted Exec argument a backslash, a double quote, a backquote and a dollar sign are
// escaped with a backslash; "%" is doubled by the field-code rule.
std::string quoted_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string self_executable_path() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink(kSelfExecutable, error);
  return error ? std::string(kSelfExecutable) : path.string();
}

class XdgShellApplication final : public ShellApplication {
 public:
  XdgShellApplication(std::optional<std::filesystem::path> folder,
                      std::vector<std::string> arguments)
      : folder_(std::move(folder)), arguments_(std::move(arguments)) {}

  std::expected<bool, std::string> autostart_enabled() override {
    if (!folder_) return std::unexpected(std::string(kNoFolder));
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(entry(), error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return std::unexpected(error.message());
    }
    return present;
  }

  std::expected<void, std::string> set_autostart_enabled(bool enabled) override {
    if (!folder_) return std::unexpected(std::string(kNoFolder));
    std::error_code error;
    if (!enabled) {
      std::filesystem::remove(entry(), error);
      if (error) return std::unexpected(error.message());
      return {};
    }
    if (auto made = runtime::make_private_folder(*folder_); !made) {
      return std::unexpected(made.error().message());
    }
    auto written =
        runtime::write_file_atomically(entry(), autostart_entry_text(self_executable_path()));
    if (!written) return std::unexpected(runtime::io_error_text(written.error()));
    return {};
  }

  void restart() override {
    std::vector<char*> argv;
    for (auto& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(std::string(kSelfExecutable).c_str(), argv.data());
    runtime::log_line("[tessarix] restart failed: " + std::string(std::strerror(errno)));
  }

 private:
  static constexpr std::string_view kNoFolder =
      "no autostart folder (XDG_CONFIG_HOME and HOME are unset)";

  std::filesystem::path entry() const { return *folder_ / kAutostartEntryName; }

  std::optional<std::filesystem::path> folder_;
  std::vector<std::string> arguments_;
};

}  // namespace

std::optional<std::filesystem::path> autostart_folder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && *config_home != '\0') {
    return std::filesystem::path(config_home) / "autostart";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config/autostart";
  return std::nullopt;
}

std::string autostart_entry_text(std::string_view executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tessarix\n"
         "Exec=" +
         quoted_exec_argument(executable) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::shared_ptr<ShellApplication> make_shell_application(
    std::optional<std::filesystem::path> folder, std::vector<std::string> arguments) {
  return std::make_shared<XdgShellApplication>(std::move(folder), std::move(arguments));
}

std::expected<records::AutostartStatus, std::string> read_autostart_setting(ShellApplication& app) {
  auto enabled = app.autostart_enabled();
  if (!enabled) return std::unexpected(std::string(kReadStartupSettingFailed) + enabled.error());
  return records::AutostartStatus{
      .supported = true,
      .enabled = *enabled,
      .requires_installation = deck_actions::native_accessibility_status().requires_installation,
  };
}

}  // namespace tessarix::commands
