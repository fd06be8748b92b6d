// Opening fast-lane datagrams, their messages, and the receiver loop on P+4.
#include "server/lanes/fast_lane_receiver.h"

#include <algorithm>
#include <bit>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "gamepad/gamepad_worker.h"
#include "runtime/log.h"
#include "server/lanes/trackpad_lane.h"
#include "state/departure_hooks.h"
#include "trackpad/trackpad_datagram.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ts = transport_security;
using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

constexpr std::array<std::string_view, 16> kButtonNames = {
    "dpad_up", "dpad_down",  "dpad_left",   "dpad_right",  "start",
    "back",    "left_stick", "right_stick", "left_bumper", "right_bumper",
    "guide",   "reserved",   "a",           "b",           "x",
    "y"};
// The datagram's button mask is the Xbox 360 button word, with Share in the bit the word leaves
// unused.
constexpr std::uint16_t kShareBit = 0x0800;
static_assert(kButtonNames[11] == gamepad::kShareButton);

constexpr std::array<std::string_view, 4> kTouchActions = {"down", "move", "up", "cancel"};

float f32_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t bits = 0;
  for (std::size_t k = 4; k-- > 0;) bits = (bits << 8) | b[at + k];
  return std::bit_cast<float>(bits);
}

std::int16_t i16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)));
}

double stick(std::int16_t v) {
  return v < 0 ? v / 32768.0 : v / 32767.0;
}

bool is_delta(double v) {
  return std::isfinite(v) && std::fabs(v) <= trackpad::kLargestDelta;
}

}  // namespace

std::vector<std::string_view> gamepad_button_names(std::uint16_t buttons) {
  std::vector<std::string_view> names;
  for (std::size_t bit = 0; bit < kButtonNames.size(); ++bit) {
    if ((buttons >> bit) & 1u) names.push_back(kButtonNames[bit]);
  }
  return names;
}

std::optional<JsonObject> fast_lane_message(const ts::FastLaneHeader& header,
                                            std::span<const std::uint8_t> body) {
  const JsonValue seq(header.seq);
  if (header.kind == 8) {
    if (body.size() != 12) return std::nullopt;
    JsonArray names;
    for (auto name : gamepad_button_names(static_cast<std::uint16_t>(body[0] | (body[1] << 8)))) {
      names.emplace_back(name);
    }
    return JsonObject{{"type", "gamepad.state"},          {"seq", seq},
                      {"buttons", std::move(names)},      {"leftX", stick(i16_at(body, 2))},
                      {"leftY", stick(i16_at(body, 4))},  {"rightX", stick(i16_at(body, 6))},
                      {"rightY", stick(i16_at(body, 8))}, {"leftTrigger", body[10] / 255.0},
                      {"rightTrigger", body[11] / 255.0}};
  }
  if (body.size() != 10) return std::nullopt;
  const double a = f32_at(body, 0);
  const double b = f32_at(body, 4);
  if (header.kind == 9) {
    const std::uint8_t action = body[9];
    const auto in_unit = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
    if (action >= kTouchActions.size() || !in_unit(a) || !in_unit(b)) return std::nullopt;
    JsonArray touches;
    touches.emplace_back(JsonObject{{"id", 0}, {"x", a}, {"y", b}, {"pressure", body[8] / 255.0}});
    return JsonObject{{"type", "touch.input"},
                      {"action", kTouchActions[action]},
                      {"seq", seq},
                      {"touches", std::move(touches)}};
  }
  const std::uint8_t fingers = body[8];
  const std::uint8_t flag = body[9];
  if (flag > 2 || (header.kind != 3 && flag != 0) || !is_delta(a) || !is_delta(b)) {
    return std::nullopt;
  }
  const JsonValue type("trackpad.event");
  switch (header.kind) {
    case 1:
      return JsonObject{{"type", type},
                        {"event", "contact"},
                        {"active", fingers != 0},
                        {"fingers", fingers},
                        {"dx", a},
                        {"dy", b},
                        {"seq", seq}};
    case 2:
      return JsonObject{{"type", type},       {"event", "move"},    {"dx", a},   {"dy", b},
                        {"fingers", fingers}, {"natural", nullptr}, {"seq", seq}};
    case 3: {
      JsonValue natural = flag == 0 ? JsonValue() : JsonValue(flag == 1);
      return JsonObject{{"type", type}, {"event", "scroll"},  {"dx", a},
                        {"dy", b},      {"fingers", fingers}, {"natural", std::move(natural)},
                        {"seq", seq}};
    }
    case 7:
      return JsonObject{{"type", type},
                        {"event", "system_gesture"},
                        {"gesture", a < 0 ? "space_left" : "space_right"},
                        {"seq", seq}};
    default:
      return std::nullopt;
  }
}

std::optional<gamepad::ControllerState> fast_lane_controller_state(
    const ts::FastLaneHeader& header, std::span<const std::uint8_t> body) {
  if (body.size() != 12) return std::nullopt;
  const auto mask = static_cast<std::uint16_t>(body[0] | (body[1] << 8));
  return gamepad::ControllerState{
      .buttons = static_cast<std::uint16_t>(mask & ~kShareBit),
      .share = (mask & kShareBit) != 0,
      .seq = header.seq,
      .left_x = static_cast<float>(stick(i16_at(body, 2))),
      .left_y = static_cast<float>(stick(i16_at(body, 4))),
      .right_x = static_cast<float>(stick(i16_at(body, 6))),
      .right_y = static_cast<float>(stick(i16_at(body, 8))),
      .left_trigger = static_cast<float>(body[10] / 255.0),
      .right_trigger = static_cast<float>(body[11] / 255.0),
      .token = {},
  };
}

namespace {

std::optional<FastLaneMessage> opened_message(const ts::FastLaneHeader& header,
                                              std::span<const std::uint8_t> body) {
  if (header.kind == 8) {
    auto controller = fast_lane_controller_state(header, body);
    if (!controller) return std::nullopt;
    return FastLaneMessage(std::move(*controller));
  }
  auto message = fast_lane_message(header, body);
  if (!message) return std::nullopt;
  return FastLaneMessage(std::move(*message));
}

}  // namespace

std::size_t FastLaneOpener::IdHash::operator()(const ts::FastLaneSessionId& id) const noexcept {
  // The identifier is 128 random bits: any eight of them spread well.
  std::uint64_t head = 0;
  std::memcpy(&head, id.data(), sizeof head);
  return static_cast<std::size_t>(head);
}

FastLaneOpener::FastLaneOpener(ts::FastLaneCipher cipher) : cipher_(std::move(cipher)) {}

std::expected<FastLaneOpener, std::string> FastLaneOpener::create() {
  auto cipher = ts::FastLaneCipher::create();
  if (!cipher) return std::unexpected(cipher.error());
  return FastLaneOpener(std::move(*cipher));
}

void FastLaneOpener::forget_gone_sessions(const state::FastLaneSessions& sessions) {
  // Only when the table lost a session since: one walk per removal, not per datagram.
  if (windows_.size() <= sessions.size()) return;
  std::erase_if(windows_, [&](const auto& entry) {
    return std::none_of(sessions.begin(), sessions.end(),
                        [&](const state::FastLaneSession& s) { return s.id == entry.first; });
  });
}

std::optional<OpenedFastLaneDatagram> FastLaneOpener::open(state::FastLaneSessions& sessions,
                                                           state::SteadyInstant now,
                                                           std::span<const std::uint8_t> datagram) {
  const auto header = ts::read_fast_lane_header(datagram);
  if (!header) return std::nullopt;
  // A session is usable while now is strictly before its expiry.
  std::erase_if(sessions, [&](const state::FastLaneSession& s) { return now >= s.expires_at; });
  forget_gone_sessions(sessions);
  const auto session = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const auto& s) { return s.id == header->session_id; });
  if (session == sessions.end()) return std::nullopt;
  const ts::FastLaneKeys keys{session->key, session->nonce_prefix};
  const auto body = cipher_.open(*header, datagram, keys);
  if (!body) return std::nullopt;
  auto& window = windows_[header->session_id][static_cast<std::size_t>(header->stream)];
  if (!ts::accept_fast_lane_sequence(window, header->seq)) return std::nullopt;
  auto reply = cipher_.reply(*header, keys);
  if (!reply) return std::nullopt;
  auto message = opened_message(*header, body->view());
  if (!message) return std::nullopt;
  return OpenedFastLaneDatagram{std::move(*message), session->owner_token, *reply};
}

std::optional<OpenedFastLaneDatagram> open_fast_lane_datagram(
    const state::CompanionState& state, FastLaneOpener& opener,
    std::span<const std::uint8_t> datagram) {
  // The size and tag checks cost no lock.
  if (!ts::read_fast_lane_header(datagram)) return std::nullopt;
  const auto now = state.clock->steady_now();
  auto sessions = state.fast_lane_sessions->lock();
  return opener.open(*sessions, now, datagram);
}

std::optional<OpenedFastLaneDatagram> accept_fast_lane_datagram(
    const state::CompanionState& state, FastLaneOpener& opener,
    std::span<const std::uint8_t> datagram) {
  auto opened = open_fast_lane_datagram(state, opener, datagram);
  if (!opened) return std::nullopt;
  if (!is_registered_token(state, opened->token)) {
    state::remove_fast_lane_sessions(state, opened->token);
    return std::nullopt;
  }
  return opened;
}

void handle_fast_lane_message(const state::CompanionState& state, const std::string& token,
                              FastLaneMessage message) {
  if (auto* controller = std::get_if<gamepad::ControllerState>(&message)) {
    auto offered = gamepad::offer_controller_state(*state.gamepad, std::move(*controller), token);
    if (!offered) runtime::log(std::string(kEncryptedGamepadStateFailed) + offered.error());
    return;
  }
  const JsonObject& object = std::get<JsonObject>(message);
  const JsonValue* type = object.find("type");
  const std::string* word = type == nullptr ? nullptr : type->as_text();
  if (word == nullptr) return;
  if (*word == "trackpad.event") {
    if (auto handled = handle_trackpad_message(state, token, object); !handled) {
      runtime::log(std::string(kEncryptedTrackpadEventFailed) + handled.error());
    }
  } else if (*word == "touch.input") {
    handle_touch_input_message(state, token, object);
  }
}

asio::awaitable<std::expected<void, std::string>> serve_fast_lane_datagrams(
    state::CompanionState state, asio::ip::udp::socket socket) {
  auto opener = FastLaneOpener::create();
  if (!opener) co_return std::unexpected(opener.error());
  auto buffer = std::make_unique<std::array<std::uint8_t, kFastLaneBuffer>>();
  asio::ip::udp::endpoint source;
  while (true) {
    auto [error, size] = co_await socket.async_receive_from(asio::buffer(*buffer), source, nothrow);
    if (error) {
      if (is_socket_gone(error)) co_return std::unexpected(error.message());
      continue;
    }
    auto opened = accept_fast_lane_datagram(state, *opener, std::span(buffer->data(), size));
    if (!opened) continue;
    auto [send_error, sent] =
        co_await socket.async_send_to(asio::buffer(opened->reply), source, nothrow);
    (void)send_error;  // the handler runs all the same
    (void)sent;
    handle_fast_lane_message(state, opened->token, std::move(opened->message));
  }
}

}  // namespace tessarix::server
