// The plain half of an HTTP/1.1 connection: the request loop over a tcp_stream, then a websocket
// upgrade handed to its session, or the end of the connection.
#include <boost/beast/core/tcp_stream.hpp>
#include <optional>
#include <utility>

#include "server/http_session.h"
#include "server/http_stream_over.h"
#include "server/websocket/websocket_upgrade.h"

namespace tessarix::server {

boost::asio::awaitable<void> serve_plain_connection(boost::asio::ip::tcp::socket socket,
                                                    std::shared_ptr<const BoundRouter> router,
                                                    boost::asio::ip::tcp::endpoint peer,
                                                    ConnectionGate::Slot place) {
  boost::beast::tcp_stream stream(std::move(socket));
  std::optional<HttpRequest> upgrade;
  HttpStreamOver<boost::beast::tcp_stream> bytes(stream);
  co_await serve_http_requests(bytes, *router, peer, place, upgrade);
  if (upgrade) {
    co_await serve_client_websocket(std::move(stream), std::move(*upgrade), router->state());
    co_return;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace tessarix::server
