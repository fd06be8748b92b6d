// The life of one admitted client websocket, plain or TLS (one implementation, templated on the
// stream): the admission decision for the upgrade, the opening messages ("state.snapshot", on TLS
// "transport.ready" with a fast-lane offer), the writer task, the receive loop that hands every
// text message to the dispatcher one at a time, and the clean-up when the connection ends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "server/http/http_router.h"
#include "state/companion_state.h"

namespace tessarix::server {

inline constexpr std::string_view kClosedBeforeSnapshot = "websocket closed before snapshot";
inline constexpr std::string_view kCloseFromClient = "websocket close from client: ";
inline constexpr std::string_view kWebsocketError = "websocket error: ";
inline constexpr std::string_view kWebsocketDisconnected = "websocket disconnected";

// The header of a media frame: 24 bytes, the kind byte at offset 4.
inline constexpr std::size_t kMediaFrameHeaderSize = 24;

// One message the session's reader took from the client, or the end of the connection.
struct ReceivedMessage {
  enum class Kind : std::uint8_t { text, binary, ended };
  Kind kind = Kind::text;
  // The message; for `ended`, the log line that tells why (empty at the end of the stream).
  std::string bytes;
};

// At most this many later pointer messages replace the one held before it is handled.
inline constexpr std::size_t kMostPointerReplacements = 128;

// A computer-link pointer text (one with a pointer route key) takes the newer pointer texts of
// the same route that have already arrived (the front of `arrived`, never waiting), up to
// kMostPointerReplacements of them; the older ones are dropped unhandled. Any other message stops
// the look-ahead and stays at the front of `arrived`, to be handled right after. Every other
// message comes back as it is.
ReceivedMessage coalesce_incoming_pointer_messages(ReceivedMessage message,
                                                   std::deque<ReceivedMessage>& arrived);

// Decides the upgrade request with the plain listener's admission (accept_client_websocket) and
// either answers the refusal and closes, or completes the handshake and runs the session (secure
// flag false) until the connection ends.
boost::asio::awaitable<void> serve_client_websocket(boost::beast::tcp_stream stream,
                                                    HttpRequest request,
                                                    state::CompanionState state);
// The same on the TLS listener (accept_websocket_quiet, secure flag true); the fast-lane offers
// name the port after the listener's (P+3 + 1).
boost::asio::awaitable<void> serve_client_websocket(
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream, HttpRequest request,
    state::CompanionState state);

}  // namespace tessarix::server
