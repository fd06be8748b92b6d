// The one-by-one run of texts, for sockets that cannot gather them.
#include "server/websocket/client_socket.h"

namespace tessarix::server {

boost::asio::awaitable<bool> ClientSocket::write_texts(const std::vector<std::string_view>& texts) {
  for (const auto text : texts) {
    if (!co_await write_text(text)) co_return false;
  }
  co_return true;
}

}  // namespace tessarix::server
