// The mesh's peers and routes: which advertised peers become routes and which route wins, what
// each neighbour hears when the peers are published, withdrawing routes with what they carried,
// delivering a message by whichever way a computer is reached, and the pointer route key.
#include "computer_link/relay_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer_link/computer_control.h"
#include "mesh_fixture.h"

namespace tessarix::computer_link::relay_routes_test {
namespace {

using mesh_testing::parse;
using mesh_testing::stored;
using mesh_testing::type_of;
using records::JsonObject;
using records::JsonValue;

std::string topology_json() {
  return records::to_compact_text(records::display_topology_to_value(mesh_testing::topology(2560)));
}

std::string element(const std::string& members) {
  return "{" + members + R"(,"topology":)" + topology_json() + "}";
}

std::string peers_of(const std::vector<std::string>& elements) {
  std::string text = R"({"type":"computer.peers","peers":[)";
  for (std::size_t i = 0; i < elements.size(); ++i) text += (i ? "," : "") + elements[i];
  return text + "]}";
}

std::vector<std::string> ids_in(const JsonValue& peers_message) {
  std::vector<std::string> ids;
  for (const auto& entry : *peers_message.get("peers")->as_array()) {
    ids.emplace_back(records::text_member_or_empty(entry, "id"));
  }
  return ids;
}

class RelayRoutesTest : public mesh_testing::MeshTest {
 protected:
  void SetUp() override {
    build({stored("s1"), stored("sc"), stored("su"), stored("sb")});
    session("s1", true);
    session("sc", true);
    session("su", false);
    inbound("in1");
  }
  RelayRoutes routes() { return *links_.relay->lock(); }
  void clear_sent() {
    for (const char* id : {"s1", "sc", "su"}) (void)sent_to_session(id);
    (void)take_published();
  }
};

TEST_F(RelayRoutesTest, AdvertisedPeersBecomeRoutesOnlyWhenEveryRuleHolds) {
  struct Case {
    const char* name;
    std::string element;
    std::optional<int> hops;  // of the route learned for "x", none when no route
    std::string route_id = "x";
    std::string route_name = "x";
  };
  const std::string long_name(121, 'n');
  const Case cases[] = {
      {"no hops, no name", element(R"("id":"x")"), 2},
      {"one hop", element(R"("id":"x","hops":1)"), 2},
      {"four hops", element(R"("id":"x","hops":4)"), 5},
      {"negative hops", element(R"("id":"x","hops":-3)"), 2},
      {"fractional hops", element(R"("id":"x","hops":1.5)"), 2},
      {"text hops", element(R"("id":"x","hops":"3")"), 2},
      {"zero hops", element(R"("id":"x","hops":0)"), std::nullopt},
      {"five hops", element(R"("id":"x","hops":5)"), std::nullopt},
      {"named", element(R"("id":"x","name":"Studio")"), 2, "x", "Studio"},
      {"empty name", element(R"("id":"x","name":"")"), std::nullopt},
      {"name of 120", element(R"("id":"x","name":")" + std::string(120, 'n') + "\""), 2, "x",
       std::string(120, 'n')},
      {"name of 121", element(R"("id":"x","name":")" + long_name + "\""), std::nullopt},
      {"long id as name", element(R"("id":")" + long_name + "\""), std::nullopt, long_name},
      {"id of 129", element(R"("id":")" + std::string(129, 'i') + R"(","name":"n")"), std::nullopt,
       std::string(129, 'i')},
      {"empty id", element(R"("id":"")"), std::nullopt, ""},
      {"this computer", element(R"("id":"this-desktop-0000")"), std::nullopt, "this-desktop-0000"},
      {"the sender", element(R"("id":"s1")"), std::nullopt, "s1"},
      {"inbound neighbour", element(R"("id":"in1")"), std::nullopt, "in1"},
      {"connected session", element(R"("id":"sc")"), std::nullopt, "sc"},
      {"unconnected session", element(R"("id":"su")"), 2, "su", "su"},
      {"no topology", R"({"id":"x"})", std::nullopt},
      {"unusable topology", R"({"id":"x","topology":{"width":10,"height":10,"monitors":[]}})",
       std::nullopt},
      {"unreadable topology", R"({"id":"x","topology":"wide"})", std::nullopt},
      {"not an object", R"("x")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each message replaces what the sender said before, so the table holds this case alone.
    handle_computer_peers(links_, "s1", parse(peers_of({c.element})));
    const auto table = routes();
    if (!c.hops) {
      EXPECT_TRUE(table.empty());
      continue;
    }
    ASSERT_EQ(table.size(), 1u);
    const auto& [id, learned] = *table.begin();
    EXPECT_EQ(id, c.route_id);
    EXPECT_EQ(learned.via, "s1");
    EXPECT_EQ(learned.name, c.route_name);
    EXPECT_EQ(learned.hops, *c.hops);
    EXPECT_EQ(learned.topology, mesh_testing::topology(2560));
  }
}

TEST_F(RelayRoutesTest, OnlyTheFirstFivePeersAreLookedAtAndALaterDuplicateReplaces) {
  std::vector<std::string> elements;
  for (int i = 1; i <= 7; ++i) elements.push_back(element(R"("id":"p)" + std::to_string(i) + "\""));
  handle_computer_peers(links_, "s1", parse(peers_of(elements)));
  std::vector<std::string> ids;
  for (const auto& [id, learned] : routes()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));

  handle_computer_peers(links_, "s1",
                        parse(peers_of({element(R"("id":"p1","hops":3)"),
                                        element(R"("id":"p1","hops":1,"name":"later")")})));
  ASSERT_EQ(routes().size(), 1u);
  EXPECT_EQ(routes().at("p1").hops, 2);
  EXPECT_EQ(routes().at("p1").name, "later");
}

TEST_F(RelayRoutesTest, TheShorterRouteWinsAndEqualHopsGoToTheNeighbourSortingFirst) {
  const auto offer = [&](const std::string& from, int hops) {
    handle_computer_peers(links_, from,
                          parse(peers_of({element(R"("id":"x","hops":)" + std::to_string(hops))})));
  };
  // Equal hops, in either order of arrival: "s1" sorts before "sc".
  offer("sc", 1);
  offer("s1", 1);
  EXPECT_EQ(routes().at("x").via, "s1");
  links_.relay->lock()->clear();
  offer("s1", 1);
  offer("sc", 1);
  EXPECT_EQ(routes().at("x").via, "s1");

  // A shorter route wins, whichever neighbour sorts first and whichever came first.
  links_.relay->lock()->clear();
  offer("s1", 2);
  offer("sc", 1);
  EXPECT_EQ(routes().at("x").via, "sc");
  EXPECT_EQ(routes().at("x").hops, 2);
  links_.relay->lock()->clear();
  offer("sc", 1);
  offer("s1", 2);
  EXPECT_EQ(routes().at("x").via, "sc");

  // The losing offer is not kept: when the winner withdraws, the computer is gone.
  handle_computer_peers(links_, "sc", parse(R"({"type":"computer.peers","peers":[]})"));
  EXPECT_FALSE(routes().contains("x"));
}

TEST_F(RelayRoutesTest, APeersMessageWithoutPeersWithdrawsEverythingThroughTheSender) {
  handle_computer_peers(links_, "s1",
                        parse(peers_of({element(R"("id":"x")"), element(R"("id":"y")")})));
  route("z", "in1");
  links_.control->lock()->owner = ControlOwner{.computer_id = "x", .held_input_key = "remote:x"};
  (void)released();
  clear_sent();

  handle_computer_peers(links_, "s1", parse(R"({"type":"computer.peers"})"));
  EXPECT_EQ(std::vector<std::string>{"z"}, [&] {
    std::vector<std::string> ids;
    for (const auto& [id, learned] : routes()) ids.push_back(id);
    return ids;
  }());
  // Each lost computer's held input, then the owner's (the same key, from its release).
  EXPECT_EQ(released(), (std::vector<std::string>{"remote:x", "remote:x", "remote:y"}));
  EXPECT_EQ(owner(), std::nullopt);
  EXPECT_EQ(of_type(sent_to_session("sc"), "computer.peers").size(), 1u);
  clear_sent();

  // The same message again changes nothing and publishes nothing.
  handle_computer_peers(links_, "s1", parse(R"({"type":"computer.peers"})"));
  EXPECT_TRUE(sent_to_session("sc").empty());
  EXPECT_TRUE(sent_to_session("s1").empty());
  EXPECT_TRUE(sent_to_inbound("in1").empty());
  EXPECT_TRUE(released().empty());
}

TEST_F(RelayRoutesTest, TheSamePeersTwicePublishesOnce) {
  const auto message = parse(peers_of({element(R"("id":"x","hops":2)")}));
  clear_sent();
  handle_computer_peers(links_, "s1", message);
  EXPECT_EQ(of_type(sent_to_session("sc"), "computer.peers").size(), 1u);
  EXPECT_EQ(of_type(sent_to_inbound("in1"), "computer.peers").size(), 1u);
  handle_computer_peers(links_, "s1", message);
  EXPECT_TRUE(sent_to_session("sc").empty());
  EXPECT_TRUE(sent_to_inbound("in1").empty());
}

TEST_F(RelayRoutesTest, ANeighbourNeverHearsOfItselfNorOfRoutesThroughIt) {
  session("sb", true, std::nullopt);  // connected, displays not reported yet
  route("r1", "s1");
  route("R9", "s1");
  route("r3", "in1", 3);
  route("r5", "in1", 5);  // never passed on
  route("sc", "in1");     // stale: sc is reached directly
  clear_sent();

  broadcast_computer_peers(links_);
  const auto to_s1 = of_type(sent_to_session("s1"), "computer.peers");
  ASSERT_EQ(to_s1.size(), 1u);
  EXPECT_EQ(ids_in(to_s1[0]), (std::vector<std::string>{"in1", "r3", "sc"}));
  const auto to_in1 = of_type(sent_to_inbound("in1"), "computer.peers");
  ASSERT_EQ(to_in1.size(), 1u);
  // Byte order: upper case before lower case.
  EXPECT_EQ(ids_in(to_in1[0]), (std::vector<std::string>{"R9", "r1", "s1", "sc"}));
  EXPECT_TRUE(sent_to_session("sb").empty());
  EXPECT_TRUE(sent_to_session("su").empty());

  const auto& entries = *to_in1[0].get("peers")->as_array();
  const JsonValue& s1 = entries[2];
  EXPECT_EQ(records::text_member_or_empty(s1, "name"), "Desk s1");  // the stored link's name
  EXPECT_EQ(*s1.get("hops")->as_u64(), 1u);
  EXPECT_EQ(records::read_display_topology(*s1.get("topology")).value(),
            mesh_testing::topology(1920));
  EXPECT_EQ(*entries[0].get("hops")->as_u64(), 2u);
  EXPECT_EQ(*ids_in(to_s1[0]).begin(), "in1");
  EXPECT_EQ(records::text_member_or_empty(to_s1[0].get("peers")->as_array()->at(0), "name"),
            "Inbound in1");
}

TEST_F(RelayRoutesTest, APeerRecipientNeedsReportedDisplaysAndAnUnbrokenDisplayLock) {
  session("sb", true, std::nullopt);
  auto sessions = links_.sessions->lock();
  EXPECT_EQ(clone_relay_target("sb", sessions->at("sb")), std::nullopt);
  const auto recipient = clone_relay_target("s1", sessions->at("s1"));
  ASSERT_TRUE(recipient);
  EXPECT_EQ(recipient->id, "s1");
  EXPECT_EQ(recipient->topology, mesh_testing::topology(1920));
  try {
    auto held = sessions->at("s1").topology->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(clone_relay_target("s1", sessions->at("s1")), std::nullopt);
}

TEST_F(RelayRoutesTest, PeerRecipientsAreTheConnectedSessionsThatReportedTheirDisplays) {
  session("sb", true, std::nullopt);  // connected, displays not reported yet
  const auto ids = [](const std::vector<PeerRecipient>& recipients) {
    std::vector<std::string> out;
    for (const auto& recipient : recipients) out.push_back(recipient.id);
    return out;
  };
  clear_sent();
  auto sessions = links_.sessions->lock();
  // su has displays but is not connected.
  const auto recipients = collect_peer_recipients(*sessions);
  EXPECT_EQ(ids(recipients), (std::vector<std::string>{"s1", "sc"}));
  EXPECT_EQ(recipients[0].topology, mesh_testing::topology(1920));
  ASSERT_TRUE(recipients[1].outgoing.try_send("probe"));
  EXPECT_EQ(task("sc").outgoing.try_receive().value(), "probe");

  try {
    auto held = sessions->at("s1").topology->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ids(collect_peer_recipients(*sessions)), std::vector<std::string>{"sc"});
}

TEST_F(RelayRoutesTest, AMessageGoesByWhicheverWayTheComputerIsReached) {
  route("su", "in1");  // su's session is down: the route through in1 carries it
  route("far", "sc");
  route("lost", "su");
  clear_sent();
  const JsonObject key{{"type", JsonValue("computer.key")}, {"keycode", JsonValue(65)}};

  EXPECT_TRUE(send_computer_input(links_, "in1", key));
  auto to_in1 = sent_to_inbound("in1");
  ASSERT_EQ(to_in1.size(), 1u);
  EXPECT_EQ(records::to_compact_text(to_in1[0]),
            R"({"keycode":65,"targetToken":"device-in1","type":"computer.key"})");

  EXPECT_TRUE(send_computer_input(links_, "sc", key));
  EXPECT_EQ(records::to_compact_text(sent_to_session("sc").at(0)),
            R"({"keycode":65,"type":"computer.key"})");

  EXPECT_TRUE(send_computer_input(links_, "su", key));
  EXPECT_TRUE(sent_to_session("su").empty());
  EXPECT_EQ(records::to_compact_text(sent_to_inbound("in1").at(0)),
            R"({"event":{"keycode":65,"type":"computer.key"},"targetId":"su",)"
            R"("targetToken":"device-in1","type":"computer.route"})");

  EXPECT_TRUE(send_computer_input(links_, "far", key));
  EXPECT_EQ(records::to_compact_text(sent_to_session("sc").at(0)),
            R"({"event":{"keycode":65,"type":"computer.key"},"targetId":"far",)"
            R"("type":"computer.route"})");

  EXPECT_FALSE(send_computer_input(links_, "lost", key));  // its neighbour is not connected
  EXPECT_FALSE(send_computer_input(links_, "nobody", key));
  EXPECT_TRUE(sent_to_session("su").empty());
}

TEST_F(RelayRoutesTest, AFullChannelOrAnUnheardBroadcastIsAFailedDelivery) {
  route("sc", "in1");  // a way round that a full session must not take
  clear_sent();
  auto outgoing = links_.sessions->lock()->at("sc").outgoing;
  while (outgoing.try_send("{}")) {
  }
  const JsonObject key{{"type", JsonValue("computer.key")}};
  EXPECT_FALSE(send_computer_input(links_, "sc", key));
  EXPECT_TRUE(sent_to_inbound("in1").empty());  // a full session does not fall back to a route

  set_computer_broadcaster(links_, runtime::make_broadcast_channel<records::ClientEvent>(4));
  EXPECT_FALSE(send_to_computer_session(links_, token_of("in1"), key));
  EXPECT_FALSE(send_computer_input(links_, "in1", key));
}

TEST(PointerRouteKeyTest, KeysPointerTextsAndComparesTheirRoutes) {
  const std::string pointer = R"({"type":"computer.pointer","computerId":"m1","x":0.5,"y":0})";
  EXPECT_EQ(pointer_route_key(pointer), (PointerRouteKey{std::nullopt, "m1", std::nullopt}));
  EXPECT_EQ(pointer_route_key(R"({"type":"computer.route","targetId":"t","targetToken":"k",)"
                              R"("event":{"type":"computer.pointer","computerId":"m2"}})"),
            (PointerRouteKey{"t", "m2", "k"}));
  // Escaped text still names the type.
  EXPECT_EQ(pointer_route_key(R"({"type":"computer\u002epointer","computerId":"m1"})"),
            (PointerRouteKey{std::nullopt, "m1", std::nullopt}));
  EXPECT_EQ(pointer_route_key(R"({"type":"computer.route","targetId":3,)"
                              R"("event":{"type":"computer.pointer"}})"),
            std::nullopt);
  EXPECT_FALSE(is_coalescible_pointer(R"({"type":"computer.key","computerId":"m1"})"));
  EXPECT_FALSE(is_coalescible_pointer("computer.pointer"));
  EXPECT_TRUE(is_coalescible_pointer(pointer));

  EXPECT_TRUE(same_pointer_route(pointer, R"({"type":"computer.pointer","computerId":"m1"})"));
  EXPECT_FALSE(same_pointer_route(
      pointer, R"({"type":"computer.pointer","computerId":"m1","targetToken":"k"})"));
  EXPECT_FALSE(same_pointer_route("not json", "not json"));
}

}  // namespace
}  // namespace tessarix::computer_link::relay_routes_test
