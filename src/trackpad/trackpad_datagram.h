// The plain trackpad lane's datagrams: the fixed "QMT2" layout and the JSON form, both turned
// into the sender's token and a "trackpad.event" or "trackpad.mode" message. Every refusal is
// an empty result: the lane drops such datagrams without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/json_value.h"

namespace tessarix::trackpad {

inline constexpr std::string_view kTrackpadDatagramMagic = "QMT2";
inline constexpr std::string_view kTrackpadAck = "QMTA";
inline constexpr std::uint8_t kTrackpadDatagramVersion = 1;
inline constexpr std::size_t kTrackpadDatagramHeader = 25;  // everything before the token
inline constexpr std::size_t kLongestToken = 255;
// Motion beyond this magnitude is no finger on a phone: refused on both plain forms and the
// fast lane.
inline constexpr double kLargestDelta = 10000.0;

struct TrackpadLaneMessage {
  std::string token;
  records::JsonObject message;  // "type" is "trackpad.event" or "trackpad.mode"
};

// The "QMT2" form only.
std::optional<TrackpadLaneMessage> decode_trackpad_datagram(std::span<const std::uint8_t> bytes);

// The gate of the JSON form: the event words the lane carries and their motion bounds.
bool validate_trackpad_json(const records::JsonObject& message);

// Either form: "QMT2" at the start selects the fixed layout (and a broken one is never tried as
// JSON); anything else must be one JSON object with "type", "token" and the message's keys.
std::optional<TrackpadLaneMessage> handle_trackpad_datagram(std::span<const std::uint8_t> bytes);

}  // namespace tessarix::trackpad
