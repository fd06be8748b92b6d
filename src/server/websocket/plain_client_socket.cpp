// The client websocket on the plain listener: its admission and refusal, and the tcp_stream's part
// of the transport under the websocket.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <memory>
#include <utility>

#include "server/http/websocket_admission.h"
#include "server/websocket/client_session.h"
#include "server/websocket/websocket_transport.h"
#include "server/websocket/websocket_upgrade.h"

namespace tessarix::server {

boost::asio::awaitable<std::shared_ptr<ClientSocket>> accept_client_socket(
    boost::beast::tcp_stream stream, const HttpRequest& request) {
  co_return co_await accept_over_transport(
      std::make_unique<TransportOver<boost::beast::tcp_stream>>(std::move(stream)), request);
}

boost::asio::awaitable<void> serve_client_websocket(boost::beast::tcp_stream stream,
                                                    HttpRequest request,
                                                    state::CompanionState state) {
  auto admitted = accept_client_websocket(state, request, peer_is_loopback(stream));
  if (!admitted) {
    co_await answer_refusal(stream, std::move(admitted.error()), request.version());
    boost::system::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    co_return;
  }
  auto socket = co_await accept_client_socket(std::move(stream), request);
  if (!socket) co_return;
  co_await handle_client_socket(std::move(socket), std::move(state), std::move(*admitted), false,
                                0);
}

}  // namespace tessarix::server
