// Process entry: the choice, from the command line alone, of what this run of the program is (a
// one-shot set-up run, the headless companion or the desktop program), and running that mode.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::commands {
struct SetupRunFacilities;
}  // namespace tessarix::commands

namespace tessarix::main {

enum class ProcessMode : std::uint8_t {
  setup_windows_components,
  setup_android_usb,
  setup_camera,
  remove_camera,
  headless,
  desktop,
};

struct ModeChoice {
  ProcessMode mode = ProcessMode::desktop;
  // Only ever set with setup_android_usb: they mean nothing to the other modes.
  bool prepare_connected = false;
  bool if_present = false;

  friend bool operator==(const ModeChoice&, const ModeChoice&) = default;
};

// Every switch is compared with every argument (the program path included) by exact,
// case-sensitive equality; position and repetition do not matter and other arguments are
// ignored here (read_command_line has refused unknown options before). The earliest mode in
// ProcessMode's order whose switch is present wins.
ModeChoice select_process_mode(std::span<const std::string> arguments);

// What a command line asks for before any mode: the help or the version, each printed on standard
// output with exit code 0 and no window, or a mode (select_process_mode).
enum class CommandLineRequest : std::uint8_t { run_mode, help, version };

// An option the program does not know: an argument after the program path that starts with "-"
// and is none of the program's switches. The run ends with exit code 2 and opens no window.
struct UnknownOption {
  std::string argument;
  friend bool operator==(const UnknownOption&, const UnknownOption&) = default;
};

inline constexpr int kUnknownOptionExitCode = 2;

// An unknown option first (even beside --help), then --help, then --version; arguments that do
// not start with "-" are ignored, as select_process_mode ignores them.
std::expected<CommandLineRequest, UnknownOption> read_command_line(
    std::span<const std::string> arguments);

// The text --help prints: every switch with what it does.
std::string_view command_line_help();
// The two lines an unknown option writes to standard error.
std::string unknown_option_text(const UnknownOption& unknown);

// The Android USB set-up's code as the exit code: with --if-present, "no device connected"
// (1167) is success.
int android_usb_exit_code(int setup_code, bool if_present);

// The body of the entry point: picks the mode and runs it; answers the exit code.
int run_application(const std::vector<std::string>& arguments);
// The same with the one-shot set-up runs over what `setup_facilities` makes: the platform's bus
// and device access in the program, a test's scripted ones in its cases.
int run_application(const std::vector<std::string>& arguments,
                    const std::function<commands::SetupRunFacilities()>& setup_facilities);

}  // namespace tessarix::main
