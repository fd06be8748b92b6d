// Binding the TCP listeners and accepting their connections.
#include "server/listeners.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "core/server_addresses.h"
#include "server/http_session.h"

namespace tessarix::server {
namespace {

namespace ip = boost::asio::ip;
using boost::asio::awaitable;
using boost::system::error_code;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Accepting stops this long when the process is out of descriptors or memory, rather than
// spinning on an error that only time can clear.
constexpr std::chrono::seconds kAcceptPause{1};

struct HostAndPort {
  std::string host;
  std::string port;
};

// "host:port" split at the last colon, the port a 16-bit decimal number.
std::expected<HostAndPort, std::string> split_host_and_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("invalid socket address");
  const auto port = address.substr(colon + 1);
  // parse_socket_address knows the port rules; an IP stand-in borrows them.
  if (!parse_socket_address("0.0.0.0:" + std::string(port))) {
    return std::unexpected("invalid port value");
  }
  return HostAndPort{std::string(address.substr(0, colon)), std::string(port)};
}

using Resolved = std::expected<std::vector<ip::tcp::endpoint>, std::string>;

Resolved resolve_listening_address(const std::string& address) {
  if (const auto numeric = parse_socket_address(address)) {
    return std::vector{ip::tcp::endpoint(numeric->ip, numeric->port)};
  }
  auto split = split_host_and_port(address);
  if (!split) return std::unexpected(split.error());
  boost::asio::io_context lookup;
  ip::tcp::resolver resolver(lookup);
  error_code error;
  const auto results =
      resolver.resolve(split->host, split->port, ip::tcp::resolver::numeric_service, error);
  if (error) return std::unexpected(error.message());
  std::vector<ip::tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  return endpoints;
}

bool is_connection_error(const error_code& error) {
  return error == boost::asio::error::connection_aborted ||
         error == boost::asio::error::connection_refused ||
         error == boost::asio::error::connection_reset;
}

// Closed with a reset: the refused client learns at once, and no TIME_WAIT is left behind.
void close_at_once(ip::tcp::socket& socket) {
  error_code ignored;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// Starts one session per admitted connection; `start` gets the socket (on its home's context),
// the peer, the connection's place at the gate and its home. The home is chosen before the
// accept, which makes the socket on the home's own context: the connection is registered with
// the poller of the thread that serves it, and no other.
template <typename StartSession>
awaitable<std::expected<void, std::string>> accept_connections(ServerRuntime& server_runtime,
                                                               ip::tcp::acceptor& acceptor,
                                                               ConnectionGate& gate,
                                                               ListenerKind listener,
                                                               StartSession start) {
  while (true) {
    auto home = server_runtime.home_for_connection();
    auto [error, accepted] = co_await acceptor.async_accept(home.context(), nothrow);
    if (error == boost::asio::error::operation_aborted)
      co_return std::expected<void, std::string>{};
    if (is_connection_error(error)) continue;
    if (error) {
      boost::asio::steady_timer pause(acceptor.get_executor(), kAcceptPause);
      co_await pause.async_wait(nothrow);
      continue;
    }
    ip::tcp::socket socket(std::move(accepted));
    error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    if (peer_error) continue;  // the peer left between the accept and this line
    auto place = gate.admit(listener, peer.address());
    if (!place) {
      close_at_once(socket);
      continue;
    }
    error_code no_delay_error;
    socket.set_option(ip::tcp::no_delay(true), no_delay_error);
    home.settle();
    start(std::move(socket), peer, std::move(*place), std::move(home));
  }
}

// A connection's task, which holds its home until it ends.
awaitable<void> served_at([[maybe_unused]] ServerRuntime::ConnectionHome home,
                          awaitable<void> connection) {
  co_await std::move(connection);
}

}  // namespace

std::expected<ip::tcp::acceptor, std::string> bind_tcp_listener(
    const boost::asio::any_io_executor& executor, const ip::tcp::endpoint& endpoint) {
  ip::tcp::acceptor acceptor(executor);
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(ip::tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  if (!error) acceptor.non_blocking(true, error);
  if (error) return std::unexpected(error.message());
  return acceptor;
}

awaitable<std::expected<ip::tcp::acceptor, std::string>> bind_plain_listener(
    ServerRuntime& server_runtime, std::string address) {
  // A host name means a resolver lookup, which blocks. (The job is a named local, not a temporary
  // of the co_await expression, which g++ 12 copies into the coroutine frame byte for byte.)
  auto resolve = [address = std::move(address)] { return resolve_listening_address(address); };
  auto resolved = co_await run_blocking(server_runtime.blocking(), std::move(resolve));
  if (!resolved) co_return std::unexpected(resolved.error());

  const auto executor = co_await asio::this_coro::executor;
  std::optional<std::string> last_error;
  for (const auto& endpoint : *resolved) {
    auto bound = bind_tcp_listener(executor, endpoint);
    if (bound) co_return std::move(*bound);
    last_error = bound.error();
  }
  co_return std::unexpected(last_error.value_or(std::string(kResolvedToNoAddress)));
}

awaitable<std::expected<void, std::string>> serve_plain_listener(
    ServerRuntime& server_runtime, ip::tcp::acceptor acceptor,
    std::shared_ptr<const BoundRouter> router, std::shared_ptr<ConnectionGate> gate) {
  auto start = [&router](ip::tcp::socket socket, const ip::tcp::endpoint& peer,
                         ConnectionGate::Slot place, ServerRuntime::ConnectionHome home) {
    const auto executor = socket.get_executor();
    spawn_detached(executor,
                   served_at(std::move(home), serve_plain_connection(std::move(socket), router,
                                                                     peer, std::move(place))));
  };
  co_return co_await accept_connections(server_runtime, acceptor, *gate, ListenerKind::plain,
                                        std::move(start));
}

awaitable<std::expected<void, std::string>> serve_tls_listener(
    ServerRuntime& server_runtime, ip::tcp::acceptor acceptor,
    std::shared_ptr<boost::asio::ssl::context> tls, std::shared_ptr<const BoundRouter> router,
    std::shared_ptr<ConnectionGate> gate) {
  auto start = [&tls, &router](ip::tcp::socket socket, const ip::tcp::endpoint& peer,
                               ConnectionGate::Slot place, ServerRuntime::ConnectionHome home) {
    const auto executor = socket.get_executor();
    spawn_detached(executor, served_at(std::move(home),
                                       serve_tls_connection(std::move(socket), tls, router, peer,
                                                            std::move(place))));
  };
  co_return co_await accept_connections(server_runtime, acceptor, *gate, ListenerKind::secure,
                                        std::move(start));
}

awaitable<void> serve_secure_listener(ServerRuntime& server_runtime, ip::tcp::acceptor acceptor,
                                      std::shared_ptr<boost::asio::ssl::context> tls,
                                      std::shared_ptr<const BoundRouter> router,
                                      std::shared_ptr<ConnectionGate> gate) {
  auto outcome = co_await serve_tls_listener(server_runtime, std::move(acceptor), std::move(tls),
                                             std::move(router), std::move(gate));
  if (!outcome) runtime::log(std::string(kSecureListenerFailed) + outcome.error());
}

}  // namespace tessarix::server
