// The connection gate: the caps drawn from the descriptor limit, the per-listener and per-source
// caps (IPv6 by its /64), places freed with their slots, which TLS handshake gives way to a
// newcomer within an address's share and the cap on all of them, and when a burst's end asks for
// memory to be given back.
#include "server/core/connection_gate.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/clock.h"

namespace tessarix::server {
namespace {

namespace ip = boost::asio::ip;
using std::chrono::steady_clock;

TEST(ConnectionCaps, FollowTheDescriptorLimit) {
  struct Case {
    std::uint64_t descriptors;
    ConnectionCaps caps;
  };
  const std::vector<Case> cases = {
      {1024, {448, 64}},  // the usual soft limit: (1024 - 128) / 2 per listener
      {512, {192, 64}},
      {200, {36, 36}},  // never more from one source than one listener holds
      {100, {1, 1}},    // less than is kept free: one each, never none
      {20000, {kMostConnectionsPerListener, kMostConnectionsPerSource}},
      {UINT64_MAX, {kMostConnectionsPerListener, kMostConnectionsPerSource}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(connection_caps_for(test.descriptors), test.caps) << test.descriptors;
  }
}

class ConnectionGateTest : public ::testing::Test {
 protected:
  std::shared_ptr<ConnectionGate> gate(ConnectionCaps caps) {
    return std::make_shared<ConnectionGate>(
        caps, clock_,
        [this](ConnectionGate&, steady_clock::duration delay) { give_backs_.push_back(delay); });
  }

  // Admits `count` connections; answers how many got a place.
  static std::size_t admit(ConnectionGate& gate, std::vector<ConnectionGate::Slot>& held,
                           ListenerKind listener, const std::string& source, std::size_t count) {
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < count; ++i) {
      auto slot = gate.admit(listener, ip::make_address(source));
      if (!slot) continue;
      held.push_back(std::move(*slot));
      ++admitted;
    }
    return admitted;
  }

  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::vector<steady_clock::duration> give_backs_;
};

TEST_F(ConnectionGateTest, CapsEachSourceAndEachListener) {
  auto gate_ = gate({10, 4});
  std::vector<ConnectionGate::Slot> held;
  struct Step {
    ListenerKind listener;
    std::string source;
    std::size_t tried;
    std::size_t admitted;
  };
  const std::vector<Step> steps = {
      {ListenerKind::plain, "127.0.0.2", 9, 4},
      // The per-source cap counts both listeners together.
      {ListenerKind::secure, "127.0.0.2", 3, 0},
      // A dual-stack listener's mapped IPv4 peer is the same source.
      {ListenerKind::plain, "::ffff:127.0.0.2", 1, 0},
      {ListenerKind::plain, "127.0.0.3", 4, 4},
      {ListenerKind::plain, "127.0.0.4", 4, 2},  // the plain listener is full at 10
      {ListenerKind::plain, "127.0.0.1", 1, 0},
      {ListenerKind::secure, "127.0.0.1", 4, 4},  // the other listener has its own cap
      // One machine may take any address of its /64.
      {ListenerKind::secure, "fe80::1", 3, 3},
      {ListenerKind::secure, "fe80::2", 3, 1},
      {ListenerKind::secure, "fe80:0:0:1::1", 3, 2},  // another /64; the listener is full
  };
  for (const auto& step : steps) {
    EXPECT_EQ(admit(*gate_, held, step.listener, step.source, step.tried), step.admitted)
        << step.source;
  }
  EXPECT_EQ(gate_->live_on(ListenerKind::plain), 10u);
  EXPECT_EQ(gate_->live_on(ListenerKind::secure), 10u);
  EXPECT_EQ(gate_->live(), 20u);
}

TEST_F(ConnectionGateTest, AClosedConnectionFreesItsPlace) {
  auto gate_ = gate({100, 2});
  std::vector<ConnectionGate::Slot> held;
  ASSERT_EQ(admit(*gate_, held, ListenerKind::plain, "10.0.0.5", 3), 2u);
  {
    // A moved slot frees the place once, where it ends up.
    auto moved = std::move(held.back());
    held.pop_back();
    EXPECT_EQ(gate_->live(), 2u);
  }
  EXPECT_EQ(gate_->live(), 1u);
  EXPECT_EQ(admit(*gate_, held, ListenerKind::secure, "10.0.0.5", 2), 1u);
  held.clear();
  EXPECT_EQ(gate_->live(), 0u);
  EXPECT_EQ(admit(*gate_, held, ListenerKind::plain, "10.0.0.5", 2), 2u);
}

// Connections by name, each shaking hands or not, and the names of those the gate shut down: their
// shut-downs run on the test's io_context, the connections' one strand.
class GivingWayTest : public ConnectionGateTest {
 protected:
  struct Connection {
    ConnectionGate::Slot slot;
    std::optional<ConnectionGate::Waiting> waiting;
  };

  void open(ConnectionGate& gate, const std::string& name, const std::string& source,
            ListenerKind listener = ListenerKind::plain) {
    auto slot = gate.admit(listener, ip::make_address(source));
    ASSERT_TRUE(slot) << name;
    connections_.emplace(name, Connection{std::move(*slot), std::nullopt});
  }
  // True when the handshake found a place.
  bool handshake(const std::string& name) {
    auto& connection = connections_.at(name);
    auto handshaking = connection.slot.start_handshake(io_.get_executor(), shut_down(name));
    if (!handshaking) return false;
    connection.waiting.emplace(std::move(*handshaking));
    return true;
  }
  void stop_waiting(const std::string& name) { connections_.at(name).waiting.reset(); }
  void close(const std::string& name) { connections_.erase(name); }
  std::vector<std::string> shut_down_since() {
    io_.restart();
    io_.poll();
    return std::exchange(shut_down_, {});
  }

  boost::asio::io_context io_;

 private:
  ConnectionGate::ShutDown shut_down(const std::string& name) {
    return [this, name] { shut_down_.push_back(name); };
  }

  std::vector<std::string> shut_down_;
  // Destroyed before the io_context's queued shut-downs are: each connection ends its wait first.
  std::map<std::string, Connection> connections_;
};

using Names = std::vector<std::string>;

TEST_F(GivingWayTest, HandshakesGiveWayWithinTheirShareAndTheirCap) {
  auto gate_ = gate({.per_listener = 100,
                     .per_source = 64,
                     .pending_handshakes = 5,
                     .pending_handshakes_per_source = 3});
  const auto secure = ListenerKind::secure;
  for (const auto* name : {"a1", "a2", "a3", "a4"}) open(*gate_, name, "10.0.0.1", secure);
  for (const auto* name : {"b1", "b2", "b3"}) open(*gate_, name, "10.0.0.2", secure);
  open(*gate_, "c1", "10.0.0.3", secure);
  struct Handshake {
    std::string name;
    bool placed;
    Names given_up;
    std::size_t pending;
  };
  const std::vector<Handshake> steps = {
      {"a1", true, {}, 1},
      {"a2", true, {}, 2},
      {"a3", true, {}, 3},
      {"a4", true, {"a1"}, 3},  // past its share, an address gives up its own oldest
      {"b1", true, {}, 4},
      {"b2", true, {}, 5},
      {"c1", true, {"a2"}, 5},  // all taken: the address holding the most gives way
      {"b3", false, {}, 5},     // b holds as many as a (2 each): nobody gives way to it
  };
  for (const auto& step : steps) {
    EXPECT_EQ(handshake(step.name), step.placed) << step.name;
    EXPECT_EQ(shut_down_since(), step.given_up) << step.name;
    EXPECT_EQ(gate_->pending_handshakes(), step.pending) << step.name;
  }
  // A handshake that ends, well or badly, frees its place.
  stop_waiting("a3");
  EXPECT_EQ(gate_->pending_handshakes(), 4u);
  EXPECT_TRUE(handshake("b3"));
  close("a4");
  EXPECT_EQ(gate_->pending_handshakes(), 4u);
  EXPECT_TRUE(shut_down_since().empty());
}

// Closes the connections held past the first `count`, last first.
void keep(std::vector<ConnectionGate::Slot>& held, std::size_t count) {
  while (held.size() > count) held.pop_back();
}

// Admits `count` connections from as many sources as it takes, each under its cap.
void admit_burst(ConnectionGate& gate, std::vector<ConnectionGate::Slot>& held, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto source = ip::make_address_v4(0x0A000000u + static_cast<std::uint32_t>(i));
    auto slot = gate.admit(ListenerKind::plain, source);
    ASSERT_TRUE(slot);
    held.push_back(std::move(*slot));
  }
}

TEST_F(ConnectionGateTest, MemoryIsGivenBackOnceABurstHasEnded) {
  auto gate_ = gate({10000, 64});
  std::vector<ConnectionGate::Slot> held;
  admit_burst(*gate_, held, 400);
  // Falling to 101 live: far below the peak, not yet a quarter of it.
  keep(held, 101);
  EXPECT_TRUE(give_backs_.empty());
  keep(held, 100);
  ASSERT_EQ(give_backs_.size(), 1u);
  EXPECT_EQ(give_backs_[0], kGiveBackSettle);
  // Asked once until it has happened, however many more close meanwhile.
  held.clear();
  EXPECT_EQ(give_backs_.size(), 1u);
  clock_->advance(std::chrono::seconds{1});
  gate_->gave_back();

  // The next burst, a second later, waits out the rest of the interval.
  admit_burst(*gate_, held, 200);
  held.clear();
  ASSERT_EQ(give_backs_.size(), 2u);
  EXPECT_EQ(give_backs_[1], kGiveBackInterval);
  clock_->advance(kGiveBackInterval);
  gate_->gave_back();

  // A few connections coming and going are no burst.
  for (int round = 0; round < 50; ++round) {
    admit_burst(*gate_, held, kBurstConnections - 1);
    held.clear();
  }
  EXPECT_EQ(give_backs_.size(), 2u);
}

TEST_F(ConnectionGateTest, TheBurstCountsFromTheLastGiveBack) {
  auto gate_ = gate({10000, 64});
  std::vector<ConnectionGate::Slot> held;
  admit_burst(*gate_, held, 1000);
  keep(held, 200);
  ASSERT_EQ(give_backs_.size(), 1u);
  gate_->gave_back();  // 200 still live: the peak is now 200
  clock_->advance(std::chrono::minutes{1});
  keep(held, 51);
  EXPECT_EQ(give_backs_.size(), 1u);  // 149 below it, but not a quarter of it yet
  keep(held, 50);
  ASSERT_EQ(give_backs_.size(), 2u);
  EXPECT_EQ(give_backs_[1], kGiveBackSettle);  // the interval has long passed
}

}  // namespace
}  // namespace tessarix::server
