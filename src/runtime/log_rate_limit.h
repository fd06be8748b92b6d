// Lines that something outside the program can make it write again and again (a connection it
// refuses, an accept that fails for want of descriptors), cut down to one line of each kind per
// window: a flood then costs a few lines, and the count of what was held back still reaches the
// log with the next line of its kind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::runtime {

// Not thread-safe: its owner calls it from one thread or strand.
class LogRateLimit {
 public:
  // Kinds that are remembered at once; a new kind beyond them forgets the one written longest ago.
  static constexpr std::size_t kMostKinds = 16;

  explicit LogRateLimit(std::chrono::steady_clock::duration window);

  // The line to write for one more event of the kind `line` at `now`: the line itself when no line
  // of its kind was written within the window before `now`, followed by how many of its kind were
  // held back since that one; none while the window lasts.
  std::optional<std::string> admit(std::string_view line,
                                   std::chrono::steady_clock::time_point now);

 private:
  struct Kind {
    std::string line;
    std::chrono::steady_clock::time_point written_at;
    std::uint64_t held_back = 0;
  };

  const std::chrono::steady_clock::duration window_;
  std::vector<Kind> kinds_;
};

}  // namespace tessarix::runtime
