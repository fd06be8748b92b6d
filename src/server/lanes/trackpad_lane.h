// The plain trackpad lane on P+1 ("QMT2" and JSON datagrams, acknowledged "QMTA") and the
// trackpad intake that every road of trackpad input ends in: websocket messages, the plain lane
// and the encrypted fast lane. The dispatcher calls handle_trackpad_message with the JSON it read;
// the lanes hand their decoded records to enqueue_trackpad_event after their own checks. Touch
// input ends in the second screen (second_screen/touch_input.h), whatever road it took.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "state/companion_state.h"
#include "trackpad/trackpad_datagram.h"

namespace tessarix::server {

inline constexpr std::size_t kTrackpadDatagramBuffer = 2048;
inline constexpr std::string_view kTrackpadUdpEventFailed = "trackpad UDP event failed: ";
inline constexpr std::string_view kInvalidTrackpadEvent = "invalid trackpad event: ";
inline constexpr std::string_view kTrackpadWorkerGone =
    "trackpad worker unavailable: its queue is closed";

// Receive errors after which the socket can never deliver again (it was closed); the UDP lanes
// end on these and drop the datagram on every other receive error.
bool is_socket_gone(const boost::system::error_code& error);

// True when `token` is a key of the paired-device registry (the built-in desktop device
// included). Holds the "state" lock for the lookup only.
bool is_registered_token(const state::CompanionState& state, const std::string& token);

// Reads the "trackpad.event" body as a TrackpadEvent and queues it for the trackpad worker with
// the sender's token; "invalid trackpad event: ..." when the body is no event.
std::expected<void, std::string> enqueue_trackpad_event(const state::CompanionState& state,
                                                        const records::JsonObject& message,
                                                        const std::string& token);
// Queues an event already read (or decoded) for the trackpad worker.
std::expected<void, std::string> enqueue_trackpad_event(const state::CompanionState& state,
                                                        trackpad::TrackpadEvent event,
                                                        std::string token);

// "trackpad.event": notes trackpad activity, then queues the event. "trackpad.mode": switches
// the sender's trackpad mode by "active" (refused unless a boolean). Any other type is refused.
std::expected<void, std::string> handle_trackpad_message(const state::CompanionState& state,
                                                         const std::string& token,
                                                         const records::JsonObject& message);

// The checks of one plain datagram: either form, and a registered token. None means: drop it
// without an answer.
std::optional<trackpad::TrackpadLaneMessage> accept_trackpad_datagram(
    const state::CompanionState& state, std::span<const std::uint8_t> datagram);

// What an acknowledged datagram asks, after the ack: an event notes trackpad activity and is
// queued (a failure logged with kTrackpadUdpEventFailed), a mode switch switches the sender's
// trackpad mode.
void handle_trackpad_lane_request(const state::CompanionState& state, std::string token,
                                  trackpad::TrackpadLaneRequest request);

// Serves the bound socket one datagram after another with one reusable buffer: the ack goes to
// the datagram's source before the message is handled. A failed receive drops that datagram
// only; the lane ends (with the error) only when the socket itself is closed.
boost::asio::awaitable<std::expected<void, std::string>> serve_trackpad_datagrams(
    state::CompanionState state, boost::asio::ip::udp::socket socket);

}  // namespace tessarix::server
