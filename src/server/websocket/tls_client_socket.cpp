// The client websocket on the TLS listener: its admission and refusal, and the TLS stream's part
// of the transport under the websocket.
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdint>
#include <memory>
#include <utility>

#include "server/http/websocket_admission.h"
#include "server/websocket/client_session.h"
#include "server/websocket/websocket_transport.h"
#include "server/websocket/websocket_upgrade.h"

namespace tessarix::server {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

boost::asio::awaitable<std::shared_ptr<ClientSocket>> accept_client_socket(
    TlsStream stream, const HttpRequest& request) {
  co_return co_await accept_over_transport(
      std::make_unique<TransportOver<TlsStream>>(std::move(stream)), request);
}

boost::asio::awaitable<void> serve_client_websocket(TlsStream stream, HttpRequest request,
                                                    state::CompanionState state) {
  boost::system::error_code local_error;
  const auto local = boost::beast::get_lowest_layer(stream).socket().local_endpoint(local_error);
  // The fast lane listens on P+4, one above the TLS listener's P+3.
  const auto fast_lane_port =
      local_error ? std::uint16_t{0} : static_cast<std::uint16_t>(local.port() + 1);
  auto admitted = accept_websocket_quiet(state, request, peer_is_loopback(stream));
  if (!admitted) {
    co_await answer_refusal(stream, std::move(admitted.error()), request.version());
    boost::beast::get_lowest_layer(stream).expires_after(kTlsCloseTimeLimit);
    auto [error] = co_await stream.async_shutdown(nothrow_awaitable);
    (void)error;
    co_return;
  }
  auto socket = co_await accept_client_socket(std::move(stream), request);
  if (!socket) co_return;
  co_await handle_client_socket(std::move(socket), std::move(state), std::move(*admitted), true,
                                fast_lane_port);
}

}  // namespace tessarix::server
