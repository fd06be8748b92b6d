// The process environment, read one variable at a time.
#include "runtime/environment.h"

#include <cstdlib>

namespace tessarix::runtime {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace tessarix::runtime
