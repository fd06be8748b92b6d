// Time-stamp text from the civil calendar of std::chrono; milliseconds are truncated.
#include "state/timestamp.h"

#include <fmt/format.h>

#include <chrono>

namespace tessarix::state {
namespace {

// 9999-12-31T23:59:59.999Z, the last instant four year digits can hold.
constexpr std::uint64_t kLastWritableMillisecond = 253'402'300'799'999;

}  // namespace

std::string timestamp_text(const runtime::Clock& clock, std::uint64_t seconds_to_add) {
  using namespace std::chrono;
  const auto since_epoch = floor<milliseconds>(clock.system_now().time_since_epoch());
  const std::uint64_t now_ms =
      since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
  // Past the last writable millisecond the epoch is written; the check keeps the sum from
  // overflowing.
  std::uint64_t ms = 0;
  if (now_ms <= kLastWritableMillisecond &&
      seconds_to_add <= (kLastWritableMillisecond - now_ms) / 1000) {
    ms = now_ms + seconds_to_add * 1000;
  }
  // Formatted from milliseconds rather than through the system clock, whose nanosecond count
  // does not reach the year 9999.
  const sys_time<milliseconds> instant{milliseconds(static_cast<std::int64_t>(ms))};
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

}  // namespace tessarix::state
