// The other end of a TCP connection that a process on this computer opened: whose process holds
// it and how much of what was sent it has not read yet, as the kernel counts them. Who may
// connect, and when a reader counts as stalled, is decided above this layer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace tessarix::platform {

// An IPv4 or IPv6 address with its port, the address in network order (an IPv4 one in the first
// four bytes).
struct SocketAddress {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

// One accepted connection as this side sees it.
struct LocalConnection {
  SocketAddress local;
  SocketAddress peer;
};

struct LoopbackPeer {
  // The user that owns the peer's socket.
  std::uint32_t user = 0;
  // Bytes that arrived at the peer's socket and that its process has not read yet.
  std::uint64_t unread = 0;
};

// The peer's socket of `connection`, which must lie between two sockets of this computer (and of
// this network namespace); an error text when the kernel does not know it (the peer has gone)
// or cannot be asked. Answered at once: the kernel replies within the request.
std::expected<LoopbackPeer, std::string> loopback_peer_of(const LocalConnection& connection);

// Bytes written to `socket` that its peer's socket has not received yet.
std::expected<std::uint64_t, std::string> bytes_in_flight(int socket);

// The user this process runs as.
std::uint32_t own_user();

}  // namespace tessarix::platform
