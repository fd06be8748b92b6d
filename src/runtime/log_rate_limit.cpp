// The per-kind windows of the rate-limited log lines.
#include "runtime/log_rate_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tessarix::runtime {

LogRateLimit::LogRateLimit(std::chrono::steady_clock::duration window) : window_(window) {}

std::optional<std::string> LogRateLimit::admit(std::string_view line,
                                               std::chrono::steady_clock::time_point now) {
  const auto known = std::ranges::find(kinds_, line, &Kind::line);
  if (known == kinds_.end()) {
    if (kinds_.size() >= kMostKinds) {
      kinds_.erase(std::ranges::min_element(kinds_, {}, &Kind::written_at));
    }
    kinds_.push_back(Kind{std::string(line), now, 0});
    return std::string(line);
  }
  if (now - known->written_at < window_) {
    ++known->held_back;
    return std::nullopt;
  }
  const std::uint64_t held_back = std::exchange(known->held_back, 0);
  known->written_at = now;
  if (held_back == 0) return std::string(line);
  return fmt::format("{} ({} more since the last line of this kind)", line, held_back);
}

}  // namespace tessarix::runtime
