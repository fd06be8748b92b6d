// Process entry: the choice, from the command line alone, of what this run of the program is (a
// one-shot set-up run, the headless companion or the desktop program), and running that mode.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
// ignored. The earliest mode in ProcessMode's order whose switch is present wins.
ModeChoice select_process_mode(std::span<const std::string> arguments);

// The Android USB set-up's code as the exit code: with --if-present, "no device connected"
// (1167) is success.
int android_usb_exit_code(int setup_code, bool if_present);

// The body of the entry point: picks the mode and runs it; answers the exit code.
int run_application(const std::vector<std::string>& arguments);

}  // namespace tessarix::main
