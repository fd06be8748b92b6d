// The peer of a loopback connection as the kernel tells it: its user (this process's, and another
// user's when the test may play one), what it has not read, what is still on its way, and a
// connection that has gone.
#include "platform/loopback_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tessarix::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

SocketAddress address_of(const sockaddr_in& endpoint) {
  SocketAddress address;
  address.port = ntohs(endpoint.sin_port);
  std::memcpy(address.address.data(), &endpoint.sin_addr, 4);
  return address;
}

sockaddr_in name_of(int fd, bool peer) {
  sockaddr_in endpoint{};
  socklen_t length = sizeof endpoint;
  auto* where = reinterpret_cast<sockaddr*>(&endpoint);
  EXPECT_EQ(peer ? ::getpeername(fd, where, &length) : ::getsockname(fd, where, &length), 0);
  return endpoint;
}

// A listener on 127.0.0.1 and the accepted end of one connection to it, seen from the listener.
class LoopbackPair {
 public:
  LoopbackPair() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    address_ = name_of(listener_.get(), false);
  }

  const sockaddr_in& address() const { return address_; }

  int connect_client() const {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0);
    return client;
  }

  // The accepted end and the connection as it sees it.
  std::pair<int, LocalConnection> accept_one() const {
    const int accepted = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(accepted, 0);
    return {accepted, LocalConnection{address_of(name_of(accepted, false)),
                                      address_of(name_of(accepted, true))}};
  }

 private:
  Fd listener_;
  sockaddr_in address_{};
};

TEST(LoopbackPeers, TellThePeersUserAndWhatItHasNotRead) {
  const LoopbackPair pair;
  const Fd client(pair.connect_client());
  auto [accepted_fd, connection] = pair.accept_one();
  const Fd accepted(accepted_fd);

  auto peer = loopback_peer_of(connection);
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ(peer->user, own_user());
  EXPECT_EQ(peer->unread, 0u);

  const std::string sent(1000, 'x');
  ASSERT_EQ(::send(accepted.get(), sent.data(), sent.size(), 0), 1000);
  // On loopback the bytes are in the peer's queue once send returns; the acknowledgement that
  // empties this side's queue may still be on its way.
  peer = loopback_peer_of(connection);
  ASSERT_TRUE(peer) << peer.error();
  const auto in_flight = bytes_in_flight(accepted.get());
  ASSERT_TRUE(in_flight) << in_flight.error();
  EXPECT_EQ(peer->unread, 1000u);
  EXPECT_LE(*in_flight, 1000u);

  char taken[400];
  ASSERT_EQ(::recv(client.get(), taken, sizeof taken, MSG_WAITALL), 400);
  peer = loopback_peer_of(connection);
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ(peer->unread, 600u);
}

// What the peer has read is never counted as still on its way, even while the kernel holds back
// the acknowledgement of it (a reader in delayed-acknowledgement mode, as a busy reader often is):
// the camera bridge would otherwise take a reader that keeps up for one that has stalled.
TEST(LoopbackPeers, BytesThePeerHasReadAreNotInFlightBeforeTheyAreAcknowledged) {
  const LoopbackPair pair;
  const Fd client(pair.connect_client());
  auto [accepted_fd, connection] = pair.accept_one();
  const Fd accepted(accepted_fd);
  const std::string sent(1000, 'x');
  char taken[1000];
  for (int round = 0; round < 200; ++round) {
    const int quick = 0;
    ASSERT_EQ(::setsockopt(client.get(), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick), 0);
    ASSERT_EQ(::send(accepted.get(), sent.data(), sent.size(), 0), 1000);
    ASSERT_EQ(::recv(client.get(), taken, sizeof taken, MSG_WAITALL), 1000);
    const auto in_flight = bytes_in_flight(accepted.get());
    ASSERT_TRUE(in_flight) << in_flight.error();
    ASSERT_EQ(*in_flight, 0u) << "round " << round;
  }
}

TEST(LoopbackPeers, AConnectionThatHasGoneIsUnknown) {
  const LoopbackPair pair;
  Fd client(pair.connect_client());
  auto [accepted_fd, connection] = pair.accept_one();
  const Fd accepted(accepted_fd);
  // An abortive close takes the peer's socket away at once, without a TIME_WAIT.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  client.reset();
  EXPECT_FALSE(loopback_peer_of(connection));

  LocalConnection nowhere = connection;
  nowhere.peer.port = 1;
  EXPECT_FALSE(loopback_peer_of(nowhere));
}

TEST(LoopbackPeers, TellAnotherUsersConnectionApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  constexpr uid_t kOther = 65534;
  const LoopbackPair pair;
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here: the test runs threads.
    if (::setresgid(kOther, kOther, kOther) != 0 || ::setresuid(kOther, kOther, kOther) != 0) {
      ::_exit(2);
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&pair.address()),
                                sizeof(sockaddr_in)) != 0) {
      ::_exit(3);
    }
    const char mark = 1;
    (void)::write(ready[1], &mark, 1);
    char end = 0;
    (void)::read(client, &end, 1);  // held until the test closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  auto [accepted_fd, connection] = pair.accept_one();
  Fd accepted(accepted_fd);
  const auto peer = loopback_peer_of(connection);
  accepted.reset();
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_EQ(peer->user, kOther);
  EXPECT_NE(peer->user, own_user());
}

}  // namespace
}  // namespace tessarix::platform
