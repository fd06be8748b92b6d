// The encrypted fast lane on P+4: opening "QMT3"/"QMT4" datagrams against the session table,
// the replay windows of each session's three streams, the messages the bodies become, and the
// receiver loop that answers each accepted datagram and hands its message to the trackpad
// intake, the touch reader or the virtual controller.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "gamepad/controller_state.h"
#include "state/companion_state.h"
#include "trackpad/touch_batch.h"
#include "trackpad/trackpad_event.h"
#include "transport_security/fast_lane_crypto.h"

namespace tessarix::server {

inline constexpr std::size_t kFastLaneBuffer = 256;
inline constexpr std::string_view kEncryptedTrackpadEventFailed =
    "encrypted trackpad event failed: ";
inline constexpr std::string_view kEncryptedGamepadStateFailed = "encrypted gamepad state failed: ";

// A game-controller body (kind 8) read straight into the state that read_controller_state gives
// for its "gamepad.state" object, token left empty; none for a body of another length. Every
// body of the right length is in range: the sticks and triggers are fixed-point values.
std::optional<gamepad::ControllerState> fast_lane_controller_state(
    const transport_security::FastLaneHeader& header, std::span<const std::uint8_t> body);

// What an authentic body becomes, read straight into its record ("seq" included): a trackpad
// event, the one touch contact of a touch body, or a controller state. None when its values are
// out of range: a delta beyond the lane's bound, a flag on anything but a scroll, a touch point
// outside the unit square or an unknown touch action.
using FastLaneMessage =
    std::variant<trackpad::TrackpadEvent, trackpad::TouchContact, gamepad::ControllerState>;
std::optional<FastLaneMessage> fast_lane_message(const transport_security::FastLaneHeader& header,
                                                 std::span<const std::uint8_t> body);

struct OpenedFastLaneDatagram {
  FastLaneMessage message;
  // The session owner's (never anything from the datagram): the opener's copy, good until the
  // opener's next open.
  const std::string& token;
  transport_security::FastLaneReply reply{};
};

// What the opener keeps between datagrams, per session it has seen (keyed by session
// identifier; sessions gone from the table are dropped): the version-3 contexts keyed once with
// the session's key, the owner's token and the replay windows of its three streams. The shared
// cipher opens version 4. One opener per receiving task: only that task touches it, always under
// the "fast lane" lock.
class FastLaneOpener {
 public:
  static std::expected<FastLaneOpener, std::string> create();

  // Judges one datagram against the locked table at `now`: purges expired sessions, looks the
  // session up, authenticates and decrypts, checks the sequence number and decodes the body.
  // None for every refusal; a body out of range still uses up its sequence number.
  std::optional<OpenedFastLaneDatagram> open(state::FastLaneSessions& sessions,
                                             state::SteadyInstant now,
                                             std::span<const std::uint8_t> datagram);

 private:
  struct IdHash {
    std::size_t operator()(const transport_security::FastLaneSessionId& id) const noexcept;
  };
  using Windows = std::array<transport_security::ReplayWindow, 3>;
  struct SeenSession {
    transport_security::FastLaneSessionCipher gcm;
    std::string owner_token;
    Windows windows{};
  };

  explicit FastLaneOpener(transport_security::FastLaneCipher cipher);
  void forget_gone_sessions(const state::FastLaneSessions& sessions);
  SeenSession* seen_session(const state::FastLaneSession& session);

  transport_security::FastLaneCipher cipher_;
  std::unordered_map<transport_security::FastLaneSessionId, SeenSession, IdHash> seen_;
};

// Takes the "fast lane" lock for the whole judgement, with the state's clock.
std::optional<OpenedFastLaneDatagram> open_fast_lane_datagram(
    const state::CompanionState& state, FastLaneOpener& opener,
    std::span<const std::uint8_t> datagram);

// open_fast_lane_datagram, then the owner check: an owner no longer in the paired-device
// registry loses all its sessions (after the "state" lock is released) and gets nothing.
std::optional<OpenedFastLaneDatagram> accept_fast_lane_datagram(
    const state::CompanionState& state, FastLaneOpener& opener,
    std::span<const std::uint8_t> datagram);

// After the reply is sent: a trackpad event goes to the intake, a touch contact to the touch
// intake, a controller state to the virtual controller (which drops it unless `token` owns the
// controller). Failures are logged, never answered.
void handle_fast_lane_message(const state::CompanionState& state, const std::string& token,
                              FastLaneMessage message);

// The receiver loop on a bound socket, one 256-byte buffer, strictly one datagram after another.
// A datagram of an owner no longer paired removes the owner's sessions and gets no reply. A
// failed receive drops that datagram only.
boost::asio::awaitable<std::expected<void, std::string>> serve_fast_lane_datagrams(
    state::CompanionState state, boost::asio::ip::udp::socket socket);

}  // namespace tessarix::server
