// Decoding the plain trackpad lane's two datagram forms into their records.
#include "trackpad/trackpad_datagram.h"

#include <bit>
#include <cstring>
#include <utility>

#include "records/json_reader.h"
#include "records/text_decoding.h"

namespace tessarix::trackpad {
namespace {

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

TrackpadButton button_of(std::uint8_t selector) {
  return selector == 2 ? TrackpadButton::right : TrackpadButton::left;
}

// The request a well-formed layout carries; none for an unknown kind.
std::optional<TrackpadLaneRequest> request_of(std::uint8_t kind, std::uint64_t seq, double dx,
                                              double dy, std::uint8_t fingers,
                                              std::uint8_t selector) {
  switch (kind) {
    case 1:
      return TrackpadEvent(Contact{fingers == 1, fingers, dx, dy, seq});
    case 2:
      return TrackpadEvent(Move{dx, dy, std::nullopt, std::nullopt, seq});
    case 3: {
      Scroll scroll{dx, dy, std::nullopt, std::nullopt, seq};
      if (selector != 0) scroll.natural = selector == 1;
      return TrackpadEvent(std::move(scroll));
    }
    case 4:
      return TrackpadEvent(Click{button_of(selector), seq});
    case 5:
      return TrackpadModeSwitch{fingers != 0};
    case 6:
      return TrackpadEvent(Button{button_of(selector), fingers != 0, seq});
    case 7:
      return TrackpadEvent(
          SystemGesture{dx < 0 ? TrackpadGesture::space_left : TrackpadGesture::space_right, seq});
    default:
      return std::nullopt;
  }
}

bool text_is(const JsonValue* v, std::string_view word) {
  const auto* text = v == nullptr ? nullptr : v->as_text();
  return text != nullptr && *text == word;
}

}  // namespace

std::optional<TrackpadDatagram> decode_trackpad_datagram(std::span<const std::uint8_t> bytes) {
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
  // Every kind carries both deltas and the finger count, and each is held to its bound.
  if (!is_bounded_delta(dx) || !is_bounded_delta(dy) || fingers > kMostFingers || selector > 2) {
    return std::nullopt;
  }
  const auto token = bytes.subspan(kTrackpadDatagramHeader);
  if (!records::is_valid_utf8(token)) return std::nullopt;
  auto request = request_of(kind, seq, dx, dy, fingers, selector);
  if (!request) return std::nullopt;
  if (const auto* event = std::get_if<TrackpadEvent>(&*request);
      event != nullptr && !is_admitted_trackpad_event(*event, TrackpadRoad::lane)) {
    return std::nullopt;
  }
  return TrackpadDatagram{
      std::string_view(reinterpret_cast<const char*>(token.data()), token.size()),
      std::move(*request)};
}

std::optional<TrackpadLaneMessage> read_trackpad_json_datagram(
    std::span<const std::uint8_t> bytes) {
  const auto parsed = records::parse_json_value_bytes(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) return std::nullopt;
  const auto* object = parsed->as_object();
  if (object == nullptr) return std::nullopt;
  const JsonValue* type = object->find("type");
  const bool is_mode = text_is(type, "trackpad.mode");
  if (!is_mode && !text_is(type, "trackpad.event")) return std::nullopt;
  const JsonValue* token = object->find("token");
  const auto* token_text = token == nullptr ? nullptr : token->as_text();
  if (token_text == nullptr || token_text->empty() || token_text->size() > kLongestToken) {
    return std::nullopt;
  }
  if (is_mode) {
    const JsonValue* active = object->find("active");
    const bool* flag = active == nullptr ? nullptr : active->as_bool();
    if (flag == nullptr) return std::nullopt;
    return TrackpadLaneMessage{*token_text, TrackpadModeSwitch{*flag}};
  }
  auto event = admit_trackpad_json_event(*parsed, TrackpadRoad::lane);
  if (!event) return std::nullopt;
  if (!*event) return TrackpadLaneMessage{*token_text, UnreadableTrackpadEvent{event->error()}};
  return TrackpadLaneMessage{*token_text, std::move(**event)};
}

std::optional<TrackpadLaneMessage> handle_trackpad_datagram(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 3 && std::memcmp(bytes.data(), kTrackpadDatagramMagic.data(), 4) == 0) {
    auto decoded = decode_trackpad_datagram(bytes);
    if (!decoded) return std::nullopt;
    return TrackpadLaneMessage{std::string(decoded->token), std::move(decoded->request)};
  }
  return read_trackpad_json_datagram(bytes);
}

}  // namespace tessarix::trackpad
