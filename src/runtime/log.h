// The one small logger: whole lines to standard error. Callers write their own bracketed prefix
// ("[quillmarsh] websocket accepted"); the logger adds nothing but a missing line feed.
#pragma once

#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace tessarix::runtime {

// Writes the line, with a line feed appended when it lacks one, in a single system call so that
// lines from several threads never interleave (pipes guarantee it up to PIPE_BUF bytes, 4096 on
// Linux). Failures to write are ignored: there is nowhere left to report them.
void log_line(std::string_view line);

template <typename... Args>
void log_linef(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tessarix::runtime
