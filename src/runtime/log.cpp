// log_line and log: one writev of the prefix, the text and, when missing, its line feed, retried
// only for the part a signal or a short write left over.
#include "runtime/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <span>

namespace tessarix::runtime {
namespace {

iovec part_of(std::string_view text) {
  return {const_cast<char*>(text.data()), text.size()};
}

void write_all(std::span<iovec> parts) {
  iovec* next = parts.data();
  auto count = static_cast<int>(parts.size());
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

void write_line(std::string_view prefix, std::string_view text) {
  static constexpr std::string_view kLineFeed = "\n";
  const bool needs_line_feed = text.empty() || text.back() != '\n';
  iovec parts[3] = {part_of(prefix), part_of(text),
                    part_of(needs_line_feed ? kLineFeed : std::string_view())};
  write_all(parts);
}

}  // namespace

void log_line(std::string_view line) {
  write_line({}, line);
}

void log(std::string_view message) {
  write_line(kLogPrefix, message);
}

std::string logged_line(std::string_view message) {
  std::string line(kLogPrefix);
  line += message;
  return line;
}

std::string log_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    switch (c) {
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        escaped += "\\x";
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

}  // namespace tessarix::runtime
