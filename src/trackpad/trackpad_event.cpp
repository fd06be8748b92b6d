// Reading a trackpad event through the record declarations of trackpad_event.h, and the one
// admission rule every road of trackpad input applies to what it read.
#include "trackpad/trackpad_event.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

namespace tessarix::trackpad {
namespace {

using records::JsonObject;
using records::JsonValue;

template <class Motion>
bool is_bounded_motion(const Motion& motion) {
  return is_bounded_delta(motion.dx) && is_bounded_delta(motion.dy);
}

bool is_batch_interval(const std::optional<double>& dt) {
  return !dt || (std::isfinite(*dt) && *dt > 0 && *dt <= kLongestBatchInterval);
}

bool is_bounded_contact(const Contact& contact) {
  return contact.dx && contact.dy && is_bounded_delta(*contact.dx) && is_bounded_delta(*contact.dy);
}

const std::string* event_word(const JsonObject& body) {
  const JsonValue* word = body.find("event");
  return word == nullptr ? nullptr : word->as_text();
}

// The fields a road's checks never looked at, per road: a body whose reading fails only there
// was admitted all the same. Reading the body without them tells whether the rest passes.
constexpr std::array<std::string_view, 1> kUnseenInBatch = {"profile"};
constexpr std::array<std::string_view, 5> kUnseenOnLane = {"seq", "dt", "profile", "fingers",
                                                           "active"};

struct UnseenFields {
  std::span<const std::string_view> dropped;
  bool fills_active;  // the lane never asked for a contact's or a button's "active"
};

UnseenFields unseen_fields(TrackpadRoad road) {
  switch (road) {
    case TrackpadRoad::batch:
      return {kUnseenInBatch, false};
    case TrackpadRoad::lane:
      return {kUnseenOnLane, true};
    case TrackpadRoad::message:
      break;
  }
  return {{}, false};
}

bool passes_without_unseen_fields(const JsonObject& body, TrackpadRoad road) {
  const UnseenFields unseen = unseen_fields(road);
  JsonObject seen;
  for (const auto& [key, value] : body) {
    const bool dropped =
        std::find(unseen.dropped.begin(), unseen.dropped.end(), key) != unseen.dropped.end();
    if (!dropped) seen.insert(key, value);
  }
  const std::string* word = event_word(body);
  if (unseen.fills_active && word != nullptr && (*word == "contact" || *word == "button")) {
    seen.insert("active", JsonValue(false));
  }
  auto event = records::read_json_value<TrackpadEvent>(JsonValue(std::move(seen)));
  return event && is_admitted_trackpad_event(*event, road);
}

}  // namespace

std::expected<TrackpadEvent, std::string> read_trackpad_event(const records::JsonValue& value) {
  auto event = records::read_json_value<TrackpadEvent>(value);
  if (!event) return std::unexpected(event.error().to_string());
  return std::move(*event);
}

bool is_bounded_delta(double value) {
  return std::isfinite(value) && std::fabs(value) <= kLargestDelta;
}

bool is_admitted_trackpad_event(const TrackpadEvent& event, TrackpadRoad road) {
  if (road == TrackpadRoad::message) return true;
  const bool batch = road == TrackpadRoad::batch;
  if (const auto* move = std::get_if<Move>(&event)) {
    return is_bounded_motion(*move) && (!batch || is_batch_interval(move->dt));
  }
  if (const auto* scroll = std::get_if<Scroll>(&event)) {
    return is_bounded_motion(*scroll) && (!batch || is_batch_interval(scroll->dt));
  }
  if (const auto* contact = std::get_if<Contact>(&event)) {
    if (batch && (!contact->fingers || *contact->fingers > kMostFingers)) return false;
    return is_bounded_contact(*contact);
  }
  // A reset is the companion's own word for a device that left; no device sends it.
  return !std::holds_alternative<Reset>(event);
}

std::optional<std::expected<TrackpadEvent, std::string>> admit_trackpad_json_event(
    const records::JsonValue& body, TrackpadRoad road) {
  const JsonObject* object = body.as_object();
  if (road == TrackpadRoad::lane && object != nullptr) {
    const std::string* word = event_word(*object);
    const JsonValue* natural = object->find("natural");
    if (word != nullptr && *word == "scroll" && natural != nullptr && natural->is_null()) {
      return std::nullopt;
    }
  }
  auto event = read_trackpad_event(body);
  if (event) {
    if (!is_admitted_trackpad_event(*event, road)) return std::nullopt;
    return event;
  }
  if (road == TrackpadRoad::message) return event;
  if (object == nullptr || !passes_without_unseen_fields(*object, road)) return std::nullopt;
  return event;
}

}  // namespace tessarix::trackpad
