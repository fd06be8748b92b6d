// The connection gate: the caps drawn from the descriptor limit, the
// per-listener and per-source caps (IPv6 by its /64) and each source's share of
// a listener, places freed with their slots, which waiting connection gives way
// to a newcomer on a full listener or among full handshakes, and when a burst's
// end asks for memory to be given back.
#include "core/connection_gate.h"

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
    std::size_t io_contexts;
    ConnectionCaps caps;
  };
  // The handshakes' caps do not depend on descriptors: they keep their defaults
  // throughout.
  const std::vector<Case> cases = {
      // The usual soft limit: (1024 - 128) / 2 per listener, an eighth of that
      // per source.
      {1024, 0, {448, 64, 56}},
      {512, 0, {192, 64, 24}},
      {200, 0, {36, 36, 4}}, // never more from one source than one listener holds
      {100, 0, {1, 1, 1}},   // less than is kept free: one each, never none
      {20000, 0,
       {kMostConnectionsPerListener, kMostConnectionsPerSource,
        kMostConnectionsPerSource}},
      {UINT64_MAX, 0,
       {kMostConnectionsPerListener, kMostConnectionsPerSource,
        kMostConnectionsPerSource}},
      // Each io context holds an epoll, an eventfd and a timerfd of its own:
      // (1024 - 128 - 4 * 3) / 2, (1024 - 128 - 15 * 3) / 2.
      {1024, 4, {442, 64, 55}},
      {1024, 15, {425, 64, 53}},
      {512, 4, {186, 64, 23}},
      {140, 4, {1, 1, 1}},
      {130, 1, {1, 1, 1}},
  };
  for (const auto &test : cases) {
    EXPECT_EQ(connection_caps_for(test.descriptors, test.io_contexts),
              test.caps)
        << test.descriptors << " " << test.io_contexts;
  }
}

class ConnectionGateTest : public ::testing::Test {
protected:
  std::shared_ptr<ConnectionGate> gate(ConnectionCaps caps) {
    return std::make_shared<ConnectionGate>(
        caps, clock_, [this](ConnectionGate &, steady_clock::duration delay) {
          give_backs_.push_back(delay);
        });
  }

  // Admits `count` connections; answers how many got a place.
  static std::size_t admit(ConnectionGate &gate,
                           std::vector<ConnectionGate::Slot> &held,
                           ListenerKind listener, const std::string &source,
                           std::size_t count) {
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < count; ++i) {
      auto slot = gate.admit(listener, ip::make_address(source));
      if (!slot)
        continue;
      held.push_back(std::move(*slot));
      ++admitted;
    }
    return admitted;
  }

  struct Step {
    ListenerKind listener;
    std::string source;
    std::size_t tried;
    std::size_t admitted;
  };
  // Admits each step's connections in turn, holding those admitted.
  static void expect_admitted(ConnectionGate &gate,
                              std::vector<ConnectionGate::Slot> &held,
                              const std::vector<Step> &steps) {
    for (const auto &step : steps) {
      EXPECT_EQ(admit(gate, held, step.listener, step.source, step.tried),
                step.admitted)
          << step.source;
    }
  }

  std::shared_ptr<runtime::ManualClock> clock_ =
      std::make_shared<runtime::ManualClock>();
  std::vector<steady_clock::duration> give_backs_;
};

TEST_F(ConnectionGateTest, CapsEachSourceAndEachListener) {
  auto gate_ = gate({10, 4});
  std::vector<ConnectionGate::Slot> held;
  const std::vector<Step> steps = {
      {ListenerKind::plain, "127.0.0.2", 9, 4},
      // The per-source cap counts both listeners together.
      {ListenerKind::secure, "127.0.0.2", 3, 0},
      // A dual-stack listener's mapped IPv4 peer is the same source.
      {ListenerKind::plain, "::ffff:127.0.0.2", 1, 0},
      {ListenerKind::plain, "127.0.0.3", 4, 4},
      {ListenerKind::plain, "127.0.0.4", 4,
       2}, // the plain listener is full at 10
      {ListenerKind::plain, "127.0.0.1", 1, 0},
      {ListenerKind::secure, "127.0.0.1", 4,
       4}, // the other listener has its own cap
      // One machine may take any address of its /64.
      {ListenerKind::secure, "fe80::1", 3, 3},
      {ListenerKind::secure, "fe80::2", 3, 1},
      {ListenerKind::secure, "fe80:0:0:1::1", 3,
       2}, // another /64; the listener is full
  };
  expect_admitted(*gate_, held, steps);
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

TEST_F(ConnectionGateTest, KeepsEachSourceToItsShareOfEachListener) {
  auto gate_ = gate(
      {.per_listener = 100, .per_source = 10, .per_source_on_listener = 4});
  std::vector<ConnectionGate::Slot> held;
  expect_admitted(
      *gate_, held,
      {
          {ListenerKind::plain, "10.0.0.6", 5, 4},
          {ListenerKind::secure, "10.0.0.5", 6, 4},
          {ListenerKind::plain, "10.0.0.5", 6, 4}, // a share of each listener
      });
  // The share frees with its places like the cap does.
  held.pop_back();
  EXPECT_EQ(admit(*gate_, held, ListenerKind::plain, "10.0.0.5", 2), 1u);
}

// Connections by name, each waiting or not, and the names of those the gate
// shut down: their shut-downs run on the test's io_context, the connections'
// one strand.
class GivingWayTest : public ConnectionGateTest {
protected:
  struct Connection {
    ConnectionGate::Slot slot;
    std::optional<ConnectionGate::Waiting> waiting;
  };

  void open(ConnectionGate &gate, const std::string &name,
            const std::string &source,
            ListenerKind listener = ListenerKind::plain) {
    auto slot = gate.admit(listener, ip::make_address(source));
    ASSERT_TRUE(slot) << name;
    connections_.emplace(name, Connection{std::move(*slot), std::nullopt});
  }
  bool refused(ConnectionGate &gate, const std::string &source,
               ListenerKind listener = ListenerKind::plain) {
    return !gate.admit(listener, ip::make_address(source));
  }
  void wait(const std::string &name) {
    auto &connection = connections_.at(name);
    connection.waiting.emplace(
        connection.slot.wait_for_request(io_.get_executor(), shut_down(name)));
  }
  // True when the handshake found a place.
  bool handshake(const std::string &name) {
    auto &connection = connections_.at(name);
    auto handshaking =
        connection.slot.start_handshake(io_.get_executor(), shut_down(name));
    if (!handshaking)
      return false;
    connection.waiting.emplace(std::move(*handshaking));
    return true;
  }
  void stop_waiting(const std::string &name) {
    connections_.at(name).waiting.reset();
  }
  void close(const std::string &name) { connections_.erase(name); }
  std::vector<std::string> shut_down_since() {
    io_.restart();
    io_.poll();
    return std::exchange(shut_down_, {});
  }

  boost::asio::io_context io_;

private:
  ConnectionGate::ShutDown shut_down(const std::string &name) {
    return [this, name] { shut_down_.push_back(name); };
  }

  std::vector<std::string> shut_down_;
  // Destroyed before the io_context's queued shut-downs are: each connection
  // ends its wait first.
  std::map<std::string, Connection> connections_;
};

using Names = std::vector<std::string>;

TEST_F(GivingWayTest,
       AFullListenerGivesUpTheLongestWaitOfTheAddressHoldingTheMost) {
  auto gate_ =
      gate({.per_listener = 6, .per_source = 64, .per_source_on_listener = 4});
  for (const auto *name : {"a1", "a2"})
    open(*gate_, name, "10.0.0.1");
  for (const auto *name : {"b1", "b2"})
    open(*gate_, name, "10.0.0.2");
  open(*gate_, "c1", "10.0.0.3"); // busy with a request: never given up
  open(*gate_, "e1", "10.0.0.5");
  for (const auto *name : {"b1", "a1", "e1", "a2", "b2"})
    wait(name);

  open(*gate_, "d1", "10.0.0.4");
  EXPECT_EQ(shut_down_since(), Names{"b1"})
      << "of the two holding most, b1 has waited longest";
  close("b1");
  open(*gate_, "d2", "10.0.0.4");
  EXPECT_EQ(shut_down_since(), Names{"a1"}) << "a holds two, more than d";
  close("a1");

  // An address that holds the most itself finds nobody to give way to it.
  wait("d1");
  wait("d2");
  EXPECT_TRUE(refused(*gate_, "10.0.0.4"));
  // A wait that has ended is no longer given up; the busy ones never are.
  for (const auto *name : {"a2", "b2", "e1", "d1", "d2"})
    stop_waiting(name);
  EXPECT_TRUE(refused(*gate_, "10.0.0.9"));
  EXPECT_TRUE(shut_down_since().empty());
  EXPECT_EQ(gate_->live_on(ListenerKind::plain), 6u);
}

TEST_F(GivingWayTest, AShutDownComesOnlyWhileTheWaitLastsOrWhenItWaitsAgain) {
  auto gate_ = gate({.per_listener = 1});
  open(*gate_, "a", "10.0.0.1");
  wait("a");
  open(*gate_, "b", "10.0.0.2");
  // Its request arrived before the shut-down reached its strand: the request is
  // served.
  stop_waiting("a");
  EXPECT_TRUE(shut_down_since().empty());
  // Given up all the same, it goes as soon as it waits for the next one.
  wait("a");
  EXPECT_EQ(shut_down_since(), Names{"a"});
}

TEST_F(GivingWayTest, PlacesGivenUpStandBesideTheCapOnlyUpToTheirBound) {
  auto gate_ = gate({.per_listener = 1});
  open(*gate_, "first", "10.0.1.1");
  wait("first");
  // Each new address gives the one before it up; none of them has ended yet.
  for (std::size_t newcomer = 0; newcomer < kMostPlacesGivenUp; ++newcomer) {
    const auto name = "n" + std::to_string(newcomer);
    open(*gate_, name, "10.0.2." + std::to_string(newcomer + 1));
    wait(name);
  }
  EXPECT_EQ(shut_down_since().size(), kMostPlacesGivenUp);
  EXPECT_TRUE(refused(*gate_, "10.0.3.1"));
  close("first");
  open(*gate_, "later", "10.0.3.1");
  EXPECT_EQ(gate_->live_on(ListenerKind::plain), kMostPlacesGivenUp + 1);
}

TEST_F(GivingWayTest, HandshakesGiveWayWithinTheirShareAndTheirCap) {
  auto gate_ = gate({.per_listener = 100,
                     .per_source = 64,
                     .pending_handshakes = 5,
                     .pending_handshakes_per_source = 3});
  const auto secure = ListenerKind::secure;
  for (const auto *name : {"a1", "a2", "a3", "a4"})
    open(*gate_, name, "10.0.0.1", secure);
  for (const auto *name : {"b1", "b2", "b3"})
    open(*gate_, name, "10.0.0.2", secure);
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
      {"a4",
       true,
       {"a1"},
       3}, // past its share, an address gives up its own oldest
      {"b1", true, {}, 4},
      {"b2", true, {}, 5},
      {"c1",
       true,
       {"a2"},
       5}, // all taken: the address holding the most gives way
      {"b3",
       false,
       {},
       5}, // b holds as many as a (2 each): nobody gives way to it
  };
  for (const auto &step : steps) {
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

TEST_F(GivingWayTest, AHandshakeIsAsOldAsItsConnection) {
  auto gate_ = gate({.per_listener = 100,
                     .per_source = 64,
                     .pending_handshakes = 5,
                     .pending_handshakes_per_source = 2});
  for (const auto *name : {"d1", "d2", "d3", "d4"})
    open(*gate_, name, "10.0.0.4", ListenerKind::secure);
  // Each connection's own io thread starts its handshake: a newer one may start first.
  EXPECT_TRUE(handshake("d3"));
  EXPECT_TRUE(handshake("d2"));
  // Past its share, the address keeps its newest: the oldest, accepted first, is refused.
  EXPECT_FALSE(handshake("d1"));
  EXPECT_TRUE(shut_down_since().empty());
  // A newer one takes the place of the oldest shaking hands.
  EXPECT_TRUE(handshake("d4"));
  EXPECT_EQ(shut_down_since(), Names{"d2"});
  EXPECT_EQ(gate_->pending_handshakes(), 2u);
}

// Closes the connections held past the first `count`, last first.
void keep(std::vector<ConnectionGate::Slot> &held, std::size_t count) {
  while (held.size() > count)
    held.pop_back();
}

// Admits `count` connections from as many sources as it takes, each under its
// cap.
void admit_burst(ConnectionGate &gate, std::vector<ConnectionGate::Slot> &held,
                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto source =
        ip::make_address_v4(0x0A000000u + static_cast<std::uint32_t>(i));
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
  gate_->gave_back(); // 200 still live: the peak is now 200
  clock_->advance(std::chrono::minutes{1});
  keep(held, 51);
  EXPECT_EQ(give_backs_.size(),
            1u); // 149 below it, but not a quarter of it yet
  keep(held, 50);
  ASSERT_EQ(give_backs_.size(), 2u);
  EXPECT_EQ(give_backs_[1], kGiveBackSettle); // the interval has long passed
}

} // namespace
} // namespace tessarix::server
