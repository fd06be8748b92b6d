// The websocket upgrade of an HTTP/1.1 connection on either listener: the admission decision,
// the refusal, the handshake, and then the client session over the new socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>

#include "server/http/http_router.h"
#include "server/websocket/client_socket.h"
#include "state/companion_state.h"

namespace tessarix::server {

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

// The handshake for an upgrade already admitted, with the session's message limit, time-outs and
// no_delay; none when the handshake failed.
boost::asio::awaitable<std::shared_ptr<ClientSocket>> accept_client_socket(
    boost::beast::tcp_stream stream, const HttpRequest& request);
boost::asio::awaitable<std::shared_ptr<ClientSocket>> accept_client_socket(
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream, const HttpRequest& request);

}  // namespace tessarix::server
