// The computer link's live state: who is reachable and how the desktop sees each computer, the
// topologies the link knows, starting, replacing, removing and resetting link sessions (with a
// recording link task in place of the link client), the control-target channel and a session's
// outgoing texts.
#include "computer_link/link_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mesh_fixture.h"
#include "state/link_helpers.h"

namespace link_state_test {
namespace {

using namespace std::chrono_literals;
using tessarix::computer_link::ComputerConnections;
using tessarix::computer_link::ControlOwner;
using tessarix::computer_link::InboundComputer;
using tessarix::computer_link::LinkOutgoingReceiver;
using tessarix::computer_link::LinkTaskHandle;
using tessarix::computer_link::LinkTaskStart;
using tessarix::computer_link::RelayRoute;
using tessarix::computer_link::SessionTopology;
using tessarix::records::ComputerLayout;
using tessarix::records::ComputerPlacement;
using tessarix::records::DisplayTopology;
using tessarix::records::LinkedComputer;
using tessarix::records::StoredComputerLink;
using tessarix::runtime::ReceiveStatus;
namespace cl = tessarix::computer_link;

using tessarix::computer_link::mesh_testing::topology;

StoredComputerLink stored(const std::string& id) {
  return StoredComputerLink{.id = id,
                            .name = "Desk " + id,
                            .address = "10.0.0." + std::to_string(id.size()),
                            .fingerprint = std::string(64, 'f'),
                            .token = "token-of-" + id + std::string(32, 't')};
}

ComputerPlacement placement(const std::string& id, double x, bool enabled = true) {
  return ComputerPlacement{.id = id,
                           .name = "Placed " + id,
                           .x = x,
                           .y = 0,
                           .width = 1,
                           .height = 1,
                           .enabled = enabled};
}

// A holder fails while it has the lock.
template <typename T>
void poison(tessarix::runtime::NamedLock<T>& lock) {
  try {
    auto guard = lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// What the link client would have been handed, kept by the recording starter.
struct StartedTask {
  StoredComputerLink link;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<SessionTopology> topology;
  LinkOutgoingReceiver outgoing;
  // The cells of the clone it was given, compared rather than kept so that no task holds the
  // state that holds the task.
  const void* sessions_cell = nullptr;
  const void* layout_cell = nullptr;
  // How many earlier tasks had been aborted when this one started.
  int aborted_before_start = 0;
  std::shared_ptr<std::atomic<bool>> aborted;
};

struct Recorder {
  std::mutex mutex;
  std::deque<StartedTask> started;
  std::vector<std::string> released;
  int aborted = 0;
};

class RecordingTask final : public LinkTaskHandle {
 public:
  RecordingTask(std::shared_ptr<Recorder> recorder, std::shared_ptr<std::atomic<bool>> aborted)
      : recorder_(std::move(recorder)), aborted_(std::move(aborted)) {}
  ~RecordingTask() override {
    aborted_->store(true);
    std::lock_guard lock(recorder_->mutex);
    ++recorder_->aborted;
  }

 private:
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<std::atomic<bool>> aborted_;
};

class LinkStateTest : public testing::Test {
 protected:
  void build(std::vector<StoredComputerLink> links, ComputerLayout layout = {}) {
    auto store = std::make_shared<cl::ComputerLinkStore>(std::nullopt, std::move(links),
                                                         std::nullopt, nullptr);
    auto arrangement =
        std::make_shared<cl::ComputerLayoutStore>(std::nullopt, std::move(layout), std::nullopt);
    connections_ = cl::new_computer_links_runtime(
        std::move(store), std::move(arrangement),
        {.start_link_task =
             [recorder = recorder_](LinkTaskStart start) {
               auto aborted = std::make_shared<std::atomic<bool>>(false);
               std::lock_guard lock(recorder->mutex);
               recorder->started.push_back({.link = std::move(start.link),
                                            .connected = std::move(start.connected),
                                            .topology = std::move(start.topology),
                                            .outgoing = std::move(start.outgoing),
                                            .sessions_cell = start.connections.sessions.get(),
                                            .layout_cell = start.connections.layout.get(),
                                            .aborted_before_start = recorder->aborted,
                                            .aborted = aborted});
               return std::make_unique<RecordingTask>(recorder, aborted);
             },
         .release_held_input =
             [recorder = recorder_](std::string_view key) {
               std::lock_guard lock(recorder->mutex);
               recorder->released.emplace_back(key);
             },
         .desktop_id = "this-desktop",
         .display_name = "This desk",
         .clock = nullptr,
         .local_topology = {},
         .apply_remote_input = {}});
  }

  // A session started through the real start, its websocket up or not.
  void session(const std::string& id, bool connected) {
    cl::connect_linked_computer(connections_, id);
    task(id).connected->store(connected);
  }
  void inbound(const std::string& id, DisplayTopology displays = topology(1920)) {
    connections_.inbound->lock()->insert_or_assign(
        id, InboundComputer{.name = "Inbound " + id,
                            .device_token = "device-" + id,
                            .connection_id = "connection-" + id,
                            .topology = std::move(displays)});
  }
  void route(const std::string& id, const std::string& via,
             DisplayTopology displays = topology(1920)) {
    connections_.relay->lock()->insert_or_assign(
        id,
        RelayRoute{.via = via, .name = "Routed " + id, .topology = std::move(displays), .hops = 2});
  }
  void session_topology(const std::string& id, DisplayTopology displays) {
    *task(id).topology->lock() = std::move(displays);
  }

  // The newest task started for `id`.
  StartedTask& task(const std::string& id) {
    std::lock_guard lock(recorder_->mutex);
    for (auto it = recorder_->started.rbegin(); it != recorder_->started.rend(); ++it) {
      if (it->link.id == id) return *it;
    }
    throw std::logic_error("no task started for " + id);
  }
  std::size_t started_count() {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->started.size();
  }
  std::vector<std::string> released() {
    std::lock_guard lock(recorder_->mutex);
    return recorder_->released;
  }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  ComputerConnections connections_;
};

// ---- reachability
// --------------------------------------------------------------------------------

struct ReachabilityCase {
  const char* name;
  std::vector<std::string> inbound;
  std::vector<std::pair<std::string, bool>> sessions;       // id, connected
  std::vector<std::pair<std::string, std::string>> routes;  // id, via
  std::string asked;
  bool reachable;
};

TEST_F(LinkStateTest, ReachabilityFollowsTheFirstHop) {
  const std::vector<ReachabilityCase> cases = {
      {"inbound", {"T"}, {}, {}, "T", true},
      {"connected session", {}, {{"T", true}}, {}, "T", true},
      {"session not connected", {}, {{"T", false}}, {}, "T", false},
      {"route via inbound", {"N"}, {}, {{"T", "N"}}, "T", true},
      {"route via connected session", {}, {{"N", true}}, {{"T", "N"}}, "T", true},
      {"route via unconnected session", {}, {{"N", false}}, {{"T", "N"}}, "T", false},
      {"route via nobody", {}, {}, {{"T", "N"}}, "T", false},
      {"route via a routed computer", {"M"}, {}, {{"N", "M"}, {"T", "N"}}, "T", false},
      {"unconnected session and a route", {"N"}, {{"T", false}}, {{"T", "N"}}, "T", true},
      {"inbound and unconnected session", {"T"}, {{"T", false}}, {}, "T", true},
      {"unknown", {"N"}, {{"S", true}}, {{"R", "N"}}, "T", false},
      {"ids compared whole", {"T1"}, {{"T2", true}}, {}, "T", false},
  };
  for (const auto& c : cases) {
    std::vector<StoredComputerLink> links;
    for (const auto& [id, connected] : c.sessions) links.push_back(stored(id));
    build(links);
    for (const auto& id : c.inbound) inbound(id);
    for (const auto& [id, connected] : c.sessions) session(id, connected);
    for (const auto& [id, via] : c.routes) route(id, via);
    EXPECT_EQ(cl::is_computer_reachable(connections_, c.asked), c.reachable) << c.name;
  }
}

TEST_F(LinkStateTest, ASessionIsReachableExactlyWhileItsTaskSaysConnected) {
  build({stored("A")});
  cl::connect_linked_computer(connections_, "A");
  route("B", "A");
  EXPECT_FALSE(cl::is_computer_reachable(connections_, "A"));
  task("A").connected->store(true);
  EXPECT_TRUE(cl::is_computer_reachable(connections_, "A"));
  EXPECT_TRUE(cl::is_computer_reachable(connections_, "B"));
  task("A").connected->store(false);
  EXPECT_FALSE(cl::is_computer_reachable(connections_, "A"));
  EXPECT_FALSE(cl::is_computer_reachable(connections_, "B"));
}

TEST_F(LinkStateTest, ConnectionStatesListEverySessionInboundAndRoutedComputer) {
  build({stored("A"), stored("B"), stored("E"), stored("F")});
  session("A", false);  // listed, with false
  session("B", false);
  inbound("B");     // inbound wins over its unconnected session
  route("C", "A");  // through an unconnected session
  route("D", "B");  // through an inbound computer
  session("E", true);
  route("E", "A");  // its own session makes it reachable, whatever the route's first hop
  session("F", false);
  route("F", "B");  // the route's answer overwrites its unconnected session's
  const std::map<std::string, bool> expected = {{"A", false}, {"B", true}, {"C", false},
                                                {"D", true},  {"E", true}, {"F", true}};
  EXPECT_EQ(cl::computer_connection_states(connections_), expected);
}

// ---- topologies
// ----------------------------------------------------------------------------------

struct TopologyCase {
  const char* name;
  bool inbound;
  std::optional<bool> session;  // none: no session; else whether it is connected
  bool session_heard;           // the session's cell holds a topology
  bool routed;
  std::optional<double> expected_width;  // 100 inbound, 200 session, 300 route
};

TEST_F(LinkStateTest, TopologyOfOneComputerPrefersInboundThenSessionThenRoute) {
  const std::vector<TopologyCase> cases = {
      {"all three", true, true, true, true, 100},
      {"session and route", false, true, true, true, 200},
      {"unconnected session still answers", false, false, true, true, 200},
      {"session that has not heard", false, true, false, true, 300},
      {"session alone, not heard", false, true, false, false, std::nullopt},
      {"route alone", false, std::nullopt, false, true, 300},
      {"nothing", false, std::nullopt, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    build({stored("X")});
    if (c.inbound) inbound("X", topology(100));
    if (c.session) session("X", *c.session);
    if (c.session && c.session_heard) session_topology("X", topology(200));
    if (c.routed) route("X", "N", topology(300));
    const auto found = cl::topology_of_computer(connections_, "X");
    ASSERT_EQ(found.has_value(), c.expected_width.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(*found, topology(*c.expected_width)) << c.name;
    }
  }
}

TEST_F(LinkStateTest, TopologyOfOneComputerIsNothingPastABrokenLock) {
  build({stored("X")});
  session("X", true);
  session_topology("X", topology(200));
  route("X", "N", topology(300));
  poison(*task("X").topology);
  EXPECT_EQ(cl::topology_of_computer(connections_, "X"), std::nullopt)
      << "the route behind the broken display lock is not consulted";

  build({});
  route("X", "N", topology(300));
  poison(*connections_.inbound);
  EXPECT_EQ(cl::topology_of_computer(connections_, "X"), std::nullopt);
}

TEST_F(LinkStateTest, AllTopologiesLetInboundWinOverSessionOverRoute) {
  build({stored("U"), stored("X"), stored("Y"), stored("Z"), stored("W")});
  route("U", "N", topology(300));
  session("U", true);  // a connected session wins over the route
  session_topology("U", topology(200));

  route("X", "N", topology(300));
  session("X", true);
  session_topology("X", topology(200));
  inbound("X", topology(100));

  route("Y", "N", topology(300));
  session("Y", false);  // not connected: its topology is not collected
  session_topology("Y", topology(200));

  session("Z", true);  // its display lock is broken: skipped, the rest still collected
  session_topology("Z", topology(200));
  poison(*task("Z").topology);

  session("W", true);  // has not heard its computer's displays

  inbound("V", topology(100));

  const std::map<std::string, DisplayTopology> expected = {
      {"U", topology(200)}, {"V", topology(100)}, {"X", topology(100)}, {"Y", topology(300)}};
  EXPECT_EQ(cl::collect_display_topologies(connections_), expected);
}

TEST_F(LinkStateTest, SessionViewsCarryTheFlagAndTheDisplaysUnlessTheirLockIsBroken) {
  build({stored("A"), stored("B"), stored("C")});
  session("A", true);
  session_topology("A", topology(200));
  session("B", false);  // away, and has not heard its computer's displays
  session("C", true);
  session_topology("C", topology(300));
  poison(*task("C").topology);

  const tessarix::records::ComputerSessions views =
      cl::computer_session_views(*connections_.sessions->lock());
  const tessarix::records::ComputerSessions expected = {
      {"A", {true, topology(200)}}, {"B", {false, std::nullopt}}, {"C", {true, std::nullopt}}};
  ASSERT_EQ(views.size(), expected.size());
  for (const auto& [id, view] : expected) {
    EXPECT_EQ(views.at(id).connected, view.connected) << id;
    EXPECT_EQ(views.at(id).topology, view.topology) << id;
  }
}

// ---- what the desktop shows
// ----------------------------------------------------------------------

TEST_F(LinkStateTest, LinkStatusesListStoredLinksThenArrangementComputers) {
  build({stored("L1"), stored("L2")},
        ComputerLayout{{placement("Q", 1), placement("L2", -1), placement("P", 2)}});
  inbound("L2");  // a stored link that is also inbound: listed once, as the stored link
  inbound("P");
  const auto link_row = [](const std::string& id) {
    const auto link = stored(id);
    return LinkedComputer{link.id, link.name, link.address, link.fingerprint};
  };
  const std::vector<LinkedComputer> expected = {
      link_row("L1"),
      link_row("L2"),
      {"Q", "Placed Q", "Shared through a linked computer", ""},
      {"P", "Placed P", "Connected directly", ""},
  };
  EXPECT_EQ(cl::computer_link_statuses(connections_), expected);
}

TEST_F(LinkStateTest, InboundComputerIsFoundByItsDeviceToken) {
  build({});
  inbound("A");
  inbound("B");
  EXPECT_EQ(cl::linked_computer_id_for_token(connections_, "device-B"), "B");
  EXPECT_EQ(cl::linked_computer_id_for_token(connections_, "device-"), std::nullopt);
  EXPECT_EQ(cl::linked_computer_id_for_token(connections_, "B"), std::nullopt);
  poison(*connections_.inbound);
  EXPECT_EQ(cl::linked_computer_id_for_token(connections_, "device-B"), std::nullopt)
      << "a broken lock answers no id instead of stopping";
}

TEST_F(LinkStateTest, EnabledInLayoutNeedsAPlacementThatIsEnabled) {
  const ComputerLayout layout{{placement("on", 1, true), placement("off", -1, false)}};
  build({}, layout);
  EXPECT_TRUE(cl::is_enabled_in_layout(connections_, "on"));
  EXPECT_FALSE(cl::is_enabled_in_layout(connections_, "off"));
  EXPECT_FALSE(cl::is_enabled_in_layout(connections_, "absent"));
  EXPECT_EQ(cl::clone_computer_layout(connections_), layout);
}

// ---- link sessions
// -------------------------------------------------------------------------------

TEST_F(LinkStateTest, ConnectingStartsOneTaskWithTheStoredLinkAndFreshCells) {
  build({stored("A")}, ComputerLayout{{placement("A", 1)}});
  cl::connect_linked_computer(connections_, "unknown");
  EXPECT_EQ(started_count(), 0u);
  EXPECT_TRUE(connections_.sessions->lock()->empty());

  cl::connect_linked_computer(connections_, "A");
  ASSERT_EQ(started_count(), 1u);
  StartedTask& started = task("A");
  EXPECT_EQ(started.link, stored("A")) << "the whole stored link, token included";
  EXPECT_FALSE(started.connected->load());
  EXPECT_FALSE(*started.topology->lock());
  EXPECT_EQ(started.sessions_cell, connections_.sessions.get());
  EXPECT_EQ(started.layout_cell, connections_.layout.get());

  // The session in the map holds the other ends of what the task was given.
  auto sessions = connections_.sessions->lock();
  ASSERT_TRUE(sessions->contains("A"));
  const cl::LinkSession& kept = sessions->at("A");
  EXPECT_EQ(kept.connected, started.connected);
  EXPECT_EQ(kept.topology, started.topology);
  ASSERT_TRUE(kept.outgoing.try_send("{\"type\":\"computer.displays.get\"}"));
  EXPECT_EQ(started.outgoing.try_receive(), "{\"type\":\"computer.displays.get\"}");
}

TEST_F(LinkStateTest, ReconnectingAbortsTheOldTaskBeforeTheNewOneStarts) {
  build({stored("A")});
  cl::connect_linked_computer(connections_, "A");
  const auto first_aborted = task("A").aborted;
  cl::connect_linked_computer(connections_, "A");
  EXPECT_TRUE(first_aborted->load());
  EXPECT_EQ(task("A").aborted_before_start, 1);
  EXPECT_FALSE(task("A").aborted->load());
  EXPECT_EQ(connections_.sessions->lock()->size(), 1u);
}

TEST_F(LinkStateTest, ConnectingAllStartsEveryStoredLinkInStoredOrder) {
  build({stored("C"), stored("A"), stored("B")});
  cl::connect_all_linked_computers(connections_);
  std::vector<std::string> order;
  {
    std::lock_guard lock(recorder_->mutex);
    for (const auto& started : recorder_->started) order.push_back(started.link.id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(connections_.sessions->lock()->size(), 3u);
}

TEST_F(LinkStateTest, RemovingASessionAbortsItsTaskAndLeavesItsRoutes) {
  build({stored("A"), stored("B")});
  session("A", true);
  session("B", true);
  route("R", "A");
  const auto aborted = task("A").aborted;
  auto watcher = cl::take_control_target_receiver(connections_);

  cl::remove_computer_session(connections_, "A");
  EXPECT_TRUE(aborted->load());
  EXPECT_FALSE(task("B").aborted->load());
  EXPECT_FALSE(connections_.sessions->lock()->contains("A"));
  EXPECT_FALSE(cl::is_computer_reachable(connections_, "A"));
  EXPECT_FALSE(cl::is_computer_reachable(connections_, "R"));
  EXPECT_TRUE(connections_.relay->lock()->contains("R"))
      << "routes go with the torn-down connection, not with the removal";
  EXPECT_TRUE(released().empty());
  EXPECT_EQ(watcher.try_receive().status, ReceiveStatus::empty);

  cl::remove_computer_session(connections_, "never there");  // nothing to do
  EXPECT_EQ(connections_.sessions->lock()->size(), 1u);
}

TEST_F(LinkStateTest, ResetEmptiesEverythingReleasesHeldInputAndHandsControlBack) {
  build({stored("A"), stored("B")});
  session("A", true);
  session("B", false);
  inbound("C");
  route("D", "C");
  {
    auto control = connections_.control->lock();
    control->owner = ControlOwner{"C", "device-C"};
    control->refused_until["B"] = std::chrono::steady_clock::time_point{} + 24h;
  }
  const auto a_aborted = task("A").aborted;
  const auto b_aborted = task("B").aborted;
  auto watcher = cl::take_control_target_receiver(connections_);

  cl::reset_computer_sessions(connections_);

  EXPECT_TRUE(connections_.sessions->lock()->empty());
  EXPECT_TRUE(connections_.inbound->lock()->empty());
  EXPECT_TRUE(connections_.relay->lock()->empty());
  {
    auto control = connections_.control->lock();
    EXPECT_FALSE(control->owner);
    EXPECT_TRUE(control->refused_until.empty());
  }
  EXPECT_TRUE(a_aborted->load());
  EXPECT_TRUE(b_aborted->load());
  // Sessions, then inbound computers (device token, then relayed), then routes, then the owner.
  EXPECT_EQ(released(), (std::vector<std::string>{"remote:A", "remote:B", "device-C", "remote:C",
                                                  "remote:D", "device-C"}));
  const auto signal = watcher.try_receive();
  ASSERT_EQ(signal.status, ReceiveStatus::message);
  EXPECT_EQ(*signal.message, std::nullopt) << "control came back to this computer";
  EXPECT_EQ(watcher.try_receive().status, ReceiveStatus::empty);
  EXPECT_TRUE(cl::computer_connection_states(connections_).empty());
}

TEST_F(LinkStateTest, ResetWithoutOwnerStillHandsControlBack) {
  build({});
  inbound("C");
  auto watcher = cl::take_control_target_receiver(connections_);
  cl::reset_computer_sessions(connections_);
  EXPECT_EQ(released(), (std::vector<std::string>{"device-C", "remote:C"}));
  const auto signal = watcher.try_receive();
  ASSERT_EQ(signal.status, ReceiveStatus::message);
  EXPECT_EQ(*signal.message, std::nullopt);
}

// ---- channels
// ------------------------------------------------------------------------------------

TEST_F(LinkStateTest, ControlTargetMessagesReachOnlyLaterSubscribers) {
  build({});
  cl::send_control_target(connections_, "lost");  // nobody subscribed yet
  auto first = cl::take_control_target_receiver(connections_);
  cl::send_control_target(connections_, "A");
  auto second = cl::take_control_target_receiver(connections_);
  cl::signal_local_control(connections_);

  const auto a = first.try_receive();
  ASSERT_EQ(a.status, ReceiveStatus::message);
  EXPECT_EQ(*a.message, "A");
  for (auto* watcher : {&first, &second}) {
    const auto home = watcher->try_receive();
    ASSERT_EQ(home.status, ReceiveStatus::message);
    EXPECT_EQ(*home.message, std::nullopt);
    EXPECT_EQ(watcher->try_receive().status, ReceiveStatus::empty);
  }
}

TEST_F(LinkStateTest, ControlTargetKeepsSixteenMessagesForASlowWatcher) {
  build({});
  auto watcher = cl::take_control_target_receiver(connections_);
  for (int i = 0; i < 17; ++i) cl::send_control_target(connections_, std::to_string(i));
  const auto lag = watcher.try_receive();
  ASSERT_EQ(lag.status, ReceiveStatus::lagged);
  EXPECT_EQ(lag.missed, 1u);
  const auto oldest = watcher.try_receive();
  ASSERT_EQ(oldest.status, ReceiveStatus::message);
  EXPECT_EQ(*oldest.message, "1");
}

TEST_F(LinkStateTest, SettingTheBroadcasterDropsThePreviousSender) {
  build({});
  auto first = tessarix::runtime::make_broadcast_channel<tessarix::records::ClientEvent>(4);
  auto first_receiver = first.subscribe();
  cl::set_computer_broadcaster(connections_, std::move(first));
  auto second = tessarix::runtime::make_broadcast_channel<tessarix::records::ClientEvent>(4);
  auto second_receiver = second.subscribe();
  cl::set_computer_broadcaster(connections_, std::move(second));

  EXPECT_EQ(first_receiver.try_receive().status, ReceiveStatus::closed);
  ASSERT_TRUE(*connections_.broadcaster->lock());
  (*connections_.broadcaster->lock())->send({.text = "{}", .summary = {}});
  EXPECT_EQ(second_receiver.try_receive().status, ReceiveStatus::message);
}

TEST(LinkOutgoingChannel, HoldsAtMostItsCapacityAndKeepsOrder) {
  auto [sender, receiver] = cl::make_link_outgoing_channel();
  for (std::size_t i = 0; i < cl::kLinkOutgoingCapacity; ++i) {
    ASSERT_TRUE(sender.try_send(std::to_string(i))) << i;
  }
  EXPECT_EQ(sender.try_send("one too many"), std::unexpected(cl::OutgoingRefusal::full));
  EXPECT_EQ(receiver.try_receive(), "0");
  EXPECT_TRUE(sender.try_send("room again"));
  EXPECT_EQ(receiver.discard_waiting(), cl::kLinkOutgoingCapacity);
  EXPECT_EQ(receiver.try_receive(), std::unexpected(cl::OutgoingEmpty::empty));
}

TEST(LinkOutgoingChannel, EachEndLearnsWhenTheOtherIsGone) {
  auto [sender, receiver] = cl::make_link_outgoing_channel(4);
  {
    const cl::LinkOutgoingSender copy = sender;
    ASSERT_TRUE(copy.try_send("from the copy"));
  }
  {
    const auto gone = std::move(sender);
    ASSERT_TRUE(gone.try_send("last"));
  }
  EXPECT_EQ(receiver.try_receive(), "from the copy");
  EXPECT_EQ(receiver.try_receive(), "last");
  EXPECT_EQ(receiver.try_receive(), std::unexpected(cl::OutgoingEmpty::closed));

  auto [other_sender, other_receiver] = cl::make_link_outgoing_channel(4);
  ASSERT_TRUE(other_sender.try_send("never read"));
  { const auto dropped = std::move(other_receiver); }
  EXPECT_TRUE(other_sender.is_closed());
  EXPECT_EQ(other_sender.try_send("after"), std::unexpected(cl::OutgoingRefusal::closed));
}

TEST(LinkOutgoingChannel, WakesTheReceiverOnceWhenATextArrivesOrTheSendersGo) {
  auto [sender, receiver] = cl::make_link_outgoing_channel(4);
  int wakes = 0;
  receiver.notify_when_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  ASSERT_TRUE(sender.try_send("a"));
  ASSERT_TRUE(sender.try_send("b"));
  EXPECT_EQ(wakes, 1) << "one arming, one wake";
  receiver.notify_when_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 2) << "texts already wait: woken at once";

  ASSERT_EQ(receiver.discard_waiting(), 2u);
  receiver.notify_when_ready([&] { ++wakes; });
  receiver.cancel_notify();
  ASSERT_TRUE(sender.try_send("c"));
  EXPECT_EQ(wakes, 2) << "a cancelled arming is not called";

  ASSERT_EQ(receiver.try_receive(), "c");
  receiver.notify_when_ready([&] { ++wakes; });
  { const auto gone = std::move(sender); }
  EXPECT_EQ(wakes, 3) << "the last sender's end wakes the receiver";
}

// ---- the connection-time probe
// -------------------------------------------------------------------

// Answers each attempt from a script, so no attempt takes real time.
class ScriptedConnector final : public tessarix::state::LinkConnector {
 public:
  explicit ScriptedConnector(std::vector<std::optional<std::chrono::nanoseconds>> script)
      : script_(std::move(script)) {}
  std::optional<std::chrono::nanoseconds> connect_once(const tessarix::state::Ipv4Address&,
                                                       std::uint16_t,
                                                       std::chrono::milliseconds) override {
    return script_.at(next_++);
  }

 private:
  std::vector<std::optional<std::chrono::nanoseconds>> script_;
  std::size_t next_ = 0;
};

TEST(ConnectLatencyProbe, WorstOfThreeWithAFailureCountingAsTheFullLimit) {
  using Attempt = std::optional<std::chrono::nanoseconds>;
  struct Case {
    std::vector<Attempt> attempts;
    std::optional<std::chrono::nanoseconds> expected;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, 5ms, 5ms}, 120ms},
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {{5ms, 7ms, 6ms}, 7ms},
      {{5ms, 5ms, std::nullopt}, 120ms},
  };
  for (const auto& c : cases) {
    ScriptedConnector connector(c.attempts);
    EXPECT_EQ(tessarix::state::probe_connect_latency(
                  connector, boost::asio::ip::make_address_v4("192.168.1.20"), 4177),
              c.expected);
  }
}

// ---- stops
// ---------------------------------------------------------------------------------------

TEST_F(LinkStateTest, BrokenLocksAndAMissingChannelStopTheProgram) {
  build({stored("A")});
  connections_.control_target->lock()->reset();
  EXPECT_EXIT(cl::take_control_target_receiver(connections_), testing::ExitedWithCode(1),
              "^computer fallback channel missing\n$");

  poison(*connections_.sessions);
  EXPECT_EXIT(cl::is_computer_reachable(connections_, "A"), testing::ExitedWithCode(1),
              "^computer sessions lock poisoned\n$");
  poison(*connections_.relay);
  EXPECT_EXIT(cl::collect_display_topologies(connections_), testing::ExitedWithCode(1),
              "^computer relay lock poisoned\n$");
  poison(*connections_.update);
  EXPECT_EXIT(cl::lock_computer_update(connections_), testing::ExitedWithCode(1),
              "^computer update lock poisoned\n$");
}

TEST(LinkStateStart, AWiringWithoutALinkTaskStarterStops) {
  EXPECT_EXIT(cl::new_computer_links_runtime(nullptr, nullptr, {}), testing::ExitedWithCode(1),
              "^computer link task starter missing\n$");
}

}  // namespace
}  // namespace link_state_test
