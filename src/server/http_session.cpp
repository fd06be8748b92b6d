// The request loop shared by plain and TLS connections, with its limits and time limits.
#include "server/http_session.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/none.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "server/http/websocket_admission.h"
#include "server/http2_session.h"
#include "server/websocket/websocket_upgrade.h"
#include "transport_security/secure_tls_config.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using boost::system::error_code;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

bool is_http_parse_error(const error_code& error) {
  if (error.category() != beast::http::make_error_code(http::error::bad_target).category()) {
    return false;
  }
  // The client went away; there is nobody to answer.
  return error != http::error::end_of_stream && error != http::error::partial_message;
}

template <typename Stream>
awaitable<bool> write_response(Stream& stream, HttpResponse response) {
  beast::get_lowest_layer(stream).expires_after(kResponseTimeLimit);
  auto [error, written] = co_await http::async_write(stream, response, nothrow);
  (void)written;
  co_return !error;
}

// An answer that ends the connection: the request could not be read as it was sent.
template <typename Stream>
awaitable<void> refuse_request(Stream& stream, http::status status) {
  auto response = status_response(status);
  response.keep_alive(false);
  co_await write_response(stream, std::move(response));
}

// A client still sending the body it announced gets a reset, and with it the loss of the answer it
// has not read yet, when the connection closes on unread bytes: that much of the body (at most
// kMostDrainedBytes, within the close's time limit) is read and dropped first.
constexpr std::uint64_t kMostDrainedBytes = 1024 * 1024;

template <typename Stream>
awaitable<void> drain_announced_body(Stream& stream, beast::flat_buffer& buffer,
                                     std::uint64_t announced) {
  std::uint64_t left = std::min(announced, kMostDrainedBytes);
  left -= std::min<std::uint64_t>(left, buffer.size());
  buffer.clear();
  beast::get_lowest_layer(stream).expires_after(kTlsCloseTimeLimit);
  char scratch[16 * 1024];
  while (left > 0) {
    auto [error, read] = co_await stream.async_read_some(asio::buffer(scratch), nothrow);
    if (error) co_return;
    left -= std::min<std::uint64_t>(left, read);
  }
}

// Serves requests until the client or an error ends the connection; the caller closes it. A
// websocket upgrade ends the loop with the request in `upgrade`: the caller hands the stream over.
template <typename Stream>
awaitable<void> serve_requests(Stream& stream, const BoundRouter& router,
                               const asio::ip::tcp::endpoint& peer,
                               std::optional<HttpRequest>& upgrade) {
  beast::flat_buffer buffer;
  while (true) {
    // The route, and with it the body limit, is known only once the header is in; so the header
    // is read on its own and its parser then continues with the body.
    http::request_parser<http::empty_body> header;
    header.header_limit(kHeaderLimit);
    header.body_limit(boost::none);  // the route's limit is applied below, once it is known
    beast::get_lowest_layer(stream).expires_after(kRequestTimeLimit);
    auto [header_error, header_bytes] =
        co_await http::async_read_header(stream, buffer, header, nothrow);
    (void)header_bytes;
    if (header_error) {
      if (header_error == http::error::header_limit) {
        co_await refuse_request(stream, http::status::request_header_fields_too_large);
      } else if (is_http_parse_error(header_error)) {
        co_await refuse_request(stream, http::status::bad_request);
      }
      co_return;
    }

    const auto& fields = header.get();
    const std::size_t body_limit = router.body_limit_for(fields.method(), fields.target());
    if (const auto announced = header.content_length(); announced && *announced > body_limit) {
      co_await refuse_request(stream, http::status::payload_too_large);
      // A client that waits for "100 Continue" sends no body after a final answer.
      if (fields[http::field::expect] != "100-continue") {
        co_await drain_announced_body(stream, buffer, *announced);
      }
      co_return;
    }
    if (fields[http::field::expect] == "100-continue") {
      http::response<http::empty_body> go_on{http::status::continue_, fields.version()};
      auto [continue_error, continue_bytes] = co_await http::async_write(stream, go_on, nothrow);
      (void)continue_bytes;
      if (continue_error) co_return;
    }

    http::request_parser<http::string_body> parser(std::move(header));
    parser.body_limit(body_limit);
    auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, nothrow);
    (void)body_bytes;
    if (body_error == http::error::body_limit) {
      co_await refuse_request(stream, http::status::payload_too_large);
      co_return;
    }
    if (body_error) {
      if (is_http_parse_error(body_error)) {
        co_await refuse_request(stream, http::status::bad_request);
      }
      co_return;
    }

    HttpRequest request = parser.release();
    if (router.accepts_websockets() && is_websocket_upgrade(request)) {
      upgrade = std::move(request);
      co_return;
    }
    const bool keep_alive = request.keep_alive();
    const unsigned version = request.version();
    beast::get_lowest_layer(stream).expires_never();  // a route may wait on the blocking pool
    HttpResponse response = co_await router.handle(std::move(request), peer);
    response.version(version);
    response.keep_alive(keep_alive);
    response.prepare_payload();
    if (!co_await write_response(stream, std::move(response))) co_return;
    if (!keep_alive) co_return;
  }
}

// The ALPN choice of the handshake; empty when the client offered none (it gets HTTP/1.1).
std::string_view negotiated_protocol(beast::ssl_stream<beast::tcp_stream>& stream) {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &name, &length);
  if (name == nullptr) return {};
  return {reinterpret_cast<const char*>(name), length};
}

}  // namespace

awaitable<void> serve_plain_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const BoundRouter> router,
                                       asio::ip::tcp::endpoint peer) {
  beast::tcp_stream stream(std::move(socket));
  std::optional<HttpRequest> upgrade;
  co_await serve_requests(stream, *router, peer, upgrade);
  if (upgrade) {
    co_await serve_client_websocket(std::move(stream), std::move(*upgrade), router->state());
    co_return;
  }
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

awaitable<void> serve_tls_connection(asio::ip::tcp::socket socket,
                                     std::shared_ptr<asio::ssl::context> tls,
                                     std::shared_ptr<const BoundRouter> router,
                                     asio::ip::tcp::endpoint peer) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
  beast::get_lowest_layer(stream).expires_after(transport_security::kTlsHandshakeTimeLimit);
  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, nothrow);
  // A refused protocol version, a failed ALPN choice, a time-out: the client gets the TLS alert
  // and nothing else.
  if (handshake_error) co_return;
  if (negotiated_protocol(stream) == kHttp2Protocol) {
    co_await serve_http2_connection(std::move(stream), std::move(router), peer);
    co_return;
  }

  std::optional<HttpRequest> upgrade;
  co_await serve_requests(stream, *router, peer, upgrade);
  if (upgrade) {
    co_await serve_client_websocket(std::move(stream), std::move(*upgrade), router->state());
    co_return;
  }

  beast::get_lowest_layer(stream).expires_after(kTlsCloseTimeLimit);
  auto [close_error] = co_await stream.async_shutdown(nothrow);
  (void)close_error;
}

}  // namespace tessarix::server
