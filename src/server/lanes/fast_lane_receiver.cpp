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
#include "runtime/clock.h"
#include "runtime/log.h"
#include "second_screen/touch_input.h"
#include "server/lanes/trackpad_lane.h"
#include "server/lanes/udp_receive_loop.h"
#include "state/client_events.h"
#include "state/departure_hooks.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ts = transport_security;

constexpr auto nothrow_reply = asio::as_tuple(asio::use_awaitable);

// The datagram's button mask is the Xbox 360 button word, with Share in the bit the word leaves
// unused.
constexpr std::uint16_t kShareBit = 0x0800;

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

}  // namespace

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

std::optional<FastLaneMessage> fast_lane_message(const ts::FastLaneHeader& header,
                                                 std::span<const std::uint8_t> body) {
  using namespace trackpad;
  if (header.kind == 8) {
    auto controller = fast_lane_controller_state(header, body);
    if (!controller) return std::nullopt;
    return FastLaneMessage(std::move(*controller));
  }
  if (body.size() != 10) return std::nullopt;
  const double a = f32_at(body, 0);
  const double b = f32_at(body, 4);
  const std::uint64_t seq = header.seq;
  if (header.kind == 9) {
    const std::uint8_t action = body[9];
    const auto in_unit = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
    if (action >= kTouchActions.size() || !in_unit(a) || !in_unit(b)) return std::nullopt;
    return FastLaneMessage(
        TouchContact{std::string(kTouchActions[action]), a, b, body[8] / 255.0, std::nullopt, seq});
  }
  const std::uint8_t fingers = body[8];
  const std::uint8_t flag = body[9];
  // Both deltas are held to the bound on every kind, the gesture's sign carrier included.
  if (flag > 2 || (header.kind != 3 && flag != 0) || !is_bounded_delta(a) || !is_bounded_delta(b)) {
    return std::nullopt;
  }
  std::optional<TrackpadEvent> event;
  switch (header.kind) {
    case 1:
      event = Contact{fingers != 0, fingers, a, b, seq};
      break;
    case 2:
      event = Move{a, b, std::nullopt, std::nullopt, seq};
      break;
    case 3:
      event = Scroll{a, b, std::nullopt, flag == 0 ? std::nullopt : std::optional<bool>(flag == 1),
                     seq};
      break;
    case 7:
      event =
          SystemGesture{a < 0 ? TrackpadGesture::space_left : TrackpadGesture::space_right, seq};
      break;
    default:
      return std::nullopt;
  }
  if (!is_admitted_trackpad_event(*event, TrackpadRoad::lane)) return std::nullopt;
  return FastLaneMessage(std::move(*event));
}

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
  if (seen_.size() <= sessions.size()) return;
  std::erase_if(seen_, [&](const auto& entry) {
    return std::none_of(sessions.begin(), sessions.end(),
                        [&](const state::FastLaneSession& s) { return s.id == entry.first; });
  });
}

FastLaneOpener::SeenSession* FastLaneOpener::seen_session(const state::FastLaneSession& session) {
  const ts::FastLaneKeys keys{session.key, session.nonce_prefix};
  auto seen = seen_.find(session.id);
  if (seen != seen_.end() && seen->second.gcm.is_keyed_with(keys)) return &seen->second;
  // First sight of the session, or a session made anew under the same identifier: its contexts
  // are keyed here, once. The replay windows stay with the identifier.
  auto gcm = cipher_.session_cipher(keys);
  if (!gcm) return nullptr;
  if (seen == seen_.end()) {
    seen = seen_.emplace(session.id, SeenSession{std::move(*gcm), session.owner_token}).first;
  } else {
    seen->second.gcm = std::move(*gcm);
    seen->second.owner_token = session.owner_token;
  }
  return &seen->second;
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
  SeenSession* seen = seen_session(*session);
  if (seen == nullptr) return std::nullopt;
  const ts::FastLaneKeys keys{session->key, session->nonce_prefix};
  const bool v3 = header->version == 3;
  const auto body = v3 ? seen->gcm.open(*header, datagram) : cipher_.open(*header, datagram, keys);
  if (!body) return std::nullopt;
  auto& window = seen->windows[static_cast<std::size_t>(header->stream)];
  if (!ts::accept_fast_lane_sequence(window, header->seq)) return std::nullopt;
  const auto reply = v3 ? seen->gcm.reply(*header) : cipher_.reply(*header, keys);
  if (!reply) return std::nullopt;
  auto message = fast_lane_message(*header, body->view());
  if (!message) return std::nullopt;
  return OpenedFastLaneDatagram{std::move(*message), seen->owner_token, *reply};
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
  if (auto* touch = std::get_if<trackpad::TouchContact>(&message)) {
    second_screen::handle_touch_input(
        state, token, trackpad::TouchInput(std::vector<trackpad::TouchContact>{std::move(*touch)}));
    return;
  }
  state::note_trackpad_activity(state);
  auto& event = std::get<trackpad::TrackpadEvent>(message);
  if (auto queued = enqueue_trackpad_event(state, std::move(event), token); !queued) {
    runtime::log(std::string(kEncryptedTrackpadEventFailed) + queued.error());
  }
}

asio::awaitable<std::expected<void, std::string>> serve_fast_lane_datagrams(
    state::CompanionState state, asio::ip::udp::socket socket) {
  auto opener = FastLaneOpener::create();
  if (!opener) co_return std::unexpected(opener.error());
  auto buffer = std::make_unique<std::array<std::uint8_t, kFastLaneBuffer>>();
  co_return co_await receive_datagrams(
      socket, *buffer, &is_socket_gone,
      [&](std::span<const std::uint8_t> datagram,
          const asio::ip::udp::endpoint& source) -> asio::awaitable<void> {
        // No early co_return: g++ 12 mishandles the locals of such a coroutine.
        if (auto opened = accept_fast_lane_datagram(state, *opener, datagram)) {
          auto [send_error, sent] =
              co_await socket.async_send_to(asio::buffer(opened->reply), source, nothrow_reply);
          (void)send_error;  // the handler runs all the same
          (void)sent;
          handle_fast_lane_message(state, opened->token, std::move(opened->message));
        }
      });
}

}  // namespace tessarix::server
