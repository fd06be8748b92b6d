// The dispatcher and link helpers: second-screen start codes and default origins, layouts and
// topologies out of messages, the choice of the link address (against real loopback listeners,
// and through a scripted connector for the time-out rules), and the computer-links lock.
#include "state/link_helpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/json_reader.h"

namespace tessarix::state {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address_v4;

// ---- second screen
// --------------------------------------------------------------------------------

TEST(SecondScreenStartCode, UpToAnywhereCaseSensitive) {
  struct Case {
    std::string_view refusal;
    bool mentions;
  };
  for (const Case& c : {
           Case{"Tessarix supports up to 2 simultaneous USB displays", true},
           Case{"count up to", true},
           Case{"setup tool", true},  // inside words counts too
           Case{"set up the tool", false},
           Case{"Up to 2", false},
           Case{"up t", false},
           Case{"", false},
           Case{"Display capture failed", false},
       }) {
    EXPECT_EQ(mentions_up_to(c.refusal), c.mentions) << c.refusal;
    EXPECT_EQ(second_screen_start_code(c.refusal),
              c.mentions ? kDisplayLimitReached : kDisplayStartFailed)
        << c.refusal;
  }
}

TEST(ArrangementOrigin, TableOfSides) {
  struct Case {
    std::optional<std::string_view> arrangement;
    std::uint32_t width;
    std::uint32_t height;
    std::optional<ScreenOrigin> origin;
  };
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  for (const Case& c : {
           Case{std::nullopt, 1280, 720, std::nullopt},
           Case{"above", 1280, 1080, ScreenOrigin{0, -1080}},
           Case{"left", 1280, 720, ScreenOrigin{-1280, 0}},
           Case{"right", 3840, 2160, ScreenOrigin{1920, 0}},
           Case{"below", 1280, 720, ScreenOrigin{0, 1080}},
           Case{"", 1280, 720, ScreenOrigin{0, 1080}},
           Case{"Above", 1280, 720, ScreenOrigin{0, 1080}},
           Case{"diagonal", 1280, 720, ScreenOrigin{0, 1080}},
           Case{"left", 0, 0, ScreenOrigin{0, 0}},
           // Sizes beyond the signed range stop at its most negative value.
           Case{"left", 2147483647u, 0, ScreenOrigin{-2147483647, 0}},
           Case{"left", 2147483648u, 0, ScreenOrigin{min, 0}},
           Case{"above", 0, 4294967295u, ScreenOrigin{0, min}},
       }) {
    EXPECT_EQ(arrangement_origin_for(c.arrangement, c.width, c.height), c.origin)
        << c.arrangement.value_or("(none)") << " " << c.width << "x" << c.height;
  }
}

// ---- layouts and topologies out of messages
// --------------------------------------------------------

TEST(MessageRecords, LayoutFromValue) {
  EXPECT_FALSE(computer_layout_from_value(nullptr));
  const records::JsonValue null_value;
  EXPECT_FALSE(computer_layout_from_value(&null_value));
  const auto message =
      records::parse_json_value_bytes(R"({"type":"computer.layout","layout":{"computers":[)"
                                      R"({"id":"a","name":"A","x":1,"y":0}]}})")
          .value();
  const records::JsonValue before = message;
  auto layout = computer_layout_from_value(message.get("layout"));
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->computers.size(), 1u);
  EXPECT_EQ(layout->computers[0].width, 1.0);
  EXPECT_EQ(message, before) << "the message keeps its value";
  EXPECT_FALSE(computer_layout_from_value(message.get("missing")));
  const records::JsonValue empty_object = records::JsonObject{};
  EXPECT_TRUE(computer_layout_from_value(&empty_object).value().computers.empty());
}

TEST(MessageRecords, TopologyFromValue) {
  EXPECT_FALSE(display_topology_from_value(nullptr));
  const auto bad = records::parse_json_value_bytes(R"({"width":1,"height":1})").value();
  EXPECT_FALSE(display_topology_from_value(&bad));
  const auto good = records::parse_json_value_bytes(R"([1920,1080,[]])").value();
  auto topology = display_topology_from_value(&good);
  ASSERT_TRUE(topology);
  EXPECT_EQ(topology->width, 1920.0);
}

// ---- choosing the link address: scripted connector
// ---------------------------------------------------

// Answers each address's attempts from a script, one entry per attempt (none: the attempt failed).
class ScriptedConnector final : public LinkConnector {
 public:
  std::map<Ipv4Address, std::vector<std::optional<std::chrono::nanoseconds>>> script;
  std::vector<std::pair<Ipv4Address, std::chrono::milliseconds>> attempts;

  std::optional<std::chrono::nanoseconds> connect_once(const Ipv4Address& address,
                                                       std::uint16_t port,
                                                       std::chrono::milliseconds limit) override {
    EXPECT_EQ(port, kComputerLinkPort);
    attempts.emplace_back(address, limit);
    auto& answers = script[address];
    if (answers.empty()) return std::nullopt;  // refused
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

TEST(ChooseLinkAddress, ShortestWorstTimeThenLowestAddress) {
  ScriptedConnector connector;
  connector.script[make_address_v4("192.168.1.20")] = {3ms, 3ms, 3ms};
  connector.script[make_address_v4("10.0.0.5")] = {1ms, 3ms, 2ms};
  EXPECT_EQ(choose_link_address({make_address_v4("192.168.1.20"), make_address_v4("10.0.0.5"),
                                 make_address_v4("172.16.0.1")},
                                connector),
            make_address_v4("10.0.0.5"));
  EXPECT_EQ(connector.attempts.size(), 9u) << "three attempts per candidate";
  for (const auto& [address, limit] : connector.attempts) EXPECT_EQ(limit, 120ms);
}

TEST(ChooseLinkAddress, NoneWhenNothingAnswers) {
  ScriptedConnector connector;
  EXPECT_FALSE(choose_link_address({make_address_v4("172.16.0.1")}, connector));
  EXPECT_FALSE(choose_link_address({}, connector));
  EXPECT_TRUE(connector.attempts.size() == 3u);
}

TEST(ChooseLinkAddress, ATimedOutAttemptCountsAsTheFullLimit) {
  ScriptedConnector connector;
  // First attempt times out, the others take 2 ms: it ranks at 120 ms.
  connector.script[make_address_v4("10.0.0.1")] = {std::nullopt, 2ms, 2ms};
  connector.script[make_address_v4("10.0.0.2")] = {50ms, 50ms, 50ms};
  EXPECT_EQ(probe_connect_latency(connector, make_address_v4("10.0.0.1"), kComputerLinkPort),
            std::chrono::nanoseconds(120ms));
  connector.script[make_address_v4("10.0.0.1")] = {std::nullopt, 2ms, 2ms};
  EXPECT_EQ(
      choose_link_address({make_address_v4("10.0.0.1"), make_address_v4("10.0.0.2")}, connector),
      make_address_v4("10.0.0.2"));
}

TEST(ChooseLinkAddress, ProbeIsTheLongestOfThreeAndNoneWhenAllFail) {
  ScriptedConnector connector;
  const auto a = make_address_v4("10.1.1.1");
  connector.script[a] = {5ms, 9ms, 4ms};
  EXPECT_EQ(probe_connect_latency(connector, a, kComputerLinkPort), std::chrono::nanoseconds(9ms));
  connector.script[a] = {std::nullopt, std::nullopt, std::nullopt};
  EXPECT_FALSE(probe_connect_latency(connector, a, kComputerLinkPort));
}

// ---- choosing the link address: real loopback sockets
// ----------------------------------------------

// A TCP listener on one loopback address that never accepts.
class LoopbackListener {
 public:
  LoopbackListener(const Ipv4Address& address, std::uint16_t port, int backlog)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.to_uint());
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd_, backlog) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind or listen");
    }
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits (bounded) until a connection stands in the accept queue.
  bool has_pending_connection() const {
    pollfd watch{fd_, POLLIN, 0};
    return ::poll(&watch, 1, 2000) == 1;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(TcpLinkConnector, ConnectsToAListenerAndIsRefusedByAClosedPort) {
  const auto address = make_address_v4("127.0.0.2");
  LoopbackListener listener(address, 0, 16);
  auto connector = make_tcp_link_connector();
  const auto time = connector->connect_once(address, listener.port(), kLinkProbeTimeLimit);
  ASSERT_TRUE(time);
  EXPECT_LT(*time, kLinkProbeTimeLimit);
  // Nothing listens on this address and port: refused at once.
  EXPECT_FALSE(
      connector->connect_once(make_address_v4("127.0.0.3"), listener.port(), kLinkProbeTimeLimit));
}

TEST(TcpLinkConnector, GivesUpAtTheDeadline) {
  // A listener whose accept queue is full drops further connection requests, so the attempt
  // can only end at its deadline.
  const auto address = make_address_v4("127.0.0.5");
  LoopbackListener listener(address, 0, 0);
  auto connector = make_tcp_link_connector();
  // The one connection a backlog of 0 admits; it stays queued because nothing accepts it.
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(listener.port());
  peer.sin_addr.s_addr = htonl(address.to_uint());
  (void)::connect(filler, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  ASSERT_TRUE(listener.has_pending_connection());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(connector->connect_once(address, listener.port(), kLinkProbeTimeLimit));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, kLinkProbeTimeLimit);
  EXPECT_LT(took, 1000ms);
  ::close(filler);
}

TEST(ChooseLinkAddress, PicksTheLoopbackAddressThatListens) {
  const auto listening = make_address_v4("127.0.0.7");
  LoopbackListener listener(listening, 0, 16);
  auto connector = make_tcp_link_connector();
  EXPECT_EQ(
      choose_link_address({make_address_v4("127.0.0.6"), listening, make_address_v4("127.0.0.8")},
                          *connector, listener.port()),
      listening);
  EXPECT_FALSE(choose_link_address({make_address_v4("127.0.0.6"), make_address_v4("127.0.0.8")},
                                   *connector, listener.port()));
}

}  // namespace
}  // namespace tessarix::state
