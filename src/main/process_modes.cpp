// The mode choice of the command line and the run of each mode.
#include "main/process_modes.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "commands/setup_runs.h"
#include "main/desktop_shell.h"
#include "main/headless_companion.h"
#include "platform/process_resources.h"
#include "platform/single_instance.h"
#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/program_version.h"
#include "shell/desktop_window.h"
#include "shell/embedded_files.h"
#include "shell/shell_context.h"
#include "shell/window_module.h"
#include "state/companion_state.h"
#include "state/config_folder.h"

namespace tessarix::main {
namespace {

using commands::kDeviceNotConnected;

// The shell context could not be made: no window comes up.
constexpr int kShellContextExitCode = 101;

constexpr std::string_view kSetupWindowsComponents = "--setup-windows-components";
constexpr std::string_view kSetupAndroidUsb = "--setup-android-usb";
constexpr std::string_view kPrepareConnected = "--prepare-connected";
constexpr std::string_view kIfPresent = "--if-present";
constexpr std::string_view kSetupCamera = "--setup-camera";
constexpr std::string_view kRemoveCamera = "--remove-camera";
constexpr std::string_view kHeadlessShort = "-s";
constexpr std::string_view kServer = "--server";
constexpr std::string_view kHeadless = "--headless";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";

constexpr std::array kKnownSwitches = {
    kSetupWindowsComponents,
    kSetupAndroidUsb,
    kPrepareConnected,
    kIfPresent,
    kSetupCamera,
    kRemoveCamera,
    kHeadlessShort,
    kServer,
    kHeadless,
    kHelp,
    kVersion,
};

constexpr std::string_view kHelpText =
    "Usage: tessarix [option]\n"
    "\n"
    "The desktop companion of the Tessarix phone and tablet app. Without an option it opens its\n"
    "window; a second start brings the running window forward.\n"
    "\n"
    "Options:\n"
    "  -s, --server, --headless     serve without a window (port TESSARIX_PORT, default 4177)\n"
    "  --setup-camera               register the camera components, then exit\n"
    "  --remove-camera              remove the camera components, then exit\n"
    "  --setup-windows-components   set up the phone, controller and camera access (as root),\n"
    "                               then exit with its code\n"
    "  --setup-android-usb          give a connected Android phone in accessory mode to the\n"
    "                               desktop's user (as root), then exit with its code\n"
    "    --prepare-connected          first ask connected phones to enter accessory mode\n"
    "    --if-present                 no connected phone is not an error\n"
    "  --help                       print this help and exit\n"
    "  --version                    print the version and exit\n"
    "\n"
    "The configuration folder is TESSARIX_CONFIG_DIR when set, else $XDG_CONFIG_HOME/Quillmarsh\n"
    "(~/.config/Quillmarsh).\n";

bool is_option(std::string_view argument) {
  return argument.size() > 1 && argument.starts_with('-');
}

bool is_known_switch(std::string_view argument) {
  return std::ranges::find(kKnownSwitches, argument) != kKnownSwitches.end();
}

void print(std::string_view text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool has_switch(std::span<const std::string> arguments, std::string_view name) {
  return std::ranges::any_of(arguments,
                             [name](const std::string& argument) { return argument == name; });
}

int run_camera_step(const std::expected<void, std::string>& outcome, std::string_view prefix) {
  if (outcome) return 0;
  runtime::log_line(std::string(prefix) + outcome.error());
  return 1;
}

// The window module could not be loaded: no window comes up.
constexpr int kWindowModuleExitCode = 1;

// The desktop program. Only this mode builds the shell context (and so starts the context
// thread) and loads the window module; a second start hands over to the running instance and
// ends with 0 without loading the module.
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

  const auto module = shell::window_module_beside_program();
  if (!module) {
    runtime::log(module.error());
    return kWindowModuleExitCode;
  }
  const auto toolkit = shell::load_window_module(*module);
  if (!toolkit) {
    runtime::log(toolkit.error());
    return kWindowModuleExitCode;
  }
  const auto server_runtime = start_server_runtime();
  const int exit_code = shell::run_desktop_window(
      *context, desktop_shell_hooks(*server_runtime, arguments, **toolkit), **claimed, **toolkit);
  server_runtime->shutdown();
  return exit_code;
}

}  // namespace

std::expected<CommandLineRequest, UnknownOption> read_command_line(
    std::span<const std::string> arguments) {
  // The program path is no option, whatever it is called.
  const auto given = arguments.empty() ? arguments : arguments.subspan(1);
  for (const std::string& argument : given) {
    if (is_option(argument) && !is_known_switch(argument))
      return std::unexpected(UnknownOption{argument});
  }
  if (has_switch(given, kHelp)) return CommandLineRequest::help;
  if (has_switch(given, kVersion)) return CommandLineRequest::version;
  return CommandLineRequest::run_mode;
}

std::string_view command_line_help() {
  return kHelpText;
}

std::string unknown_option_text(const UnknownOption& unknown) {
  return "tessarix: unknown option " + runtime::log_escaped(unknown.argument) +
         "\nRun \"tessarix --help\" to see the options.\n";
}

ModeChoice select_process_mode(std::span<const std::string> arguments) {
  if (has_switch(arguments, kSetupWindowsComponents)) {
    return {ProcessMode::setup_windows_components};
  }
  if (has_switch(arguments, kSetupAndroidUsb)) {
    return {ProcessMode::setup_android_usb, has_switch(arguments, kPrepareConnected),
            has_switch(arguments, kIfPresent)};
  }
  if (has_switch(arguments, kSetupCamera)) return {ProcessMode::setup_camera};
  if (has_switch(arguments, kRemoveCamera)) return {ProcessMode::remove_camera};
  if (has_switch(arguments, kHeadlessShort) || has_switch(arguments, kServer) ||
      has_switch(arguments, kHeadless)) {
    return {ProcessMode::headless};
  }
  return {ProcessMode::desktop};
}

int android_usb_exit_code(int setup_code, bool if_present) {
  if (setup_code == kDeviceNotConnected && if_present) return 0;
  return setup_code;
}

int run_application(const std::vector<std::string>& arguments) {
  return run_application(arguments, commands::platform_setup_run_facilities);
}

int run_application(const std::vector<std::string>& arguments,
                    const std::function<commands::SetupRunFacilities()>& setup_facilities) {
  // OpenSSL 3 loads its default provider for the whole process on first use; initialising the
  // library here makes that happen once, before any TLS server or client is built. A provider
  // the process configured already is left in place.
  OPENSSL_init_ssl(0, nullptr);
  // Before any thread starts: the descriptor limit (the listeners' caps follow it) and the
  // allocator's settings are the process's own.
  (void)platform::prepare_process_resources();

  const auto request = read_command_line(arguments);
  if (!request) {
    print(unknown_option_text(request.error()), stderr);
    return kUnknownOptionExitCode;
  }
  switch (*request) {
    case CommandLineRequest::help:
      print(command_line_help(), stdout);
      return 0;
    case CommandLineRequest::version:
      print("Tessarix " + std::string(runtime::program_version()) + "\n", stdout);
      return 0;
    case CommandLineRequest::run_mode:
      break;
  }

  const ModeChoice choice = select_process_mode(arguments);
  switch (choice.mode) {
    case ProcessMode::setup_windows_components:
      return commands::setup_windows_components_cli(setup_facilities());
    case ProcessMode::setup_android_usb: {
      const auto facilities = setup_facilities();
      if (choice.prepare_connected)
        commands::request_accessory_mode_on_connected_devices(facilities);
      return android_usb_exit_code(commands::setup_android_usb_cli(facilities), choice.if_present);
    }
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
