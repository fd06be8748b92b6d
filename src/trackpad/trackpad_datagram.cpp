// Decoding and gating of the plain trackpad lane's two datagram forms.
#include "trackpad/trackpad_datagram.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "records/json_reader.h"
#include "records/text_decoding.h"

namespace tessarix::trackpad {
namespace {

using records::JsonObject;
using records::JsonValue;

float read_f32(const std::uint8_t* p) {
  std::uint32_t bits = 0;
  for (int k = 3; k >= 0; --k) bits = (bits << 8) | p[k];
  return std::bit_cast<float>(bits);
}

std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

bool is_bounded(double v) {
  return std::isfinite(v) && std::fabs(v) <= kLargestDelta;
}

const char* button_word(std::uint8_t selector) {
  return selector == 2 ? "right" : "left";
}

// A JSON number as a double; none for anything else.
std::optional<double> number_of(const JsonValue* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* f = v->as_f64()) return *f;
  if (const auto* u = v->as_u64()) return static_cast<double>(*u);
  if (const auto* i = v->as_i64()) return static_cast<double>(*i);
  return std::nullopt;
}

bool text_is(const JsonValue* v, std::string_view word) {
  const auto* text = v == nullptr ? nullptr : v->as_text();
  return text != nullptr && *text == word;
}

}  // namespace

std::optional<TrackpadLaneMessage> decode_trackpad_datagram(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= 24) return std::nullopt;
  if (std::memcmp(bytes.data(), kTrackpadDatagramMagic.data(), 4) != 0) return std::nullopt;
  if (bytes[4] != kTrackpadDatagramVersion) return std::nullopt;
  const std::size_t token_length = bytes[24];
  if (token_length == 0 || bytes.size() != kTrackpadDatagramHeader + token_length) {
    return std::nullopt;
  }
  const std::uint8_t kind = bytes[5];
  const std::uint64_t seq = read_u64(&bytes[6]);
  const double dx = read_f32(&bytes[14]);
  const double dy = read_f32(&bytes[18]);
  const std::uint8_t fingers = bytes[22];
  const std::uint8_t selector = bytes[23];
  if (!is_bounded(dx) || !is_bounded(dy) || fingers > 5 || selector > 2) return std::nullopt;
  const auto token = bytes.subspan(kTrackpadDatagramHeader);
  if (!records::is_valid_utf8(token)) return std::nullopt;

  JsonObject m;
  const JsonValue event_type("trackpad.event");
  switch (kind) {
    case 1:
      m = JsonObject{{"type", event_type}, {"event", "contact"}, {"active", fingers == 1},
                     {"fingers", fingers}, {"dx", dx},           {"dy", dy},
                     {"seq", seq}};
      break;
    case 2:
      m = JsonObject{{"type", event_type}, {"event", "move"}, {"dx", dx}, {"dy", dy}, {"seq", seq}};
      break;
    case 3: {
      JsonValue natural = selector == 0 ? JsonValue() : JsonValue(selector == 1);
      m = JsonObject{{"type", event_type},
                     {"event", "scroll"},
                     {"dx", dx},
                     {"dy", dy},
                     {"natural", std::move(natural)},
                     {"seq", seq}};
      break;
    }
    case 4:
      m = JsonObject{{"type", event_type},
                     {"event", "click"},
                     {"button", button_word(selector)},
                     {"seq", seq}};
      break;
    case 5:
      m = JsonObject{{"type", "trackpad.mode"}, {"active", fingers != 0}};
      break;
    case 6:
      m = JsonObject{{"type", event_type},
                     {"event", "button"},
                     {"button", button_word(selector)},
                     {"active", fingers != 0},
                     {"seq", seq}};
      break;
    case 7:
      m = JsonObject{{"type", event_type},
                     {"event", "system_gesture"},
                     {"gesture", dx < 0 ? "space_left" : "space_right"},
                     {"seq", seq}};
      break;
    default:
      return std::nullopt;
  }
  return TrackpadLaneMessage{std::string(reinterpret_cast<const char*>(token.data()), token.size()),
                             std::move(m)};
}

bool validate_trackpad_json(const JsonObject& message) {
  const JsonValue* type = message.find("type");
  if (text_is(type, "trackpad.mode")) {
    const JsonValue* active = message.find("active");
    return active != nullptr && active->is_bool();
  }
  const JsonValue* event = message.find("event");
  const auto* word = event == nullptr ? nullptr : event->as_text();
  if (word == nullptr) return false;
  if (*word == "move" || *word == "scroll" || *word == "contact") {
    const auto dx = number_of(message.find("dx"));
    const auto dy = number_of(message.find("dy"));
    if (!dx || !dy || !is_bounded(*dx) || !is_bounded(*dy)) return false;
    if (*word == "scroll") {
      const JsonValue* natural = message.find("natural");
      if (natural != nullptr && !natural->is_bool()) return false;
    }
    return true;
  }
  if (*word == "click" || *word == "button") {
    const JsonValue* button = message.find("button");
    return text_is(button, "left") || text_is(button, "right");
  }
  if (*word == "system_gesture") {
    const JsonValue* gesture = message.find("gesture");
    return text_is(gesture, "space_left") || text_is(gesture, "space_right");
  }
  return false;
}

std::optional<TrackpadLaneMessage> handle_trackpad_datagram(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 3 && std::memcmp(bytes.data(), kTrackpadDatagramMagic.data(), 4) == 0) {
    return decode_trackpad_datagram(bytes);
  }
  auto parsed = records::parse_json_value_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return std::nullopt;
  auto* object = parsed->as_object();
  if (object == nullptr) return std::nullopt;
  const JsonValue* type = object->find("type");
  if (!text_is(type, "trackpad.mode") && !text_is(type, "trackpad.event")) return std::nullopt;
  const JsonValue* token = object->find("token");
  const auto* token_text = token == nullptr ? nullptr : token->as_text();
  if (token_text == nullptr || token_text->empty() || token_text->size() > kLongestToken) {
    return std::nullopt;
  }
  if (!validate_trackpad_json(*object)) return std::nullopt;
  std::string owned = *token_text;
  return TrackpadLaneMessage{std::move(owned), std::move(*object)};
}

}  // namespace tessarix::trackpad
