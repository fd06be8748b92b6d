// The TLS half of an HTTP/1.1 connection: its place among the handshakes in progress, the handshake
// and its ALPN choice (HTTP/2 goes to its own session), the request loop over the TLS stream, then
// a websocket upgrade handed to its session, or the TLS close.
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "server/http2_session.h"
#include "server/http_session.h"
#include "server/http_stream_over.h"
#include "server/websocket/websocket_upgrade.h"
#include "transport_security/secure_tls_config.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// The ALPN choice of the handshake; empty when the client offered none (it gets HTTP/1.1).
std::string_view negotiated_protocol(TlsStream& stream) {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &name, &length);
  if (name == nullptr) return {};
  return {reinterpret_cast<const char*>(name), length};
}

// The handshake holds its place among those in progress until it ends, one way or the other.
awaitable<bool> handshake(TlsStream& stream, ConnectionGate::Waiting handshaking) {
  beast::get_lowest_layer(stream).expires_after(transport_security::kTlsHandshakeTimeLimit);
  auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, nothrow);
  { const ConnectionGate::Waiting ended = std::move(handshaking); }
  co_return !error;
}

awaitable<void> serve_after_handshake(TlsStream& stream, HttpStreamOver<TlsStream>& bytes,
                                      std::shared_ptr<const BoundRouter> router,
                                      asio::ip::tcp::endpoint peer, ConnectionGate::Slot& place) {
  if (negotiated_protocol(stream) == kHttp2Protocol) {
    co_await serve_http2_connection(std::move(stream), std::move(router), peer, place);
    co_return;
  }

  std::optional<HttpRequest> upgrade;
  co_await serve_http_requests(bytes, *router, peer, place, upgrade);
  if (upgrade) {
    co_await serve_client_websocket(std::move(stream), std::move(*upgrade), router->state());
    co_return;
  }

  beast::get_lowest_layer(stream).expires_after(kTlsCloseTimeLimit);
  auto [close_error] = co_await stream.async_shutdown(nothrow);
  (void)close_error;
}

}  // namespace

awaitable<void> serve_tls_connection(asio::ip::tcp::socket socket,
                                     std::shared_ptr<asio::ssl::context> tls,
                                     std::shared_ptr<const BoundRouter> router,
                                     asio::ip::tcp::endpoint peer, ConnectionGate::Slot place) {
  TlsStream stream(std::move(socket), *tls);
  HttpStreamOver<TlsStream> bytes(stream);
  // With no place the socket closes here, before the handshake has taken any work.
  auto handshaking = place.start_handshake(bytes.executor(), [&bytes] { bytes.shut_down(); });
  if (!handshaking) co_return;
  // A refused protocol version, a failed ALPN choice, a time-out, a place given to another: the
  // client gets the TLS alert, or the end of the connection, and nothing else.
  if (co_await handshake(stream, std::move(*handshaking))) {
    co_await serve_after_handshake(stream, bytes, std::move(router), peer, place);
  }
}

}  // namespace tessarix::server
