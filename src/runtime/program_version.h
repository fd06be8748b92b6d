// The program's own version text ("major.minor.patch"), set once by the build from the project's
// version: what the window reports, what `--version` prints and what the update check compares
// and sends.
#pragma once

#include <string_view>

namespace tessarix::runtime {

std::string_view program_version();

}  // namespace tessarix::runtime
