// log_line and log: one writev of the prefix, the text and, when missing, its line feed, retried
// only for the part a signal or a short write left over; control characters in the text escaped.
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

// A C1 control character (U+0080 to U+009F) in UTF-8: some terminals act on them as on ESC.
bool is_c1_control_at(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

bool is_control_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte < 0x20 || byte == 0x7F || is_c1_control_at(text, at);
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_control_at(text, at)) return true;
  }
  return false;
}

// Every line goes through here, so no text from outside can end a line early or colour the
// terminal, whichever call site forgot to escape it: our own lines hold no control character but
// their final line feed, and text already escaped has none left.
void write_line(std::string_view prefix, std::string_view text) {
  static constexpr std::string_view kLineFeed = "\n";
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string escaped;
  if (has_control_character(text)) {
    escaped = log_escaped(text);
    text = escaped;
  }
  iovec parts[3] = {part_of(prefix), part_of(text), part_of(kLineFeed)};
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
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (is_c1_control_at(text, at)) {
      const auto code = static_cast<unsigned char>(text[++at]);
      escaped += "\\u00";
      escaped += kHex[code >> 4];
      escaped += kHex[code & 0x0F];
      continue;
    }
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
