// The items of the trackpad worker's queue: one read event with the sender's device token, or
// the end of a client's trackpad mode, after which the worker lets go of whatever it holds for
// that token (a pressed button, a glide, a scroll) and forgets its sequence numbers.
#pragma once

#include <string>
#include <variant>

#include "trackpad/trackpad_event.h"

namespace tessarix::trackpad {

struct EndTrackpadClient {
  std::string token;
};

struct TrackpadEventCommand {
  std::string token;
  TrackpadEvent event;
};

using TrackpadCommand = std::variant<EndTrackpadClient, TrackpadEventCommand>;

}  // namespace tessarix::trackpad
