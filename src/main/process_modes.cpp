// The mode choice of the command line and the run of each mode.
#include "main/process_modes.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <string_view>

#include "commands/setup_runs.h"
#include "main/desktop_shell.h"
#include "main/headless_companion.h"
#include "platform/process_resources.h"
#include "platform/single_instance.h"
#include "runtime/fatal.h"
#include "runtime/log.h"
#include "shell/desktop_window.h"
#include "shell/embedded_files.h"
#include "shell/shell_context.h"
#include "state/companion_state.h"
#include "state/config_folder.h"

namespace tessarix::main {
namespace {

using commands::kDeviceNotConnected;

// The shell context could not be made: no window comes up.
constexpr int kShellContextExitCode = 101;

bool has_switch(std::span<const std::string> arguments, std::string_view name) {
  return std::ranges::any_of(arguments,
                             [name](const std::string& argument) { return argument == name; });
}

int run_camera_step(const std::expected<void, std::string>& outcome, std::string_view prefix) {
  if (outcome) return 0;
  runtime::log_line(std::string(prefix) + outcome.error());
  return 1;
}

// The desktop program. Only this mode builds the shell context (and so starts the context
// thread); a second start hands over to the running instance and ends with 0.
int run_desktop_mode(const std::vector<std::string>& arguments) {
  auto context = shell::build_shell_context_on_context_thread(shell::interface_files());
  if (!context) {
    runtime::log(context.error());
    return kShellContextExitCode;
  }
  const auto folder = state::config_dir();
  if (!folder) {
    runtime::stop_program(std::string(state::kIdentityFailure) +
                          std::string(state::kConfigDirUnavailable));
  }
  auto claimed = platform::claim_desktop_instance(*folder);
  if (!claimed) {
    runtime::stop_program(
        runtime::logged_line("the desktop instance could not be claimed: " + claimed.error()));
  }
  if (*claimed == nullptr) return 0;

  const auto server_runtime = start_server_runtime();
  const int exit_code = shell::run_desktop_window(
      *context, desktop_shell_hooks(*server_runtime, arguments), **claimed);
  server_runtime->shutdown();
  return exit_code;
}

}  // namespace

ModeChoice select_process_mode(std::span<const std::string> arguments) {
  if (has_switch(arguments, "--setup-windows-components")) {
    return {ProcessMode::setup_windows_components};
  }
  if (has_switch(arguments, "--setup-android-usb")) {
    return {ProcessMode::setup_android_usb, has_switch(arguments, "--prepare-connected"),
            has_switch(arguments, "--if-present")};
  }
  if (has_switch(arguments, "--setup-camera")) return {ProcessMode::setup_camera};
  if (has_switch(arguments, "--remove-camera")) return {ProcessMode::remove_camera};
  if (has_switch(arguments, "-s") || has_switch(arguments, "--server") ||
      has_switch(arguments, "--headless")) {
    return {ProcessMode::headless};
  }
  return {ProcessMode::desktop};
}

int android_usb_exit_code(int setup_code, bool if_present) {
  if (setup_code == kDeviceNotConnected && if_present) return 0;
  return setup_code;
}

int run_application(const std::vector<std::string>& arguments) {
  // OpenSSL 3 loads its default provider for the whole process on first use; initialising the
  // library here makes that happen once, before any TLS server or client is built. A provider
  // the process configured already is left in place.
  OPENSSL_init_ssl(0, nullptr);
  // Before any thread starts: the descriptor limit (the listeners' caps follow it) and the
  // allocator's settings are the process's own.
  (void)platform::prepare_process_resources();

  const ModeChoice choice = select_process_mode(arguments);
  switch (choice.mode) {
    case ProcessMode::setup_windows_components:
      return commands::setup_windows_components_cli();
    case ProcessMode::setup_android_usb:
      if (choice.prepare_connected) commands::request_accessory_mode_on_connected_devices();
      return android_usb_exit_code(commands::setup_android_usb_cli(), choice.if_present);
    case ProcessMode::setup_camera:
      return run_camera_step(commands::register_camera_component(), "Webcam setup: ");
    case ProcessMode::remove_camera:
      return run_camera_step(commands::unregister_camera_component(), "Webcam removal: ");
    case ProcessMode::headless:
      return run_headless_mode();
    case ProcessMode::desktop:
      return run_desktop_mode(arguments);
  }
  return kShellContextExitCode;  // every value is handled above
}

}  // namespace tessarix::main
