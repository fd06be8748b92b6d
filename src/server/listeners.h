// The two TCP listeners: binding them (the plain one from an address text that may name a host,
// the TLS one at once on a known address) and their accept loops, which only accept and hand
// each connection to its own session on the io thread the runtime gives it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/connection_gate.h"
#include "core/server_runtime.h"
#include "server/http/http_router.h"

namespace tessarix::server {

// When the address text names a host that resolves to nothing.
inline constexpr std::string_view kResolvedToNoAddress = "could not resolve to any address";

// Opens, binds (with SO_REUSEADDR, as listeners do on Unix) and starts listening on `endpoint`,
// in non-blocking mode. Fails with the operating system's error text.
std::expected<boost::asio::ip::tcp::acceptor, std::string> bind_tcp_listener(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::tcp::endpoint& endpoint);

// Binds the plain listener on an address text: a numeric socket address is taken as it is;
// otherwise "host:port" is resolved on the blocking pool and the first resolved address that
// binds is taken (the last bind error when none does; kResolvedToNoAddress for no address).
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::acceptor, std::string>>
bind_plain_listener(ServerRuntime& server_runtime, std::string address);

// Accept loops. Each connection passes the gate first: one past its source's cap or its share of
// the listener, or one for which a full listener has no waiting connection to give up, is closed
// at once, with nothing answered. An admitted one gets TCP_NODELAY (an answer
// goes out when it is written, not after the client's delayed acknowledgement of the one
// before), a home on one of the runtime's io threads (ServerRuntime::home_for_connection), where
// everything it does runs, and a session that keeps itself alive and holds the connection's place
// at the gate and its home until it ends. A connection refused or reset before it was taken is skipped;
// running out of descriptors or memory pauses accepting for a second. They end only when the
// acceptor is closed.
boost::asio::awaitable<std::expected<void, std::string>> serve_plain_listener(
    ServerRuntime& server_runtime, boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const BoundRouter> router,
    std::shared_ptr<ConnectionGate> gate);
boost::asio::awaitable<std::expected<void, std::string>> serve_tls_listener(
    ServerRuntime& server_runtime, boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<boost::asio::ssl::context> tls,
    std::shared_ptr<const BoundRouter> router, std::shared_ptr<ConnectionGate> gate);

inline constexpr std::string_view kSecureListenerFailed = "secure companion listener failed: ";

// The task wrapper of the TLS listener: serve_tls_listener, and its error as one line.
boost::asio::awaitable<void> serve_secure_listener(ServerRuntime& server_runtime,
                                                   boost::asio::ip::tcp::acceptor acceptor,
                                                   std::shared_ptr<boost::asio::ssl::context> tls,
                                                   std::shared_ptr<const BoundRouter> router,
                                                   std::shared_ptr<ConnectionGate> gate);

}  // namespace tessarix::server
