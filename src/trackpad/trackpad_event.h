// The trackpad event record: every pointer action a phone sends (motion, scrolling, clicks,
// buttons, finger contact, system gestures, reset), read from the body of a "trackpad.event".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "records/json_value.h"
#include "records/record.h"

namespace tessarix::trackpad {

enum class TrackpadButton : std::uint8_t { left, right };
enum class TrackpadGesture : std::uint8_t { space_left, space_right };

struct Contact {
  bool active = false;
  std::optional<std::uint8_t> fingers = std::nullopt;
  std::optional<double> dx = std::nullopt;
  std::optional<double> dy = std::nullopt;
  std::optional<std::uint64_t> seq = std::nullopt;
  friend bool operator==(const Contact&, const Contact&) = default;
};
struct Move {
  double dx = 0;
  double dy = 0;
  std::optional<double> dt = std::nullopt;
  std::optional<std::string> profile = std::nullopt;
  std::optional<std::uint64_t> seq = std::nullopt;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Scroll {
  double dx = 0;
  double dy = 0;
  std::optional<double> dt = std::nullopt;
  std::optional<bool> natural = std::nullopt;
  std::optional<std::uint64_t> seq = std::nullopt;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Click {
  TrackpadButton button = TrackpadButton::left;
  std::optional<std::uint64_t> seq = std::nullopt;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Button {
  TrackpadButton button = TrackpadButton::left;
  bool active = false;
  std::optional<std::uint64_t> seq = std::nullopt;
  friend bool operator==(const Button&, const Button&) = default;
};
struct SystemGesture {
  TrackpadGesture gesture = TrackpadGesture::space_left;
  std::optional<std::uint64_t> seq = std::nullopt;
  friend bool operator==(const SystemGesture&, const SystemGesture&) = default;
};
struct Reset {
  friend bool operator==(const Reset&, const Reset&) = default;
};

using TrackpadEvent = std::variant<Contact, Move, Scroll, Click, Button, SystemGesture, Reset>;

// Reads one event from an object ({"event": word, fields...}) or an array ([word, fields in
// declared order...]); the first fault as one line of text.
std::expected<TrackpadEvent, std::string> read_trackpad_event(const records::JsonValue& value);

// Motion beyond this magnitude is no finger on a phone.
inline constexpr double kLargestDelta = 10000.0;
// A finger count above this is no hand on a phone.
inline constexpr std::uint8_t kMostFingers = 5;
// The longest interval a batched motion may claim, in seconds.
inline constexpr double kLongestBatchInterval = 0.25;

// The roads an event arrives by. Each has always admitted its own set, and still does:
enum class TrackpadRoad : std::uint8_t {
  message,  // a websocket or cable "trackpad.event": whatever the reader reads
  batch,    // one element of a POST "/trackpad/input" batch
  lane,     // a datagram of the plain lane (either form) or of the fast lane
};

// Finite and within kLargestDelta either way.
bool is_bounded_delta(double value);

// The one admission rule of a read event on `road`:
// - batch: motion (move, scroll, contact) within the bounds, "dt" when given in (0, 0.25],
//   a contact's finger count given and at most 5, no reset;
// - lane: motion (move, scroll, contact) within the bounds, no reset.
bool is_admitted_trackpad_event(const TrackpadEvent& event, TrackpadRoad road);

// A JSON "trackpad.event" body through the admission of `road`, read once: none when the road
// refuses it; the reader's fault when the road's own checks pass but a field they never looked
// at does not read (the road answers such a body as it always has: the batch queues up to it,
// the lane acknowledges it and logs the fault); the event otherwise. On the lane a scroll's
// "natural" must be a boolean when the key is there, null included.
std::optional<std::expected<TrackpadEvent, std::string>> admit_trackpad_json_event(
    const records::JsonValue& body, TrackpadRoad road);

}  // namespace tessarix::trackpad

namespace tessarix::records {

template <>
inline constexpr auto words_of<trackpad::TrackpadButton> = words("TrackpadButton",
                                                                 {"left", "right"});
template <>
inline constexpr auto words_of<trackpad::TrackpadGesture> = words("TrackpadGesture",
                                                                  {"space_left", "space_right"});

// The record names read as the array-form length errors want them: "struct variant
// TrackpadEvent::Move with 5 elements".
template <>
inline constexpr auto record_of<trackpad::Contact> =
    record("variant TrackpadEvent::Contact", field("active", &trackpad::Contact::active),
           field("fingers", &trackpad::Contact::fingers), field("dx", &trackpad::Contact::dx),
           field("dy", &trackpad::Contact::dy), field("seq", &trackpad::Contact::seq));
template <>
inline constexpr auto record_of<trackpad::Move> = record("variant TrackpadEvent::Move",
                                                         field("dx", &trackpad::Move::dx),
                                                         field("dy", &trackpad::Move::dy),
                                                         field("dt", &trackpad::Move::dt),
                                                         field("profile", &trackpad::Move::profile),
                                                         field("seq", &trackpad::Move::seq));
template <>
inline constexpr auto record_of<trackpad::Scroll> =
    record("variant TrackpadEvent::Scroll", field("dx", &trackpad::Scroll::dx),
           field("dy", &trackpad::Scroll::dy), field("dt", &trackpad::Scroll::dt),
           field("natural", &trackpad::Scroll::natural), field("seq", &trackpad::Scroll::seq));
template <>
inline constexpr auto record_of<trackpad::Click> = record("variant TrackpadEvent::Click",
                                                          field("button", &trackpad::Click::button),
                                                          field("seq", &trackpad::Click::seq));
template <>
inline constexpr auto record_of<trackpad::Button> =
    record("variant TrackpadEvent::Button", field("button", &trackpad::Button::button),
           field("active", &trackpad::Button::active), field("seq", &trackpad::Button::seq));
template <>
inline constexpr auto record_of<trackpad::SystemGesture> = record(
    "variant TrackpadEvent::SystemGesture", field("gesture", &trackpad::SystemGesture::gesture),
    field("seq", &trackpad::SystemGesture::seq));
template <>
inline constexpr auto record_of<trackpad::Reset> = record("variant TrackpadEvent::Reset");
template <>
inline constexpr auto tagged_of<trackpad::TrackpadEvent> =
    tagged("TrackpadEvent", "event",
           {"contact", "move", "scroll", "click", "button", "system_gesture", "reset"});

}  // namespace tessarix::records
