// The dispatcher and link helpers; the real TCP probe lives here too, over plain non-blocking
// sockets so that a probe needs no I/O context of its own.
#include "state/link_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <tuple>
#include <utility>

namespace tessarix::state {

namespace {

// Fixed by the second screen's layout, not by this computer's screen.
constexpr std::int32_t kRightOfScreenX = 1920;
constexpr std::int32_t kBelowScreenY = 1080;

// -size, or the most negative coordinate when the size does not fit.
std::int32_t negated(std::uint32_t size) {
  const std::int64_t value = -static_cast<std::int64_t>(size);
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(value, std::numeric_limits<std::int32_t>::min()));
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class TcpLinkConnector final : public LinkConnector {
 public:
  std::optional<std::chrono::nanoseconds> connect_once(
      const Ipv4Address& address, std::uint16_t port,
      std::chrono::milliseconds time_limit) override {
    using Clock = std::chrono::steady_clock;
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return std::nullopt;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address.to_uint());

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + time_limit;
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
      return Clock::now() - start;
    }
    if (errno != EINPROGRESS) return std::nullopt;  // refused at once, unreachable, ...

    for (;;) {
      const auto remaining = deadline - Clock::now();
      if (remaining <= Clock::duration::zero()) return std::nullopt;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
      const timespec wait{
          static_cast<std::time_t>(seconds.count()),
          static_cast<long>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(remaining - seconds).count())};
      pollfd watch{socket.fd(), POLLOUT, 0};
      const int ready = ::ppoll(&watch, 1, &wait, nullptr);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;  // the deadline passed, or poll itself failed
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return std::nullopt;
      }
      return Clock::now() - start;
    }
  }
};

struct ProbedCandidate {
  Ipv4Address address;
  std::optional<std::chrono::nanoseconds> time;
};

}  // namespace

bool mentions_up_to(std::string_view text) {
  return text.find("up to") != std::string_view::npos;
}

std::string_view second_screen_start_code(std::string_view refusal) {
  return mentions_up_to(refusal) ? kDisplayLimitReached : kDisplayStartFailed;
}

std::optional<ScreenOrigin> arrangement_origin_for(std::optional<std::string_view> arrangement,
                                                   std::uint32_t width, std::uint32_t height) {
  if (!arrangement) return std::nullopt;
  if (*arrangement == "above") return ScreenOrigin{0, negated(height)};
  if (*arrangement == "right") return ScreenOrigin{kRightOfScreenX, 0};
  if (*arrangement == "left") return ScreenOrigin{negated(width), 0};
  return ScreenOrigin{0, kBelowScreenY};
}

std::optional<records::ComputerLayout> computer_layout_from_value(const records::JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  auto layout = records::read_computer_layout(*value);
  if (!layout) return std::nullopt;
  return *std::move(layout);
}

std::optional<records::DisplayTopology> display_topology_from_value(
    const records::JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  auto topology = records::read_display_topology(*value);
  if (!topology) return std::nullopt;
  return *std::move(topology);
}

std::unique_ptr<LinkConnector> make_tcp_link_connector() {
  return std::make_unique<TcpLinkConnector>();
}

std::optional<std::chrono::nanoseconds> probe_connect_latency(LinkConnector& connector,
                                                              const Ipv4Address& address,
                                                              std::uint16_t port) {
  std::chrono::nanoseconds worst{0};
  bool connected = false;
  for (int attempt = 0; attempt < kLinkProbeAttempts; ++attempt) {
    const auto time = connector.connect_once(address, port, kLinkProbeTimeLimit);
    connected = connected || time.has_value();
    worst = std::max<std::chrono::nanoseconds>(worst, time.value_or(kLinkProbeTimeLimit));
  }
  if (!connected) return std::nullopt;
  return worst;
}

std::optional<Ipv4Address> choose_link_address(LinkCandidates candidates, LinkConnector& connector,
                                               std::uint16_t port) {
  std::vector<ProbedCandidate> probed;
  probed.reserve(candidates.size());
  for (const Ipv4Address& address : candidates) {
    probed.push_back({address, probe_connect_latency(connector, address, port)});
  }
  const auto rank = [](const ProbedCandidate& c) {
    return std::tuple(!c.time.has_value(), c.time.value_or(std::chrono::nanoseconds{0}),
                      c.address.to_uint());
  };
  const auto best = std::ranges::min_element(
      probed,
      [&](const ProbedCandidate& a, const ProbedCandidate& b) { return rank(a) < rank(b); });
  if (best == probed.end() || !best->time) return std::nullopt;
  return best->address;
}

std::optional<Ipv4Address> choose_link_address(LinkCandidates candidates) {
  TcpLinkConnector connector;
  return choose_link_address(std::move(candidates), connector, kComputerLinkPort);
}

}  // namespace tessarix::state
