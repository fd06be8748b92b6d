// The lists built from live tables: what each keeps, in which order, and what an element holds.
#include "records/record_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessarix::records {
namespace {

// ---- second screen
// --------------------------------------------------------------------------------

SecondScreenStatus status_at(std::int32_t x, std::int32_t y) {
  SecondScreenStatus status;
  status.is_active = true;
  status.origin_x = x;
  status.origin_y = y;
  return status;
}

TEST(SecondScreenLists, StatusesSortedByOriginThenKey) {
  SecondScreenSessions sessions{{"b", status_at(0, 0)},
                                {"a", status_at(0, 0)},
                                {"c", status_at(-1920, 5)},
                                {"d", status_at(0, -1)}};
  std::vector<std::string> keys;
  for (const auto& item : collect_display_session_statuses(sessions)) keys.push_back(item.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "d", "a", "b"}));
}

TEST(SecondScreenLists, SessionsToStopAreTheTablesOwnInTableOrderAndEmptyIt) {
  // Shared like the owner's sessions: what comes out is the very session, not a copy.
  std::unordered_map<std::string, std::shared_ptr<int>> table{{"a", std::make_shared<int>(1)},
                                                              {"b", std::make_shared<int>(2)}};
  std::vector<int*> in_table_order;
  for (const auto& [key, session] : table) in_table_order.push_back(session.get());

  const auto stopped = collect_sessions_to_stop(table);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[0].get(), in_table_order[0]);
  EXPECT_EQ(stopped[1].get(), in_table_order[1]);
  EXPECT_EQ(stopped[0].use_count(), 1);
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(collect_sessions_to_stop(table).empty());
}

// ---- computer link
// --------------------------------------------------------------------------------

std::vector<StoredComputerLink> stored_links() {
  return {{"a", "Office", "10.0.0.5", "fa", "token-a"},
          {"b", "Den", "10.0.0.6", "fb", "token-b"},
          {"ab", "Lab", "10.0.0.7", "fc", "token-c"}};
}

TEST(ComputerLinkLists, LinkedComputersLeaveTheTokenBehind) {
  EXPECT_EQ(collect_linked_computers(stored_links()),
            (std::vector<LinkedComputer>{{"a", "Office", "10.0.0.5", "fa"},
                                         {"b", "Den", "10.0.0.6", "fb"},
                                         {"ab", "Lab", "10.0.0.7", "fc"}}));
}

TEST(ComputerLinkLists, LinksExceptComparesWholeIds) {
  std::vector<std::string> ids;
  for (const auto& link : collect_links_except(stored_links(), "a")) ids.push_back(link.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "ab"}));
  EXPECT_EQ(collect_links_except(stored_links(), "A").size(), 3u);
}

TEST(ComputerLinkLists, NearbyComputersByNameWhateverTheResolveOrder) {
  const std::vector<std::string> services{"zeta", "", "Alpha", "alpha", "al", "alpha"};
  int found = 0;
  auto computers = collect_nearby_computers(services, [&](const std::string& name) {
    if (name.empty()) return std::optional<LinkedComputer>();  // no usable address
    return std::optional<LinkedComputer>(LinkedComputer{std::to_string(found++), name, "", ""});
  });
  std::vector<std::string> names, ids;
  for (const auto& c : computers) {
    names.push_back(c.name);
    ids.push_back(c.id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "al", "alpha", "alpha", "zeta"}));
  EXPECT_EQ(ids[2], "2") << "equal names keep their resolve order";
  EXPECT_EQ(ids[3], "4");
}

TEST(ComputerLinkLists, OccupiedAreasStartWithThisComputer) {
  const ComputerLayout layout{{ComputerPlacement{"a", "A", 1, 0, 1, 1, true},
                               ComputerPlacement{"b", "B", -0.5, 1, 0.5, 2, false}}};
  EXPECT_EQ(collect_occupied_areas(layout),
            (std::vector<AreaRect>{{0, 0, 1, 1}, {1, 0, 1, 1}, {-0.5, 1, 0.5, 2}}));
  EXPECT_EQ(collect_occupied_areas({}).size(), 1u);
}

DisplayTopology topology_of_width(double width) {
  return DisplayTopology{width, 1, {}, false};
}

RelayRoute route_via(std::string via, double width, std::uint8_t hops = 2) {
  return RelayRoute{std::move(via), "Routed", topology_of_width(width), hops};
}

InboundComputer inbound_of(std::string token, std::string connection, std::string name,
                           double width) {
  return InboundComputer{std::move(name), std::move(token), std::move(connection),
                         topology_of_width(width)};
}

TEST(ComputerLinkLists, RelayWalksInTableOrder) {
  const RelayRoutes relays{{"e", route_via("b", 5)},
                           {"d", route_via("a", 4)},
                           {"c", route_via("a", 3)},
                           {"ab", route_via("A", 6)}};
  EXPECT_EQ(collect_routes_via(relays, "a"), (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(collect_routes_via(relays, "").empty());
  EXPECT_EQ(collect_relay_destinations(relays), (std::vector<std::string>{"ab", "c", "d", "e"}));
  EXPECT_TRUE(collect_relay_destinations({}).empty());

  RelayRoutes after = relays;
  after.erase("c");
  after.erase("e");
  after.insert_or_assign("d", route_via("b", 9));  // rerouted, still announced
  after.emplace("f", route_via("b", 6));
  EXPECT_EQ(collect_unannounced_computers(relays, after), (std::vector<std::string>{"c", "e"}));
  EXPECT_TRUE(collect_unannounced_computers(relays, relays).empty());
}

TEST(ComputerLinkLists, AnEndedConnectionOwnsOnlyEntriesWithItsTokenAndConnection) {
  const InboundComputers inbound{{"a", inbound_of("tok", "c1", "A", 1)},
                                 {"b", inbound_of("tok", "c2", "B", 2)},
                                 {"c", inbound_of("tok", "c1", "C", 3)},
                                 {"g", inbound_of("other", "c1", "G", 7)}};
  EXPECT_EQ(collect_ended_connection_entries(inbound, "tok", "c1"),
            (std::vector<std::string>{"a", "c"}));
  // A reconnect's entry carries the newer connection, so the old connection's end leaves it.
  EXPECT_TRUE(collect_ended_connection_entries(inbound, "tok", "c3").empty());
  EXPECT_TRUE(collect_ended_connection_entries(inbound, "TOK", "c1").empty());
}

TEST(ComputerLinkLists, PeerEntriesCopyEveryInboundComputer) {
  const InboundComputers inbound{{"b", inbound_of("tok-b", "c1", "B", 2)},
                                 {"a", inbound_of("tok-a", "c1", "A", 1)}};
  const auto peers = collect_peer_entries(inbound);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].id, "a");
  EXPECT_EQ(peers[1].id, "b");
  EXPECT_EQ(peers[1].name, "B");
  EXPECT_EQ(peers[1].device_token, "tok-b");
  EXPECT_EQ(peers[1].topology, topology_of_width(2));
  EXPECT_TRUE(collect_peer_entries({}).empty());
}

TEST(ComputerLinkLists, DirectlyReachableAreInboundAndConnectedSessions) {
  const ComputerSessions sessions{{"a", {true, topology_of_width(10)}},
                                  {"s", {true, std::nullopt}},
                                  {"t", {false, topology_of_width(11)}},
                                  {"i", {false, std::nullopt}}};
  const InboundComputers inbound{{"i", inbound_of("tok", "c1", "I", 1)}};
  EXPECT_EQ(collect_directly_reachable(inbound, sessions), (ComputerIds{"a", "i", "s"}));
  EXPECT_TRUE(collect_directly_reachable({}, {{"t", {false, std::nullopt}}}).empty());
}

TEST(ComputerLinkLists, PeersForOneRecipient) {
  const std::vector<PeerEntry> prepared{{"r", std::nullopt, JsonValue("r")},
                                        {"x", std::string("r"), JsonValue("x")},
                                        {"y", std::nullopt, JsonValue("y")},
                                        {"z", std::string("y"), JsonValue("z")}};
  EXPECT_EQ(collect_peers_for_recipient(prepared, "r"),
            (std::vector<JsonValue>{JsonValue("y"), JsonValue("z")}));
  EXPECT_EQ(collect_peers_for_recipient(prepared, "q").size(), 4u);
  EXPECT_EQ(collect_peers_for_recipient(prepared, "R").size(), 4u);
}

TEST(ComputerLinkLists, ReachableTopologiesInboundOverSessionOverRelay) {
  const RelayRoutes relays{
      {"a", route_via("x", 1)}, {"b", route_via("x", 1)}, {"c", route_via("x", 1)}};
  const ComputerSessions sessions{{"a", {true, topology_of_width(2)}},
                                  {"b", {true, topology_of_width(2)}},
                                  {"c", {true, std::nullopt}},
                                  {"d", {true, std::nullopt}},
                                  {"e", {false, topology_of_width(2)}}};
  const InboundComputers inbound{{"a", inbound_of("t", "c1", "A", 3)}};
  EXPECT_EQ(
      collect_reachable_topologies(relays, sessions, inbound),
      (std::map<std::string, DisplayTopology>{
          {"a", topology_of_width(3)}, {"b", topology_of_width(2)}, {"c", topology_of_width(1)}}));
}

}  // namespace
}  // namespace tessarix::records
