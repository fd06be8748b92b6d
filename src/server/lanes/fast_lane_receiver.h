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
#include "records/json_value.h"
#include "state/companion_state.h"
#include "transport_security/fast_lane_crypto.h"

namespace tessarix::server {

inline constexpr std::size_t kFastLaneBuffer = 256;
inline constexpr std::string_view kEncryptedTrackpadEventFailed =
    "encrypted trackpad event failed: ";
inline constexpr std::string_view kEncryptedGamepadStateFailed = "encrypted gamepad state failed: ";

// The names of the set bits of a game-controller button mask, lowest bit first.
std::vector<std::string_view> gamepad_button_names(std::uint16_t buttons);

// The message an authentic body becomes ("seq" included); none when its values are out of range.
// A game-controller body becomes the "gamepad.state" object a websocket would carry; the
// receiver itself takes the typed form below instead.
std::optional<records::JsonObject> fast_lane_message(
    const transport_security::FastLaneHeader& header, std::span<const std::uint8_t> body);

// A game-controller body (kind 8) read straight into the state that read_controller_state gives
// for its "gamepad.state" object, token left empty; none for a body of another length. Every
// body of the right length is in range: the sticks and triggers are fixed-point values.
std::optional<gamepad::ControllerState> fast_lane_controller_state(
    const transport_security::FastLaneHeader& header, std::span<const std::uint8_t> body);

// What an accepted datagram hands on: a controller state for the controller, or the message
// object of a trackpad or touch body.
using FastLaneMessage = std::variant<records::JsonObject, gamepad::ControllerState>;

struct OpenedFastLaneDatagram {
  FastLaneMessage message;
  std::string token;  // the session owner's, never anything from the datagram
  transport_security::FastLaneReply reply{};
};

// What the opener keeps between datagrams: the cipher contexts and the replay windows of every
// session it has seen, keyed by session identifier (windows of sessions gone from the table are
// dropped). One opener per receiving task.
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

  explicit FastLaneOpener(transport_security::FastLaneCipher cipher);
  void forget_gone_sessions(const state::FastLaneSessions& sessions);

  transport_security::FastLaneCipher cipher_;
  std::unordered_map<transport_security::FastLaneSessionId, Windows, IdHash> windows_;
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

// After the reply is sent: "trackpad.event" goes to the intake, "touch.input" to the touch
// reader, a controller state to the virtual controller (which drops it unless `token` owns the
// controller). Failures are logged, never answered.
void handle_fast_lane_message(const state::CompanionState& state, const std::string& token,
                              FastLaneMessage message);

// The receiver loop on a bound socket, one 256-byte buffer, strictly one datagram after another.
// A datagram of an owner no longer paired removes the owner's sessions and gets no reply. A
// failed receive drops that datagram only.
boost::asio::awaitable<std::expected<void, std::string>> serve_fast_lane_datagrams(
    state::CompanionState state, boost::asio::ip::udp::socket socket);

}  // namespace tessarix::server
