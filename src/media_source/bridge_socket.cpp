// The bridge reader's socket calls over POSIX sockets.
#include "media_source/bridge_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tessarix::media_source::detail {
namespace {

int descriptor(SocketHandle socket) {
  return static_cast<int>(socket);
}

}  // namespace

SocketHandle open_stream_socket() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket < 0) return kNoSocket;
  return socket;
}

bool connect_to_loopback(SocketHandle socket, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Not retried after EINTR: the connection goes on in the background then, and the reader
  // simply starts over with a new socket.
  return ::connect(descriptor(socket), reinterpret_cast<const sockaddr*>(&address),
                   sizeof address) == 0;
}

std::int64_t receive_some(SocketHandle socket, std::span<std::uint8_t> into) {
  const std::size_t asked =
      std::min<std::size_t>(into.size(), std::numeric_limits<std::int32_t>::max());
  for (;;) {
    const ssize_t received = ::recv(descriptor(socket), into.data(), asked, 0);
    if (received >= 0) return received;
    if (errno != EINTR) return -1;
  }
}

void shut_down_socket(SocketHandle socket) {
  ::shutdown(descriptor(socket), SHUT_RDWR);
}

void close_socket(SocketHandle socket) {
  ::close(descriptor(socket));
}

}  // namespace tessarix::media_source::detail
