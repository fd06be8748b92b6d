// The peer of a connection on this computer, asked of the kernel through NETLINK_SOCK_DIAG (one
// exact lookup of the peer's socket by its four addresses and ports), and the send queue through
// SIOCOUTQNSD.
#include "platform/loopback_peers.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/linux/unique_fd.h"

namespace tessarix::platform {
namespace {

std::string errno_text(std::string_view what, int error_number) {
  return std::string(what) + ": " + std::system_category().message(error_number);
}

void put_address(const SocketAddress& from, __be32 (&into)[4]) {
  std::memcpy(into, from.address.data(), from.is_v6 ? 16 : 4);
}

// A message's header and the padding after it, NLMSG_HDRLEN without its cast.
constexpr std::size_t kHeaderSpace = NLMSG_ALIGN(sizeof(nlmsghdr));

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

DiagRequest request_for(const LocalConnection& connection) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = connection.peer.is_v6 ? AF_INET6 : AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The peer's socket as the peer sees it: its own address and port are the source.
  inet_diag_sockid& id = request.body.id;
  id.idiag_sport = htons(connection.peer.port);
  id.idiag_dport = htons(connection.local.port);
  put_address(connection.peer, id.idiag_src);
  put_address(connection.local, id.idiag_dst);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

}  // namespace

std::expected<LoopbackPeer, std::string> loopback_peer_of(const LocalConnection& connection) {
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::unexpected(errno_text("cannot ask the kernel about sockets", errno));
  const DiagRequest request = request_for(connection);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return std::unexpected(errno_text("cannot ask the kernel about sockets", errno));
  }
  // The kernel answers an exact lookup while it handles the request, so the reply is queued by
  // the time sendto returns; not waiting keeps a kernel without the lookup from stalling us.
  alignas(nlmsghdr) char reply[8192];
  const ssize_t got = ::recv(diag.get(), reply, sizeof reply, MSG_DONTWAIT);
  if (got < 0) return std::unexpected(errno_text("no answer about the connection", errno));
  // The netlink macros cast the old way; the walk over the messages is spelt out here instead.
  std::size_t at = 0;
  const auto size = static_cast<std::size_t>(got);
  while (at + sizeof(nlmsghdr) <= size) {
    nlmsghdr header{};
    std::memcpy(&header, reply + at, sizeof header);
    if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > size) break;
    const char* body = reply + at + kHeaderSpace;
    const std::size_t body_size = header.nlmsg_len - kHeaderSpace;
    if (header.nlmsg_type == NLMSG_ERROR) {
      if (body_size < sizeof(nlmsgerr)) break;
      nlmsgerr failure{};
      std::memcpy(&failure, body, sizeof failure);
      return std::unexpected(errno_text("the connection is unknown", -failure.error));
    }
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      if (body_size < sizeof(inet_diag_msg)) break;
      inet_diag_msg found{};
      std::memcpy(&found, body, sizeof found);
      return LoopbackPeer{.user = found.idiag_uid, .unread = found.idiag_rqueue};
    }
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return std::unexpected(std::string("the kernel's answer about the connection is unreadable"));
}

std::expected<std::uint64_t, std::string> bytes_in_flight(int socket) {
  // Not SIOCOUTQ: that also counts what the peer has received (or even read) and not yet
  // acknowledged, which is not on its way any more.
  int queued = 0;
  if (::ioctl(socket, SIOCOUTQNSD, &queued) != 0) {
    return std::unexpected(errno_text("cannot read the send queue", errno));
  }
  return static_cast<std::uint64_t>(queued < 0 ? 0 : queued);
}

std::uint32_t own_user() {
  // A socket belongs to the file-system user of the process that made it, which is the effective
  // one unless a program changes it on purpose.
  return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace tessarix::platform
