// The link's websocket on Beast over Asio's TLS stream over a plain TCP socket: the one file that
// instantiates those templates for the link task.
#include "computer_link/link_socket.h"

#include <fmt/core.h>
#include <openssl/err.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <utility>

#include "computer_link/pinned_tls_context.h"

namespace tessarix::computer_link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// No permessage-deflate: the link never offers it, and leaving it out keeps zlib's templates out
// of this file.
using LinkStream = websocket::stream<asio::ssl::stream<tcp::socket>, false>;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Texts, topologies and peer lists are a few kilobytes; anything near this is no linked
// computer's message, and the connection ends rather than buffering it.
constexpr std::size_t kMaxLinkMessageBytes = 4 << 20;

constexpr std::string_view kStopped = "the link was stopped";

bool is_stopped(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// OpenSSL's reason alone for a TLS error (Asio's message adds the library's name in brackets),
// so that a changed certificate reads exactly kFingerprintChanged.
std::string reason_of(const boost::system::error_code& error) {
  if (error.category() == asio::error::get_ssl_category()) {
    const auto code = static_cast<unsigned long>(static_cast<unsigned int>(error.value()));
    if (const char* reason = ERR_reason_error_string(code)) return reason;
  }
  return error.message();
}

// The bytes of the WHATWG query percent-encode set for special schemes.
bool needs_escape_in_query(unsigned char byte) {
  return byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '#' || byte == '<' || byte == '>' ||
         byte == '\'';
}

std::string query_text(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (!needs_escape_in_query(byte)) {
      out += c;
      continue;
    }
    out += fmt::format("%{:02X}", byte);
  }
  return out;
}

}  // namespace

std::optional<LinkEndpoint> link_endpoint(std::string_view address, std::string_view token,
                                          std::uint16_t port) {
  const std::string text(address);
  auto read = request_host_of(text);
  if (!read) return std::nullopt;
  std::string host = std::move(*read);
  std::string target = "/ws?token=" + query_text(token);
  std::string url = fmt::format("wss://{}:{}{}", host, port, target);
  return LinkEndpoint{.address = text,
                      .host = std::move(host),
                      .port = port,
                      .target = std::move(target),
                      .url = std::move(url)};
}

struct LinkSocket::Stream {
  Stream(const asio::any_io_executor& executor, asio::ssl::context context)
      : tls(std::move(context)), ws(executor, tls) {}
  // Declared first: the stream's TLS state refers to it.
  asio::ssl::context tls;
  LinkStream ws;
};

LinkSocket::LinkSocket(const asio::any_io_executor& executor, const PinnedTlsConfig& config)
    : stream_(std::make_unique<Stream>(executor, pinned_asio_context(config))) {}

LinkSocket::~LinkSocket() = default;

// A coroutine here ends with its one final co_return and names every value it hands to a
// co_await first: g++ 12 has destroyed temporaries of a co_await expression and locals on an
// early co_return twice over in this code base.

asio::awaitable<std::expected<void, std::string>> LinkSocket::open(LinkEndpoint endpoint) {
  auto& ws = stream_->ws;
  auto& socket = beast::get_lowest_layer(ws);
  const std::string authority = fmt::format("{}:{}", endpoint.host, endpoint.port);
  std::expected<void, std::string> opened;

  boost::system::error_code parse_error;
  const auto address = asio::ip::make_address(endpoint.address, parse_error);
  if (parse_error) opened = std::unexpected(fmt::format("{} is not an IP address", authority));

  if (opened) {
    const tcp::endpoint peer(address, endpoint.port);
    auto [connect_error] = co_await socket.async_connect(peer, nothrow);
    if (connect_error) {
      opened = std::unexpected(
          fmt::format("could not connect to {}: {}", authority, reason_of(connect_error)));
    }
  }
  // A stop that came while a step's completion was already on its way finds no step to cancel:
  // it is looked for before the next one starts.
  if (opened && is_stopped(co_await asio::this_coro::cancellation_state))
    opened = std::unexpected(std::string(kStopped));
  if (opened) {
    boost::system::error_code option_error;
    socket.set_option(tcp::no_delay(true), option_error);
    if (option_error) {
      opened = std::unexpected(
          fmt::format("could not switch Nagle's algorithm off: {}", reason_of(option_error)));
    }
  }
  if (opened) {
    auto [handshake_error] =
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, nothrow);
    if (handshake_error) {
      opened = std::unexpected(
          fmt::format("TLS handshake with {} failed: {}", authority, reason_of(handshake_error)));
    }
  }
  if (opened && is_stopped(co_await asio::this_coro::cancellation_state))
    opened = std::unexpected(std::string(kStopped));
  if (opened) {
    ws.read_message_max(kMaxLinkMessageBytes);
    websocket::response_type response;
    auto [upgrade_error] =
        co_await ws.async_handshake(response, authority, endpoint.target, nothrow);
    if (upgrade_error == websocket::error::upgrade_declined) {
      opened =
          std::unexpected(fmt::format("{} refused the websocket upgrade: HTTP {} {}", authority,
                                      response.result_int(), std::string(response.reason())));
    } else if (upgrade_error) {
      opened = std::unexpected(fmt::format("websocket handshake with {} failed: {}", authority,
                                           reason_of(upgrade_error)));
    }
  }
  if (opened) ws.text(true);
  co_return opened;
}

asio::awaitable<std::optional<LinkMessage>> LinkSocket::read() {
  auto& ws = stream_->ws;
  beast::flat_buffer buffer;
  auto [error, size] = co_await ws.async_read(buffer, nothrow);
  std::optional<LinkMessage> message;
  if (!error) message = LinkMessage{ws.got_text(), beast::buffers_to_string(buffer.data())};
  co_return message;
}

asio::awaitable<bool> LinkSocket::write_text(std::string text) {
  auto& ws = stream_->ws;
  const auto bytes = asio::buffer(text);
  auto [error, size] = co_await ws.async_write(bytes, nothrow);
  co_return !error;
}

void LinkSocket::drop() {
  boost::system::error_code ignored;
  auto& socket = beast::get_lowest_layer(stream_->ws);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace tessarix::computer_link
