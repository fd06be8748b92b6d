// Inbound linked computers: the hello's refusals and the five-computer count, fitting a new
// computer into the arrangement, displays that change or do not, and what the end of an inbound
// connection or an outgoing session undoes (a reconnect's old socket undoes nothing).
#include "computer_link/inbound_computers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer_link/arrangement_geometry.h"
#include "computer_link/arrangement_sharing.h"
#include "mesh_fixture.h"

namespace tessarix::computer_link::inbound_computers_test {
namespace {

using mesh_testing::placement;
using mesh_testing::stored;
using mesh_testing::topology;
using records::ComputerLayout;

LinkedComputerHello hello(const std::string& id, std::string connection = "connection-1",
                          records::DisplayTopology displays = topology(1920),
                          std::optional<ComputerLayout> layout = std::nullopt) {
  return LinkedComputerHello{.computer_id = id,
                             .computer_name = "Desk " + id,
                             .device_token = "device-" + id,
                             .connection_id = std::move(connection),
                             .topology = std::move(displays),
                             .layout = std::move(layout)};
}

class InboundComputersTest : public mesh_testing::MeshTest {
 protected:
  // A neighbour that hears the peers and the arrangement: session "s" is up with its displays.
  void with_listener(std::vector<records::StoredComputerLink> links = {stored("s")},
                     ComputerLayout layout = {}, records::DisplayTopology local = topology(1920)) {
    build(std::move(links), std::move(layout), local);
    session("s", true);
  }
  std::size_t heard(std::string_view type) { return of_type(sent_to_session("s"), type).size(); }
  ComputerLayout saved() { return computer_layout_snapshot(*layout_).value(); }
  ComputerLayout in_file() {
    return records::parse_computer_layout_file(
               testing_support::contents_of(folder_.path() / "computer-layout.json"))
        .value();
  }
};

TEST_F(InboundComputersTest, AHelloWithABadIdentityOrDisplaysIsRefused) {
  with_listener();
  auto own = hello(std::string(mesh_testing::kThisDesktop));
  auto long_id = hello(std::string(129, 'i'));
  auto empty_id = hello("");
  auto blank_name = hello("x");
  blank_name.computer_name = " \t ";
  auto long_name = hello("x");
  long_name.computer_name = std::string(121, 'n');
  auto no_monitors = hello("x");
  no_monitors.topology.monitors.clear();
  for (auto* refused : {&own, &long_id, &empty_id, &blank_name, &long_name, &no_monitors}) {
    EXPECT_EQ(accept_linked_computer_hello(links_, *refused).error(), kInvalidLinkedComputerHello)
        << refused->computer_id.substr(0, 20) << " / " << refused->computer_name.substr(0, 20);
  }
  EXPECT_TRUE(links_.inbound->lock()->empty());

  auto widest = hello(std::string(128, 'i'));
  widest.computer_name = std::string(120, 'n');
  EXPECT_TRUE(accept_linked_computer_hello(links_, widest));
}

TEST_F(InboundComputersTest, AtMostFiveComputersAreKnownButAKnownOneIsAlwaysAdmitted) {
  with_listener({stored("s"), stored("l2"), stored("l3"), stored("l4"), stored("l5")});
  EXPECT_EQ(accept_linked_computer_hello(links_, hello("sixth")).error(), kTooManyLinkedComputers);
  EXPECT_TRUE(accept_linked_computer_hello(links_, hello("l3")));

  with_listener({stored("s"), stored("l2"), stored("l3")});
  ASSERT_TRUE(accept_linked_computer_hello(links_, hello("i1")));
  ASSERT_TRUE(accept_linked_computer_hello(links_, hello("i2")));
  EXPECT_EQ(accept_linked_computer_hello(links_, hello("i3")).error(), kTooManyLinkedComputers);
  EXPECT_FALSE(links_.inbound->lock()->contains("i3"));
  EXPECT_TRUE(accept_linked_computer_hello(links_, hello("i2", "connection-2")));
  EXPECT_EQ(links_.inbound->lock()->at("i2").connection_id, "connection-2");
}

TEST_F(InboundComputersTest, ANewComputerIsPlacedAtItsSizeThenPeersAndArrangementGoOut) {
  struct Case {
    const char* name;
    records::DisplayTopology local;
    records::DisplayTopology displays;
    double width;
    double height;
  };
  const Case cases[] = {
      {"four times wider", topology(1920), topology(7680), 4, 1},
      {"half as tall", topology(1920), topology(1920, 540), 1, 0.5},
      {"twenty times wider", topology(1000), topology(20000), 1, 1},
      {"a twentieth as tall", topology(1920, 1080), topology(1920, 50), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_listener({stored("s")}, {}, c.local);
    (void)sent_to_session("s");
    ASSERT_TRUE(accept_linked_computer_hello(links_, hello("x", "connection-1", c.displays)));
    const auto placed = saved().computers.at(0);
    EXPECT_EQ(placed.id, "x");
    EXPECT_EQ(placed.name, "Desk x");
    EXPECT_TRUE(placed.enabled);
    EXPECT_EQ(placed.width, c.width);
    EXPECT_EQ(placed.height, c.height);
    EXPECT_TRUE(validate_computer_layout(saved()));
    EXPECT_EQ(in_file(), saved());

    const auto to_s = sent_to_session("s");
    ASSERT_EQ(of_type(to_s, "computer.peers").size(), 1u);
    const auto shared = of_type(to_s, "computer.layout");
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(records::read_computer_layout(*shared[0].get("layout")).value(), saved());
    EXPECT_EQ(of_type(sent_to_inbound("x"), "computer.layout").size(), 1u);
  }
}

TEST_F(InboundComputersTest, TheHellosOwnArrangementGivesTheNewComputersPlace) {
  with_listener();
  // The newcomer has this computer on its right, so it stands on this computer's left.
  const ComputerLayout theirs{{placement(std::string(mesh_testing::kThisDesktop), 1)}};
  ASSERT_TRUE(
      accept_linked_computer_hello(links_, hello("x", "connection-1", topology(1920), theirs)));
  EXPECT_EQ(saved().computers.at(0).x, -1);
  EXPECT_EQ(saved().computers.at(0).y, 0);

  // One that cannot be re-expressed here (it leaves this computer out) is ignored.
  const ComputerLayout without_us{{placement("elsewhere", 1)}};
  ASSERT_TRUE(
      accept_linked_computer_hello(links_, hello("y", "connection-1", topology(1920), without_us)));
  EXPECT_TRUE(find_placement("y", saved()));
}

TEST_F(InboundComputersTest, AComputerAlreadyPlacedKeepsItsPlaceAndIsStillAnnounced) {
  const ComputerLayout layout{{placement("x", 0, 1, false)}};
  with_listener({stored("s")}, layout);
  (void)sent_to_session("s");
  ASSERT_TRUE(accept_linked_computer_hello(links_, hello("x", "connection-1", topology(7680))));
  EXPECT_EQ(saved(), layout);
  const auto to_s = sent_to_session("s");
  EXPECT_EQ(of_type(to_s, "computer.peers").size(), 1u);
  EXPECT_EQ(of_type(to_s, "computer.layout").size(), 1u);
}

TEST_F(InboundComputersTest, WithoutRoomTheHelloFailsButTheComputerStaysANeighbour) {
  ComputerLayout full;
  for (int i = 1; i <= 5; ++i) full.computers.push_back(placement("p" + std::to_string(i), i));
  with_listener({stored("s")}, full);
  (void)sent_to_session("s");
  const auto refused = accept_linked_computer_hello(links_, hello("x"));
  EXPECT_EQ(refused.error(), kComputerLinkLimitReached);
  EXPECT_TRUE(links_.inbound->lock()->contains("x"));
  EXPECT_TRUE(is_computer_reachable(links_, "x"));
  EXPECT_EQ(saved(), full);
  EXPECT_TRUE(sent_to_session("s").empty());  // neither peers nor arrangement went out
}

TEST_F(InboundComputersTest, AReconnectsOldSocketEndingRemovesNothing) {
  with_listener();
  ASSERT_TRUE(accept_linked_computer_hello(links_, hello("x", "connection-1")));
  ASSERT_TRUE(accept_linked_computer_hello(links_, hello("x", "connection-2")));
  route("behind", "x");
  links_.control->lock()->owner = ControlOwner{.computer_id = "x", .held_input_key = "device-x"};
  (void)sent_to_session("s");
  (void)released();
  (void)control_targets();

  drop_inbound_computer(links_, "device-x", "connection-1");
  EXPECT_TRUE(is_computer_reachable(links_, "x"));
  EXPECT_TRUE(is_computer_reachable(links_, "behind"));
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(control_targets().empty());
  EXPECT_EQ(heard("computer.peers"), 1u);  // published all the same

  drop_inbound_computer(links_, "device-x", "connection-2");
  EXPECT_FALSE(is_computer_reachable(links_, "x"));
  EXPECT_FALSE(links_.relay->lock()->contains("behind"));
  EXPECT_EQ(owner(), std::nullopt);
  EXPECT_EQ(released(), (std::vector<std::string>{"remote:x", "device-x", "remote:behind"}));
  EXPECT_EQ(control_targets(), (std::vector<ControlTarget>{"x", "behind"}));
  EXPECT_EQ(heard("computer.peers"), 1u);
}

TEST_F(InboundComputersTest, APhonesSocketEndingRemovesNothingAndStillPublishes) {
  with_listener();
  inbound("x");
  (void)sent_to_session("s");
  drop_inbound_computer(links_, "phone-token", "connection-9");
  EXPECT_TRUE(links_.inbound->lock()->contains("x"));
  EXPECT_EQ(heard("computer.peers"), 1u);
  EXPECT_TRUE(released().empty());
}

TEST_F(InboundComputersTest, AnOutgoingSessionsEndUndoesOnlyWhatItHad) {
  with_listener({stored("s"), stored("never")});
  session("never", false);
  (void)sent_to_session("s");
  drop_linked_session(links_, "never", *task("never").connected);
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(control_targets().empty());
  EXPECT_TRUE(sent_to_session("s").empty());

  route("behind", "s");
  links_.control->lock()->owner = ControlOwner{.computer_id = "s", .held_input_key = "remote:s"};
  drop_linked_session(links_, "s", *task("s").connected);
  EXPECT_FALSE(task("s").connected->load());
  EXPECT_TRUE(links_.sessions->lock()->contains("s"));  // the session stays for the next attempt
  EXPECT_EQ(owner(), std::nullopt);
  EXPECT_EQ(released(), (std::vector<std::string>{"remote:s", "remote:s", "remote:behind"}));
  EXPECT_EQ(control_targets(), (std::vector<ControlTarget>{"s", "behind"}));

  // Down already, but a route through it was left: it goes and the peers are published.
  route("late", "never");
  inbound("listener");
  (void)take_published();
  drop_linked_session(links_, "never", *task("never").connected);
  EXPECT_EQ(control_targets(), (std::vector<ControlTarget>{"late"}));
  EXPECT_EQ(of_type(sent_to_inbound("listener"), "computer.peers").size(), 1u);
}

TEST_F(InboundComputersTest, OnlyChangedUsableDisplaysAreKeptAndPublished) {
  with_listener({stored("s"), stored("t")});
  session("t", true, std::nullopt);
  inbound("x");
  (void)sent_to_session("s");

  update_inbound_topology(links_, "device-x", topology(2560));
  EXPECT_EQ(links_.inbound->lock()->at("x").topology, topology(2560));
  EXPECT_EQ(heard("computer.peers"), 1u);
  update_inbound_topology(links_, "device-x", topology(2560));
  update_inbound_topology(links_, "device-nobody", topology(800));
  auto unusable = topology(800);
  unusable.width = 0;
  update_inbound_topology(links_, "device-x", unusable);
  EXPECT_EQ(links_.inbound->lock()->at("x").topology, topology(2560));
  EXPECT_EQ(heard("computer.peers"), 0u);

  update_session_topology(links_, "t", topology(1280));
  EXPECT_EQ(*task("t").topology->lock(), topology(1280));
  EXPECT_EQ(heard("computer.peers"), 1u);
  update_session_topology(links_, "t", topology(1280));
  update_session_topology(links_, "t", unusable);
  update_session_topology(links_, "nobody", topology(800));
  EXPECT_EQ(*task("t").topology->lock(), topology(1280));
  EXPECT_EQ(heard("computer.peers"), 0u);
}

}  // namespace
}  // namespace tessarix::computer_link::inbound_computers_test
