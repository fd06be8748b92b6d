// The per-connection limit on messages the dispatcher cannot understand.
#include "dispatch/bad_message_limit.h"

namespace tessarix::server {

bool BadMessageLimit::admits(Instant now) const {
  if (!second_began_ || bad_this_second_ < kMostBadMessagesPerSecond) return true;
  return now - *second_began_ >= kBadMessageWindow;
}

bool BadMessageLimit::count_bad(Instant now) {
  if (!second_began_ || now - *second_began_ >= kBadMessageWindow) {
    second_began_ = now;
    bad_this_second_ = 0;
  }
  ++bad_this_second_;
  if (bad_this_second_ < kMostBadMessagesPerSecond || reached_before_) return false;
  reached_before_ = true;
  return true;
}

}  // namespace tessarix::server
