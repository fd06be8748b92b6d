// The version text comes from the build (CMakeLists.txt's project version), so no source file
// repeats it.
#include "runtime/program_version.h"

namespace tessarix::runtime {

std::string_view program_version() {
  return TESSARIX_PROGRAM_VERSION;
}

}  // namespace tessarix::runtime
