// The plain trackpad lane's datagrams: the fixed "QMT2" layout, decoded straight into the typed
// event or mode switch, and the JSON form, read once into the same records. Every refusal is an
// empty result: the lane drops such datagrams without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "trackpad/trackpad_event.h"

namespace tessarix::trackpad {

inline constexpr std::string_view kTrackpadDatagramMagic = "QMT2";
inline constexpr std::string_view kTrackpadAck = "QMTA";
inline constexpr std::uint8_t kTrackpadDatagramVersion = 1;
inline constexpr std::size_t kTrackpadDatagramHeader = 25;  // everything before the token
inline constexpr std::size_t kLongestToken = 255;
// A "trackpad.mode" request: the sender enters or leaves trackpad mode.
struct TrackpadModeSwitch {
  bool active = false;
  friend bool operator==(const TrackpadModeSwitch&, const TrackpadModeSwitch&) = default;
};

// A JSON datagram whose event passed the lane's checks but not the reader: the lane acknowledges
// it and logs the reader's fault, as it always has.
struct UnreadableTrackpadEvent {
  std::string fault;
  friend bool operator==(const UnreadableTrackpadEvent&, const UnreadableTrackpadEvent&) = default;
};

using TrackpadLaneRequest =
    std::variant<TrackpadEvent, TrackpadModeSwitch, UnreadableTrackpadEvent>;

// A decoded "QMT2" datagram; the token is a view into the datagram's bytes.
struct TrackpadDatagram {
  std::string_view token;
  TrackpadLaneRequest request;
};

// Either form, with the sender's token of its own.
struct TrackpadLaneMessage {
  std::string token;
  TrackpadLaneRequest request;
};

// The "QMT2" form only; builds nothing on the heap.
std::optional<TrackpadDatagram> decode_trackpad_datagram(std::span<const std::uint8_t> bytes);

// The JSON form only: one object with "type" ("trackpad.event" or "trackpad.mode"), "token" (1
// to 255 characters) and the message's keys, its event through the lane's admission.
std::optional<TrackpadLaneMessage> read_trackpad_json_datagram(std::span<const std::uint8_t> bytes);

// Either form: "QMT2" at the start selects the fixed layout (and a broken one is never tried as
// JSON); anything else must be the JSON form.
std::optional<TrackpadLaneMessage> handle_trackpad_datagram(std::span<const std::uint8_t> bytes);

}  // namespace tessarix::trackpad
