// How many messages a second one client connection may send that the dispatcher cannot
// understand or that their handler answers with an error, and what becomes of the rest of that
// second's messages: they are dropped unread.
// The session keeps one limit per connection and reads the time from the state's clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace tessarix::server {

// A phone sends a malformed or unknown message now and then (an older or newer app than this
// program), never a hundred in one second. Past that, the rest of the second is dropped before it
// is parsed: a junk flood then costs its reading alone, not a parse and an error answer per
// message that every other session's writer has to get through.
inline constexpr std::size_t kMostBadMessagesPerSecond = 100;
inline constexpr std::chrono::seconds kBadMessageWindow{1};

class BadMessageLimit {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // False while the rest of a flooded second runs: the message is dropped without being read.
  bool admits(Instant now) const;
  // The dispatcher could not understand a message taken at `now`, or its handler refused it. A
  // second counts from the first such message after the last second ended. True only the first time
  // the limit is reached on the connection, so that a flood is logged once, however long it goes
  // on.
  bool count_bad(Instant now);

 private:
  std::optional<Instant> second_began_;
  std::size_t bad_this_second_ = 0;
  bool reached_before_ = false;
};

}  // namespace tessarix::server
