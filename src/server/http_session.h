// One HTTP/1.1 connection of either listener: read a request within its limits, let the router
// answer it, write the answer, and go on while the client keeps the connection alive. Plain and
// TLS connections share that loop (http_request_loop.h, compiled once); only the stream differs,
// and TLS first does its handshake. Each half lives in its own file.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "core/connection_gate.h"
#include "core/connection_limits.h"
#include "server/http/http_router.h"

namespace tessarix::server {

// Each runs on the socket's executor (the connection's strand) until the connection ends, and
// holds the connection's `place` at the gate until then.
boost::asio::awaitable<void> serve_plain_connection(boost::asio::ip::tcp::socket socket,
                                                    std::shared_ptr<const BoundRouter> router,
                                                    boost::asio::ip::tcp::endpoint peer,
                                                    ConnectionGate::Slot place);
// The handshake is abandoned after transport_security::kTlsHandshakeTimeLimit. It takes its place
// among the handshakes in progress at the gate (ConnectionGate::Slot::start_handshake): one that
// finds none is closed before the handshake starts, and one the gate gives up for a newcomer is
// shut down, its handshake failing.
boost::asio::awaitable<void> serve_tls_connection(boost::asio::ip::tcp::socket socket,
                                                  std::shared_ptr<boost::asio::ssl::context> tls,
                                                  std::shared_ptr<const BoundRouter> router,
                                                  boost::asio::ip::tcp::endpoint peer,
                                                  ConnectionGate::Slot place);

}  // namespace tessarix::server
