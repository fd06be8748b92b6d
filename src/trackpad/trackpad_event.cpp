// Reading a trackpad event through the record declarations of trackpad_event.h.
#include "trackpad/trackpad_event.h"

#include <utility>

namespace tessarix::trackpad {

std::expected<TrackpadEvent, std::string> read_trackpad_event(records::JsonValue value) {
  auto event = records::read_json_value<TrackpadEvent>(value);
  if (!event) return std::unexpected(event.error().to_string());
  return std::move(*event);
}

}  // namespace tessarix::trackpad
