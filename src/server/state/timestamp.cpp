// Time-stamp text from the civil calendar of std::chrono; milliseconds are truncated.
#include "server/state/timestamp.h"

#include <fmt/format.h>

namespace tessarix::state {

std::string timestamp_text(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(instant);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss time{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

}  // namespace tessarix::state
