// Reading one environment variable as a value, for whoever holds its reader as a function that a
// test can replace.
#pragma once

#include <optional>
#include <string>

namespace tessarix::runtime {

// The variable's text; none when it is unset (an empty value is a value).
std::optional<std::string> environment_variable(const char* name);

}  // namespace tessarix::runtime
