// The OBS client's websocket over TCP on Boost.Beast.
#include "obs/obs_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <utility>
#include <vector>

#include "obs/obs_client.h"

namespace tessarix::obs {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using tcp = asio::ip::tcp;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Over a plain socket rather than Beast's timed stream, which would be instantiated here as well:
// the open's time limit is a timer of its own, and the websocket keeps its idle limit itself.
struct ObsSocket::Stream {
  explicit Stream(const asio::any_io_executor& executor) : ws(executor), open_limit(executor) {}
  ~Stream() { *opening = nullptr; }
  websocket::stream<tcp::socket> ws;
  asio::steady_timer open_limit;
  // The socket the open limit may close: set while an open runs. A limit that expired just as
  // the open ended (its handler already queued) finds it cleared and closes nothing.
  std::shared_ptr<tcp::socket*> opening = std::make_shared<tcp::socket*>(nullptr);
};

ObsSocket::ObsSocket(const asio::any_io_executor& executor)
    : stream_(std::make_unique<Stream>(executor)) {}

ObsSocket::~ObsSocket() = default;

asio::any_io_executor ObsSocket::executor() const {
  return stream_->ws.get_executor();
}

// A coroutine here ends with its one final co_return and names every value it hands to a
// co_await first: g++ 12 has destroyed temporaries of a co_await expression and locals on an
// early co_return twice over in this code base.

awaitable<bool> ObsSocket::open(std::string host, std::uint16_t port) {
  auto& ws = stream_->ws;
  // An address literal (the default 127.0.0.1) is taken as it is: the resolver's lookups run on
  // a thread of its own, which stays for the life of the process once started.
  std::vector<tcp::endpoint> endpoints;
  bool opened = true;
  boost::system::error_code literal_error;
  const auto literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver(ws.get_executor());
    const std::string service = std::to_string(port);
    auto [resolve_error, results] = co_await resolver.async_resolve(host, service, nothrow);
    opened = !resolve_error;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  auto& socket = ws.next_layer();
  if (opened) {
    // Connect and upgrade together within the limit: a host that swallows SYNs or a peer that
    // never upgrades has its socket closed under it. A cancelled wait touches nothing.
    *stream_->opening = &socket;
    stream_->open_limit.expires_after(kOpenLimit);
    stream_->open_limit.async_wait(
        [opening = stream_->opening](const boost::system::error_code& error) {
          if (error || *opening == nullptr) return;
          boost::system::error_code ignored;
          (*opening)->close(ignored);
        });
    auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, nothrow);
    opened = !connect_error;
  }
  if (opened) {
    // The Host header of "ws://host:port", an IPv6 literal in brackets.
    const bool is_ipv6_literal = host.find(':') != std::string::npos;
    const std::string authority =
        (is_ipv6_literal ? "[" + host + "]" : host) + ":" + std::to_string(port);
    ws.read_message_max(kMaxObsMessageBytes);
    auto [upgrade_error] = co_await ws.async_handshake(authority, "/", nothrow);
    opened = !upgrade_error;
  }
  *stream_->opening = nullptr;
  stream_->open_limit.cancel();
  if (opened) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kOpenLimit;  // bounds the closing handshake
    limits.idle_timeout = kIdleLimit;
    limits.keep_alive_pings = true;
    ws.set_option(limits);
    ws.text(true);
  }
  co_return opened;
}

awaitable<std::optional<ObsIncoming>> ObsSocket::read() {
  auto& ws = stream_->ws;
  beast::flat_buffer buffer;
  auto [error, size] = co_await ws.async_read(buffer, nothrow);
  std::optional<ObsIncoming> result;
  if (!error) result = ObsIncoming{ws.got_text(), beast::buffers_to_string(buffer.data())};
  co_return result;
}

awaitable<bool> ObsSocket::write_text(std::string text) {
  auto& ws = stream_->ws;
  const auto bytes = asio::buffer(text);
  ws.text(true);
  auto [error, size] = co_await ws.async_write(bytes, nothrow);
  co_return !error;
}

awaitable<void> ObsSocket::close() {
  auto [error] = co_await stream_->ws.async_close(websocket::close_code::normal, nothrow);
  (void)error;
}

void ObsSocket::drop() {
  beast::error_code ignored;
  stream_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  stream_->ws.next_layer().close(ignored);
}

}  // namespace tessarix::obs
