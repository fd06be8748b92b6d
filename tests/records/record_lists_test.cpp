// The lists built from live tables: what each keeps, in which order, and what an element holds.
#include "records/record_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tessarix::records {
namespace {

JsonValue value_of(std::string_view text) {
  return parse_json_value_bytes(text).value();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

// ---- command lines and remote input
// ---------------------------------------------------------------

TEST(ArgumentLists, ParameterLineOfAJsonList) {
  const JsonValue args = value_of(R"(["a b", 5, "c"])");
  const auto arguments = collect_argument_strings(&args);
  EXPECT_EQ(arguments, (std::vector<std::string>{"a b", "", "c"}));
  EXPECT_EQ(joined(collect_quoted_arguments(arguments)), R"("a b" "" c)");
  const JsonValue not_a_list = value_of(R"("a b")");
  EXPECT_TRUE(collect_argument_strings(&not_a_list).empty());
  EXPECT_TRUE(collect_argument_strings(nullptr).empty());
}

struct QuoteCase {
  std::string argument;
  std::string quoted;
};

class WindowsQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsQuoting, OneArgument) {
  EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    RecordLists, WindowsQuoting,
    ::testing::Values(QuoteCase{"plain", "plain"}, QuoteCase{"", R"("")"},
                      QuoteCase{R"(C:\dir\)", R"(C:\dir\)"},
                      QuoteCase{R"(C:\my dir\)", R"("C:\my dir\\")"},
                      QuoteCase{R"(say "hi")", R"("say \"hi\"")"},
                      QuoteCase{R"(a\"b)", R"("a\\\"b")"}, QuoteCase{R"(a\\b c)", R"("a\\b c")"},
                      QuoteCase{"tab\there", "\"tab\there\""},
                      QuoteCase{"ideographic\xE3\x80\x80space", "\"ideographic\xE3\x80\x80space\""},
                      QuoteCase{"no\xC2\xA0"
                                "break",
                                "\"no\xC2\xA0"
                                "break\""},
                      QuoteCase{"caf\xC3\xA9", "caf\xC3\xA9"}));

TEST(ArgumentLists, ApplicationArgumentLimits) {
  EXPECT_TRUE(application_arguments_are_valid(std::vector<std::string>(32, "a")));
  EXPECT_FALSE(application_arguments_are_valid(std::vector<std::string>(33, "a")));
  EXPECT_TRUE(application_arguments_are_valid(std::vector<std::string>{std::string(1024, 'x')}));
  EXPECT_FALSE(application_arguments_are_valid(std::vector<std::string>{std::string(1025, 'x')}));
  EXPECT_FALSE(application_arguments_are_valid(std::vector<std::string>{std::string("a\0b", 3)}));
}

TEST(RemoteInputLists, ModifiersKeepTextsOnly) {
  const JsonValue modifiers = value_of(R"(["shift", 1, null, "ctrl", ["alt"]])");
  EXPECT_EQ(collect_keyboard_modifiers(&modifiers), (std::vector<std::string>{"shift", "ctrl"}));
  EXPECT_TRUE(collect_keyboard_modifiers(nullptr).empty());
}

TEST(RemoteInputLists, PressedGamepadButtons) {
  using Names = std::vector<std::string_view>;
  EXPECT_EQ(collect_pressed_button_names(0x1001), (Names{"dpad_up", "a"}));
  EXPECT_EQ(collect_pressed_button_names(0x0000), Names{});
  EXPECT_EQ(collect_pressed_button_names(0x0800), Names{"reserved"});
  EXPECT_EQ(collect_pressed_button_names(0xFFFF),
            (Names{"dpad_up", "dpad_down", "dpad_left", "dpad_right", "start", "back", "left_stick",
                   "right_stick", "left_bumper", "right_bumper", "guide", "reserved", "a", "b", "x",
                   "y"}));
}

// ---- second screen
// --------------------------------------------------------------------------------

SecondScreenSession session_at(std::int32_t x, std::int32_t y, std::uint32_t logical_height = 100,
                               std::string mode = "extended", bool active = true) {
  SecondScreenSession s;
  s.status.is_active = active;
  s.status.origin_x = x;
  s.status.origin_y = y;
  s.status.logical_width = 50;
  s.status.logical_height = logical_height;
  s.status.display_mode = std::move(mode);
  return s;
}

TEST(SecondScreenLists, StatusesSortedByOriginThenKey) {
  SecondScreenSessions sessions{{"b", session_at(0, 0)},
                                {"a", session_at(0, 0)},
                                {"c", session_at(-1920, 5)},
                                {"d", session_at(0, -1)}};
  std::vector<std::string> keys;
  for (const auto& item : collect_display_session_statuses(sessions)) keys.push_back(item.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "d", "a", "b"}));
}

TEST(SecondScreenLists, SessionsToStopEmptyTheTable) {
  SecondScreenSessions sessions{{"a", session_at(0, 0)}, {"b", session_at(1, 1)}};
  EXPECT_EQ(collect_sessions_to_stop(sessions).size(), 2u);
  EXPECT_TRUE(sessions.empty());
}

TEST(SecondScreenLists, ExtendedSessionWithTheLowestEdge) {
  SecondScreenSessions sessions{{"mirror", session_at(0, 5000, 100, "mirror")},
                                {"inactive", session_at(0, 4000, 100, "extended", false)},
                                {"high", session_at(0, 0, 300)},
                                {"low", session_at(10, 200, 150)}};
  EXPECT_EQ(find_extended_display_session(sessions), (ExtendedDisplayAnchor{10, 200, 350, 50}));

  // The current origin, when it was read, stands before the status's.
  sessions["high"].current_origin = ScreenPoint{-7, 100};
  EXPECT_EQ(find_extended_display_session(sessions), (ExtendedDisplayAnchor{-7, 100, 400, 50}));

  EXPECT_FALSE(find_extended_display_session({}));
  EXPECT_FALSE(find_extended_display_session({{"m", session_at(0, 0, 100, "mirror")}}));
}

TEST(SecondScreenLists, LowerEdgeSaturatesAndTiesGoToGreaterYThenXThenLater) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  SecondScreenSessions edge{{"a", session_at(0, max - 10, 100)}};
  EXPECT_EQ(find_extended_display_session(edge)->lower_edge, max);

  // Same lower edge: the greater y wins, then the greater x.
  SecondScreenSessions ties{{"a", session_at(5, 100, 200)}, {"b", session_at(0, 200, 100)}};
  EXPECT_EQ(find_extended_display_session(ties)->y, 200);
  ties = {{"a", session_at(5, 200, 100)}, {"b", session_at(9, 200, 100)}};
  EXPECT_EQ(find_extended_display_session(ties)->x, 9);

  // A complete tie goes to the session the table yields later.
  SecondScreenSessions same{{"a", session_at(1, 2, 3)}, {"b", session_at(1, 2, 3)}};
  same["a"].status.logical_width = 11;
  same["b"].status.logical_width = 22;
  std::string later;
  for (const auto& [key, session] : same) later = key;
  EXPECT_EQ(find_extended_display_session(same)->logical_width, later == "a" ? 11u : 22u);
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

TEST(ComputerLinkLists, RelayAndInboundWalks) {
  const RelayTable relays{{"c", {"a", topology_of_width(3)}},
                          {"d", {"a", topology_of_width(4)}},
                          {"e", {"b", topology_of_width(5)}}};
  auto via_a = collect_routes_via(relays, "a");
  std::ranges::sort(via_a);
  EXPECT_EQ(via_a, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(collect_relay_destinations(relays).size(), 3u);

  RelayTable after = relays;
  after.erase("c");
  after.emplace("f", RelayRoute{"b", topology_of_width(6)});
  EXPECT_EQ(collect_unannounced_computers(relays, after), std::vector<std::string>{"c"});

  const InboundComputers inbound{{"a", {"tok", 1, "A", topology_of_width(1)}},
                                 {"b", {"tok", 2, "B", topology_of_width(2)}},
                                 {"g", {"other", 1, "G", topology_of_width(7)}}};
  EXPECT_EQ(collect_ended_connection_entries(inbound, "tok", 1), std::vector<std::string>{"a"});
  EXPECT_TRUE(collect_ended_connection_entries(inbound, "tok", 3).empty());

  auto peers = collect_peer_entries(inbound);
  ASSERT_EQ(peers.size(), 3u);
  const auto b = std::ranges::find(peers, std::string("b"), &PeerEntry::id);
  ASSERT_NE(b, peers.end());
  EXPECT_EQ(b->name, "B");
  EXPECT_EQ(b->device_token, "tok");
  EXPECT_EQ(b->topology.width, 2);
}

TEST(ComputerLinkLists, SessionWalks) {
  const ComputerSessions sessions{{"a", {true, topology_of_width(10)}},
                                  {"s", {true, std::nullopt}},
                                  {"t", {false, topology_of_width(11)}}};
  const InboundComputers inbound{{"i", {"tok", 1, "I", topology_of_width(1)}}};
  EXPECT_EQ(collect_directly_reachable(inbound, sessions),
            (std::unordered_set<std::string>{"a", "s", "i"}));

  const auto recipients = collect_peer_recipients(sessions);
  ASSERT_EQ(recipients.size(), 1u);
  EXPECT_EQ(recipients[0].computer_id, "a");
  EXPECT_EQ(recipients[0].topology.width, 10);
}

TEST(ComputerLinkLists, PeersForOneRecipient) {
  const std::vector<PreparedPeer> prepared{{"r", std::nullopt, JsonValue("r")},
                                           {"x", std::string("r"), JsonValue("x")},
                                           {"y", std::nullopt, JsonValue("y")},
                                           {"z", std::string("y"), JsonValue("z")}};
  EXPECT_EQ(collect_peers_for_recipient(prepared, "r"),
            (std::vector<JsonValue>{JsonValue("y"), JsonValue("z")}));
  EXPECT_EQ(collect_peers_for_recipient(prepared, "q").size(), 4u);
}

TEST(ComputerLinkLists, ReachableTopologiesInboundOverSessionOverRelay) {
  const RelayTable relays{{"a", {"x", topology_of_width(1)}},
                          {"b", {"x", topology_of_width(1)}},
                          {"c", {"x", topology_of_width(1)}}};
  const ComputerSessions sessions{{"a", {true, topology_of_width(2)}},
                                  {"b", {true, topology_of_width(2)}},
                                  {"d", {true, std::nullopt}},
                                  {"e", {false, topology_of_width(2)}}};
  const InboundComputers inbound{{"a", {"t", 1, "A", topology_of_width(3)}}};
  const auto topologies = collect_reachable_topologies(relays, sessions, inbound);
  EXPECT_EQ(topologies.size(), 3u);
  EXPECT_EQ(topologies.at("a").width, 3);
  EXPECT_EQ(topologies.at("b").width, 2);
  EXPECT_EQ(topologies.at("c").width, 1);
  EXPECT_FALSE(topologies.contains("d"));
  EXPECT_FALSE(topologies.contains("e"));
}

// ---- lyrics cache
// ---------------------------------------------------------------------------------

TEST(LyricsCacheCandidates, FolderByFolderInNameOrder) {
  const std::vector<std::filesystem::path> folders{"/one/lyrics", "/two/lyrics"};
  const std::vector<std::string> names{"b.lrc", "a.lrc"};
  EXPECT_EQ(collect_lyrics_cache_candidates(folders, names),
            (std::vector<std::filesystem::path>{"/one/lyrics/b.lrc", "/one/lyrics/a.lrc",
                                                "/two/lyrics/b.lrc", "/two/lyrics/a.lrc"}));
}

}  // namespace
}  // namespace tessarix::records
