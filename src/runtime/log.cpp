// log_line: one writev of the text and, when missing, its line feed, retried only for the part a
// signal or a short write left over.
#include "runtime/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace tessarix::runtime {

void log_line(std::string_view line) {
  static constexpr char kLineFeed = '\n';
  const bool needs_line_feed = line.empty() || line.back() != '\n';
  iovec parts[2] = {
      {const_cast<char*>(line.data()), line.size()},
      {const_cast<char*>(&kLineFeed), needs_line_feed ? std::size_t{1} : std::size_t{0}},
  };
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t written = ::writev(STDERR_FILENO, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (written == 0) return;  // a descriptor that takes nothing will not take more on a retry
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

}  // namespace tessarix::runtime
