// The handful of socket calls the bridge reader makes, in one place: this is the only piece of the
// media source that differs between POSIX sockets (bridge_socket.cpp) and Winsock. Nothing here
// retries or waits beyond the one call; the reader owns the loop around them.
#pragma once

#include <cstdint>
#include <span>

namespace tessarix::media_source::detail {

// Wide enough for a descriptor and for a Winsock SOCKET, whose INVALID_SOCKET is also -1 here.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A new TCP socket, or kNoSocket when the system has none to give.
SocketHandle open_stream_socket();

// Connects to 127.0.0.1:`port`, blocking; false when refused or failed.
bool connect_to_loopback(SocketHandle socket, std::uint16_t port);

// Receives up to into.size() bytes (at most 2^31 - 1 in one call): how many, 0 when the peer
// closed, -1 on an error. An interrupted call is made again.
std::int64_t receive_some(SocketHandle socket, std::span<std::uint8_t> into);

// Ends both directions, so that a receive blocked on another thread returns; the socket stays
// open until close_socket.
void shut_down_socket(SocketHandle socket);

void close_socket(SocketHandle socket);

}  // namespace tessarix::media_source::detail
