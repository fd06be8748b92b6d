// The one way the program stops on a broken internal invariant: a line on standard error, then
// exit code 1. Expected failures never come here; they travel as std::expected values.
#pragma once

#include <string_view>

namespace tessarix::runtime {

// Writes `message` and a line feed to standard error in one write and ends the process with exit
// code 1, without unwinding or running destructors (std::_Exit). A message that already ends with
// a line feed gets no second one.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace tessarix::runtime
