// The one small logger: whole lines to standard error. `log` writes the program's own lines with
// the "[quillmarsh] " prefix, so callers pass only their message; `log_line` writes a line as it
// is, for the few lines with another tag. Neither adds anything else but a missing line feed, and
// both write every control character inside the line escaped (log_escaped), so that text from
// outside can never forge a line, whatever the caller did with it.
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>

namespace tessarix::runtime {

inline constexpr std::string_view kLogPrefix = "[quillmarsh] ";

// Writes the line, with a line feed appended when it lacks one, in a single system call so that
// lines from several threads never interleave (pipes guarantee it up to PIPE_BUF bytes, 4096 on
// Linux). Failures to write are ignored: there is nowhere left to report them.
void log_line(std::string_view line);

// Writes kLogPrefix and the message as one line, in the same single system call.
void log(std::string_view message);

// The line that `log(message)` writes, without its line feed: what a test expects to read.
std::string logged_line(std::string_view message);

// Text from outside (a path, a name, a reason a peer sent) as it may appear in a log line: each
// control character as its C escape ("\n", "\t", "\x1b"), and a C1 control character of UTF-8
// as "\u0085", so that no peer can end a line early or write a line that looks like the program's
// own. Every other byte is kept, and text already escaped comes back unchanged.
std::string log_escaped(std::string_view text);

template <typename... Args>
void log_linef(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  log(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tessarix::runtime
