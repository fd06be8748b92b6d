// stop_program: reuses the logger's single write so the last line is never torn by other threads.
#include "runtime/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/log.h"

namespace tessarix::runtime {

void stop_program(std::string_view message) {
  // Anything still buffered by stdio on stderr belongs before the stop line.
  std::fflush(stderr);
  log_line(message);
  std::_Exit(1);
}

}  // namespace tessarix::runtime
