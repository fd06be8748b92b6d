// The life of one admitted client websocket, plain or TLS (one implementation over ClientSocket):
// the opening messages ("state.snapshot", on TLS "transport.ready" with a fast-lane offer), the
// writer task, the receive loop that hands every text message to the dispatcher one at a time
// (within the connection's limit on messages it cannot understand), and the clean-up when the
// connection ends. The upgrade that leads here is in websocket_upgrade.h.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "server/websocket/client_socket.h"

namespace tessarix::state {
struct CompanionState;
}  // namespace tessarix::state

namespace tessarix::server {

inline constexpr std::string_view kClosedBeforeSnapshot = "websocket closed before snapshot";
inline constexpr std::string_view kCloseFromClient = "websocket close from client: ";
inline constexpr std::string_view kWebsocketError = "websocket error: ";
inline constexpr std::string_view kWebsocketDisconnected = "websocket disconnected";
// Logged once per connection, the first time it reaches kMostBadMessagesPerSecond.
inline constexpr std::string_view kBadMessageFlood =
    "websocket client sent 100 bad messages within a second; the rest of each such second is "
    "dropped unread";

// The header of a media frame: 24 bytes, the kind byte at offset 4.
inline constexpr std::size_t kMediaFrameHeaderSize = 24;

// At most this many later pointer messages replace the one held before it is handled.
inline constexpr std::size_t kMostPointerReplacements = 128;

// A computer-link pointer text (one with a pointer route key) takes the newer pointer texts of
// the same route that have already arrived (the front of `arrived`, never waiting), up to
// kMostPointerReplacements of them; the older ones are dropped unhandled. Any other message stops
// the look-ahead and stays at the front of `arrived`, to be handled right after. Every other
// message comes back as it is.
ReceivedMessage coalesce_incoming_pointer_messages(ReceivedMessage message,
                                                   std::deque<ReceivedMessage>& arrived);

// Runs the session of `token` over a websocket whose handshake is done, until the connection
// ends; `fast_lane_port` names the port of the fast-lane offers on the secure listener.
boost::asio::awaitable<void> handle_client_socket(std::shared_ptr<ClientSocket> socket,
                                                  state::CompanionState state, std::string token,
                                                  bool secure, std::uint16_t fast_lane_port);

}  // namespace tessarix::server
