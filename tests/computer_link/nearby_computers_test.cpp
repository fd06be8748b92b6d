// Discovering nearby computers over the scripted service browser and a scripted connector: which
// announcements are taken, how one computer's announcements merge, the names, the order, the
// address each computer is listed under, the browse's window and its failures. The browse through
// a real Avahi daemon is the integration test's.
#include "computer_link/nearby_computers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/standin/scripted_service_browser.h"

namespace tessarix::computer_link::nearby_computers_test {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address_v4;
using platform::Ipv4Address;
using platform::ResolvedService;
using platform::ScriptedService;
using platform::ScriptedServiceBrowser;

constexpr std::string_view kOwnId = "own-desktop-id";
const std::string kFingerprint = "3f9a0c11d2e4" + std::string(52, 'b');

// Every attempt on an address answers from its script in turn; an address without a script, or
// whose script ran out, answers `otherwise`.
class ScriptedConnector final : public state::LinkConnector {
 public:
  using Attempt = std::optional<std::chrono::nanoseconds>;
  std::map<state::Ipv4Address, std::vector<Attempt>> script;
  Attempt otherwise = 10ms;

  struct Made {
    state::Ipv4Address address;
    std::uint16_t port = 0;
    std::chrono::milliseconds limit{0};
  };
  std::vector<Made> attempts;

  Attempt connect_once(const state::Ipv4Address& address, std::uint16_t port,
                       std::chrono::milliseconds limit) override {
    attempts.push_back({address, port, limit});
    auto& answers = script[address];
    if (answers.empty()) return otherwise;
    const Attempt answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }

  std::vector<std::string> probed_addresses() const {
    std::vector<std::string> out;
    for (const Made& made : attempts) {
      const std::string text = made.address.to_string();
      if (out.empty() || out.back() != text) out.push_back(text);
    }
    return out;
  }
};

// A plausible announcement of the computer "Desk PC" at 192.168.1.20.
ResolvedService announcement(std::string id = "desk-id",
                             std::string full_name = "Desk PC._quillmarsh._tcp.local.") {
  return ResolvedService{
      .full_name = std::move(full_name),
      .port = 4177,
      .txt = {{"id", std::move(id)}, {"version", "3"}, {"tls", "4180"}, {"fp", kFingerprint}},
      .addresses = {Ipv4Address::of(192, 168, 1, 20)},
  };
}

std::vector<ScriptedService> at_once(std::vector<ResolvedService> services) {
  std::vector<ScriptedService> scripted;
  for (auto& service : services) scripted.push_back({std::move(service), 0ms});
  return scripted;
}

class NearbyComputersTest : public ::testing::Test {
 protected:
  std::expected<std::vector<NearbyComputer>, std::string> discover(
      std::vector<ResolvedService> services) {
    browser_.set_services(at_once(std::move(services)));
    return discover_nearby_computers_body(browser_, kOwnId, connector_);
  }

  std::vector<NearbyComputer> found(std::vector<ResolvedService> services) {
    auto result = discover(std::move(services));
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(std::vector<NearbyComputer>{});
  }

  ScriptedServiceBrowser browser_;
  ScriptedConnector connector_;
};

TEST_F(NearbyComputersTest, OnlyCompleteAndPlausibleAnnouncementsOfOtherComputersAreTaken) {
  struct Case {
    std::string what;
    void (*change)(ResolvedService&);
    bool listed;
  };
  const std::vector<Case> cases = {
      {"as announced", [](ResolvedService&) {}, true},
      {"no id", [](ResolvedService& s) { s.txt.erase("id"); }, false},
      {"no fp", [](ResolvedService& s) { s.txt.erase("fp"); }, false},
      {"own id", [](ResolvedService& s) { s.txt["id"] = std::string(kOwnId); }, false},
      {"own id, other case", [](ResolvedService& s) { s.txt["id"] = "OWN-desktop-id"; }, true},
      {"empty id", [](ResolvedService& s) { s.txt["id"] = ""; }, false},
      {"128-byte id", [](ResolvedService& s) { s.txt["id"] = std::string(128, 'i'); }, true},
      {"129-byte id", [](ResolvedService& s) { s.txt["id"] = std::string(129, 'i'); }, false},
      {"id not UTF-8", [](ResolvedService& s) { s.txt["id"] = "desk\xff"; }, false},
      {"no version", [](ResolvedService& s) { s.txt.erase("version"); }, false},
      {"version 2", [](ResolvedService& s) { s.txt["version"] = "2"; }, false},
      {"version 03", [](ResolvedService& s) { s.txt["version"] = "03"; }, false},
      {"version 3.0", [](ResolvedService& s) { s.txt["version"] = "3.0"; }, false},
      {"version empty", [](ResolvedService& s) { s.txt["version"] = ""; }, false},
      {"no tls entry", [](ResolvedService& s) { s.txt.erase("tls"); }, true},
      {"63-digit fp", [](ResolvedService& s) { s.txt["fp"].pop_back(); }, false},
      {"65-digit fp", [](ResolvedService& s) { s.txt["fp"] += "b"; }, false},
      {"fp not hex", [](ResolvedService& s) { s.txt["fp"].back() = 'g'; }, false},
      {"port 4178", [](ResolvedService& s) { s.port = 4178; }, false},
      {"port 4180", [](ResolvedService& s) { s.port = 4180; }, false},
      {"link-local only",
       [](ResolvedService& s) { s.addresses = {Ipv4Address::of(169, 254, 3, 4)}; }, false},
      {"loopback only", [](ResolvedService& s) { s.addresses = {Ipv4Address::of(127, 0, 0, 1)}; },
       false},
      {"public only",
       [](ResolvedService& s) {
         s.addresses = {Ipv4Address::of(8, 8, 8, 8), Ipv4Address::of(172, 32, 0, 1)};
       },
       false},
      {"no address", [](ResolvedService& s) { s.addresses.clear(); }, false},
      {"10/8", [](ResolvedService& s) { s.addresses = {Ipv4Address::of(10, 1, 2, 3)}; }, true},
      {"172.16/12", [](ResolvedService& s) { s.addresses = {Ipv4Address::of(172, 31, 9, 9)}; },
       true},
  };
  for (const Case& c : cases) {
    ResolvedService service = announcement();
    c.change(service);
    const auto computers = found({service});
    EXPECT_EQ(computers.size(), c.listed ? 1u : 0u) << c.what;
  }
}

TEST_F(NearbyComputersTest, AComputerIsListedAsAnnouncedUnderItsPrivateAddress) {
  ResolvedService service = announcement();
  std::string upper = kFingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  service.txt["fp"] = upper;
  // Only the private address is probed; the public one is not offered.
  service.addresses = {Ipv4Address::of(8, 8, 4, 4), Ipv4Address::of(192, 168, 1, 20)};
  EXPECT_EQ(found({service}),
            (std::vector<NearbyComputer>{{"desk-id", "Desk PC", "192.168.1.20", upper}}));
  EXPECT_EQ(connector_.probed_addresses(), std::vector<std::string>{"192.168.1.20"});
  ASSERT_EQ(connector_.attempts.size(), 3u);
  for (const auto& made : connector_.attempts) {
    EXPECT_EQ(made.port, 4177);
    EXPECT_EQ(made.limit, 120ms);
  }
}

TEST_F(NearbyComputersTest, TheNameIsTheTrimmedInstancePartCutTo120Characters) {
  std::string accented;
  for (int k = 0; k < 200; ++k) accented += "\xc3\xa9";  // é
  struct Case {
    std::string full_name;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"Desk PC._quillmarsh._tcp.local.", "Desk PC"},
      {" \tDesk PC  ._quillmarsh._tcp.local.", "Desk PC"},
      {"Desk.PC._quillmarsh._tcp.local.", "Desk.PC"},
      {"A._quillmarsh.B._quillmarsh._tcp.local.", "A"},
      {"   ._quillmarsh._tcp.local.", ""},
      {"._quillmarsh._tcp.local.", ""},
      {"  Plain name  ", "Plain name"},
      {std::string(200, 'n') + "._quillmarsh._tcp.local.", std::string(120, 'n')},
      {accented + "._quillmarsh._tcp.local.", accented.substr(0, 240)},
  };
  for (const Case& c : cases) {
    const auto computers = found({announcement("desk-id", c.full_name)});
    ASSERT_EQ(computers.size(), 1u) << c.full_name;
    EXPECT_EQ(computers[0].name, c.name) << c.full_name;
  }
  // A name that is not UTF-8 cannot be shown: the announcement is dropped.
  EXPECT_TRUE(found({announcement("desk-id", "Desk \xc3._quillmarsh._tcp.local.")}).empty());
}

TEST_F(NearbyComputersTest, AnnouncementsOfOneIdentifierMergeUnderTheFirstNameAndFingerprint) {
  std::string upper = kFingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ResolvedService first = announcement("desk-id", "Desk PC._quillmarsh._tcp.local.");
  first.txt["fp"] = upper;
  first.addresses = {Ipv4Address::of(192, 168, 1, 20)};
  // The same fingerprint in lower case, under another name: adds its address only.
  ResolvedService second = announcement("desk-id", "Renamed._quillmarsh._tcp.local.");
  second.addresses = {Ipv4Address::of(10, 0, 0, 5), Ipv4Address::of(192, 168, 1, 20)};
  // Another fingerprint claims the identifier: adds nothing.
  ResolvedService impostor = announcement("desk-id", "Impostor._quillmarsh._tcp.local.");
  impostor.txt["fp"] = std::string(64, 'e');
  impostor.addresses = {Ipv4Address::of(10, 9, 9, 9)};
  // A dropped announcement of the identifier does not claim it first.
  ResolvedService dropped = announcement("desk-id", "Old._quillmarsh._tcp.local.");
  dropped.txt["version"] = "2";
  dropped.txt["fp"] = std::string(64, 'd');

  connector_.script[make_address_v4("10.0.0.5")] = {5ms, 5ms, 5ms};
  connector_.script[make_address_v4("192.168.1.20")] = {40ms, 40ms, 40ms};
  EXPECT_EQ(found({dropped, first, impostor, second}),
            (std::vector<NearbyComputer>{{"desk-id", "Desk PC", "10.0.0.5", upper}}));
  EXPECT_EQ(connector_.probed_addresses(), (std::vector<std::string>{"10.0.0.5", "192.168.1.20"}));
}

TEST_F(NearbyComputersTest, ComputersAreSortedByNameByteByByte) {
  const auto computers = found({announcement("id-1", "beta._quillmarsh._tcp.local."),
                                announcement("id-2", "alpha._quillmarsh._tcp.local."),
                                announcement("id-3", "Alpha._quillmarsh._tcp.local."),
                                announcement("id-4", "._quillmarsh._tcp.local."),
                                announcement("id-5", "alpha2._quillmarsh._tcp.local.")});
  std::vector<std::string> names;
  for (const auto& computer : computers) names.push_back(computer.name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "Alpha", "alpha", "alpha2", "beta"}));
}

TEST_F(NearbyComputersTest, AComputerNoAddressOfWhichAnswersIsLeftOut) {
  ResolvedService silent = announcement("silent-id", "Silent._quillmarsh._tcp.local.");
  silent.addresses = {Ipv4Address::of(10, 0, 0, 7), Ipv4Address::of(10, 0, 0, 8)};
  connector_.script[make_address_v4("10.0.0.7")] = {std::nullopt, std::nullopt, std::nullopt};
  connector_.script[make_address_v4("10.0.0.8")] = {std::nullopt, std::nullopt, std::nullopt};
  const auto computers = found({silent, announcement()});
  ASSERT_EQ(computers.size(), 1u);
  EXPECT_EQ(computers[0].id, "desk-id");
}

TEST(NearbyComputerFromService, TheAddressWithTheShortestWorstAttemptThenTheLowestIsChosen) {
  using Attempts = std::vector<ScriptedConnector::Attempt>;
  struct Case {
    std::string what;
    std::map<std::string, Attempts> attempts;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"one failed attempt counts as the full 120 ms",
       {{"192.168.1.20", {40ms, 40ms, 40ms}}, {"10.0.0.5", {std::nullopt, 5ms, 5ms}}},
       "192.168.1.20"},
      {"the worst attempt decides",
       {{"192.168.1.20", {40ms, 40ms, 40ms}}, {"10.0.0.5", {1ms, 1ms, 50ms}}},
       "192.168.1.20"},
      {"equal results: the numerically lower address",
       {{"10.0.0.10", {7ms, 7ms, 7ms}}, {"10.0.0.2", {7ms, 7ms, 7ms}}},
       "10.0.0.2"},
      {"an address that answered nothing comes last",
       {{"10.0.0.2", {std::nullopt, std::nullopt, std::nullopt}}, {"10.0.0.9", {120ms, 1ms, 1ms}}},
       "10.0.0.9"},
      {"none answered",
       {{"10.0.0.2", {std::nullopt, std::nullopt, std::nullopt}},
        {"10.0.0.3", {std::nullopt, std::nullopt, std::nullopt}}},
       std::nullopt},
      {"no address", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedConnector connector;
    NearbyCandidate candidate{.name = "Desk PC", .fingerprint = kFingerprint, .addresses = {}};
    for (const auto& [address, attempts] : c.attempts) {
      candidate.addresses.insert(make_address_v4(address));
      connector.script[make_address_v4(address)] = attempts;
    }
    const auto computer = nearby_computer_from_service("desk-id", candidate, connector);
    if (!c.chosen) {
      EXPECT_EQ(computer, std::nullopt) << c.what;
      continue;
    }
    EXPECT_EQ(computer, (NearbyComputer{"desk-id", "Desk PC", *c.chosen, kFingerprint})) << c.what;
    // Every address is measured, one after the other, three attempts each.
    EXPECT_EQ(connector.attempts.size(), 3 * c.attempts.size()) << c.what;
  }
}

TEST_F(NearbyComputersTest, TheBrowseIsForTheProgramsServiceDuringTheWindow) {
  browser_.set_services({{announcement("early-id", "Early._quillmarsh._tcp.local."), 2999ms},
                         {announcement("late-id", "Late._quillmarsh._tcp.local."), 3000ms}});
  const auto computers = discover_nearby_computers_body(browser_, kOwnId, connector_);
  ASSERT_TRUE(computers.has_value()) << computers.error();
  ASSERT_EQ(computers->size(), 1u);
  EXPECT_EQ((*computers)[0].id, "early-id");
  EXPECT_EQ(browser_.take_browses(),
            (std::vector<platform::BrowseRequest>{{"_quillmarsh._tcp.local.", 3000ms}}));

  // Tests may shorten the window.
  const auto shortened = discover_nearby_computers_body(browser_, kOwnId, connector_, 50ms);
  ASSERT_TRUE(shortened.has_value());
  EXPECT_TRUE(shortened->empty());
  EXPECT_EQ(browser_.take_browses(),
            (std::vector<platform::BrowseRequest>{{"_quillmarsh._tcp.local.", 50ms}}));

  // Every discovery browses anew: nothing is kept from the last one.
  browser_.set_services({});
  const auto quiet = discover_nearby_computers_body(browser_, kOwnId, connector_);
  ASSERT_TRUE(quiet.has_value()) << "no announcement is an empty list, not an error";
  EXPECT_TRUE(quiet->empty());
}

TEST_F(NearbyComputersTest, TheBrowsersFailuresAreTheCommandsError) {
  browser_.set_services(at_once({announcement()}));
  browser_.fail_creation_with("Daemon not running");
  EXPECT_EQ(discover_nearby_computers_body(browser_, kOwnId, connector_),
            std::unexpected(std::string("Daemon not running")));
  browser_.fail_creation_with(std::nullopt);
  browser_.fail_browse_with("Bad state");
  EXPECT_EQ(discover_nearby_computers_body(browser_, kOwnId, connector_),
            std::unexpected(std::string("Bad state")));
  EXPECT_TRUE(connector_.attempts.empty());
}

TEST_F(NearbyComputersTest, AFloodOfAnnouncementsIsFollowedOnlySoFar) {
  std::vector<ResolvedService> flood;
  for (int k = 0; k < 40; ++k) {
    flood.push_back(announcement("id-" + std::to_string(100 + k),
                                 "PC " + std::to_string(100 + k) + "._quillmarsh._tcp.local."));
  }
  ResolvedService many = announcement("id-100");
  for (std::uint8_t k = 1; k <= 12; ++k) many.addresses.push_back(Ipv4Address::of(10, 0, 1, k));
  flood.push_back(many);
  const auto computers = found(flood);
  ASSERT_EQ(computers.size(), kMaxNearbyComputers);
  EXPECT_EQ(computers.front().id, "id-100");
  EXPECT_EQ(computers.back().id, "id-" + std::to_string(100 + kMaxNearbyComputers - 1));
  EXPECT_EQ(connector_.attempts.size(),
            3 * (kMaxNearbyComputers - 1 + kMaxNearbyAddressesPerComputer));
}

}  // namespace
}  // namespace tessarix::computer_link::nearby_computers_test
