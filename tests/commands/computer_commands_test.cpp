// The computer link's commands through dispatch_shell_command over the desktop's real link (its
// stores in the fixture's configuration folder, no stored links, so no link task starts): what
// each answers with nothing linked, the refusals that need no other computer, what a reset
// leaves in the files, and where a pairing with a scripted other computer places it. Pairing,
// linking, routes and unlinking with real computers are the integration test's
// (tests/integration/computer_link_test.py).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commands_fixture.h"
#include "computer_link/arrangement_store.h"
#include "computer_link/computer_link.h"
#include "records/json_writer.h"
#include "platform/standin/scripted_input_capture.h"
#include "test_files.h"

namespace tessarix::commands::computer_commands_test {
namespace {

class ComputerCommandsTest : public testing::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    start_link();
  }

  // The desktop's link over the configuration folder as it stands, as at a start of the program;
  // pairing goes over `network` when one is given.
  void start_link(computer_link::PairingNetwork network = {}) {
    computer_link::start_computer_link(
        commands().pairing,
        computer_link::ComputerLinkSetup{
            .protection = std::make_shared<platform::StandinDataProtection>(),
            .displays = nullptr,
            .injector = std::make_shared<platform::RecordingInputInjector>(),
            .executor = runtime_->io().get_executor(),
            .desktop_id = "this-desktop-0123456789",
            .display_name = "Office",
            .capture_source = std::make_shared<platform::ScriptedInputCapture>(),
            .pairing_network = std::move(network),
        });
  }

  std::string shown(const std::string& name, const std::string& arguments = "{}") {
    auto answer = call(name, arguments);
    if (!answer) return "unanswered";
    return *answer ? "ok " + **answer : "error " + answer->error();
  }

  std::filesystem::path config() const { return folder_.path() / "config"; }
};

TEST_F(ComputerCommandsTest, TheCaptureStartsAndStopsWithItsStatus) {
  constexpr std::string_view kOff =
      R"({"enabled":false,"activeComputerId":null,"inputReady":false,"starting":false,)"
      R"("backend":null,"error":null})";
  EXPECT_EQ(shown("computer_capture_status"), "ok " + std::string(kOff));
  EXPECT_EQ(shown("start_computer_capture"),
            R"(ok {"enabled":true,"activeComputerId":null,"inputReady":true,"starting":false,)"
            R"("backend":"scripted","error":null})");
  EXPECT_EQ(shown("start_computer_capture"), shown("computer_capture_status"))
      << "a second start answers the status of the running capture";
  EXPECT_EQ(shown("stop_computer_capture"), "ok " + std::string(kOff));
  EXPECT_EQ(shown("stop_computer_capture"), "ok " + std::string(kOff));
}

TEST_F(ComputerCommandsTest, WithNothingLinkedEachViewIsEmpty) {
  EXPECT_EQ(shown("computer_links"), "ok []");
  EXPECT_EQ(shown("computer_layout"), R"(ok {"computers":[]})");
  EXPECT_EQ(shown("computer_connection_status"), "ok {}");
  const std::string topologies = shown("computer_display_topologies");
  EXPECT_TRUE(topologies.starts_with(R"(ok {"local":{)")) << topologies;
  EXPECT_TRUE(topologies.ends_with(R"("peers":{}})")) << topologies;
}

TEST_F(ComputerCommandsTest, RefusalsThatNeedNoOtherComputer) {
  struct Case {
    const char* name;
    const char* arguments;
    const char* answer;
  };
  const Case cases[] = {
      {"pair_computer", R"({"address":"192.168.1.20","pin":"12345","securityCode":"ABCDEF012345"})",
       "error Enter the six-digit code shown on the other computer"},
      {"pair_computer",
       R"({"address":"studio.local","pin":"123456","securityCode":"ABCDEF012345"})",
       "error Enter the other computer's local IP address"},
      {"pair_computer", R"({"address":"192.168.1.20","pin":"123456","securityCode":"ABC"})",
       "error Enter the 12-character security code shown on the other computer"},
      {"unlink_computer", R"({"id":"c-1","localOnly":false})", "error Linked computer not found"},
      {"unlink_computer", R"({"id":"c-1","localOnly":true})", "error Linked computer not found"},
      {"save_computer_layout",
       R"({"next":{"computers":[{"id":"c-1","name":"Desk","x":1,"y":0,"width":1,"height":1,)"
       R"("enabled":true}]}})",
       "error The layout contains an unpaired computer"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.name, c.arguments), c.answer) << c.arguments;
  EXPECT_FALSE(std::filesystem::exists(config() / "computer-links.json"));
  // The local unlinking stores the arrangement without the computer before it finds no link:
  // the arrangement is what it was.
  EXPECT_EQ(shown("computer_layout"), R"(ok {"computers":[]})");
}

TEST_F(ComputerCommandsTest, AnEmptyArrangementIsSavedAndAResetWritesBothFilesEmpty) {
  EXPECT_EQ(shown("save_computer_layout", R"({"next":{"computers":[]}})"),
            R"(ok {"computers":[]})");
  EXPECT_EQ(shown("reset_computer_pairings"), "ok null");
  EXPECT_EQ(testing_support::contents_of(config() / "computer-layout.json"),
            "{\n  \"computers\": []\n}");
  EXPECT_EQ(shown("computer_links"), "ok []");
}

TEST_F(ComputerCommandsTest, ABrokenArrangementFileIsTheAnswerUntilAReset) {
  // The link is set up again over a damaged file, as at the next start.
  testing_support::put_file(config() / "computer-layout.json", "{");
  start_link();
  const std::string broken = shown("computer_layout");
  EXPECT_TRUE(broken.starts_with("error Saved computer layout cannot be read: ")) << broken;
  EXPECT_EQ(shown("pair_computer",
                  R"({"address":"192.168.1.20","pin":"123456","securityCode":"ABCDEF012345"})"),
            broken)
      << "pairing answers the arrangement's error before it asks anyone";
  EXPECT_EQ(shown("reset_computer_pairings"), "ok null");
  EXPECT_EQ(shown("computer_layout"), R"(ok {"computers":[]})");
}

}  // namespace
}  // namespace tessarix::commands::computer_commands_test

namespace tessarix::commands::computer_commands_test {
namespace {

using computer_link::HttpAnswer;
using computer_link::HttpResult;
using records::ComputerLayout;
using records::ComputerPlacement;
using records::JsonObject;
using records::JsonValue;

ComputerPlacement placement(std::string id, std::string name, double x) {
  return ComputerPlacement{.id = std::move(id), .name = std::move(name), .x = x, .y = 0,
                           .width = 1, .height = 1, .enabled = true};
}

// The other computer's answers, its confirmation given only once `during_confirmation` ran: what
// happens here while the pairing waits on the network.
computer_link::PairingNetwork scripted_peer(std::function<void()> during_confirmation) {
  const JsonObject offer{
      {"id", JsonValue(std::string("session-1"))},
      {"desktopId", JsonValue(std::string("studio-desktop-0123456789"))},
      {"desktopName", JsonValue(std::string("Studio"))},
      {"certificateSha256", JsonValue("3f9a0c11d2e4" + std::string(52, 'b'))},
      {"transportProtocolVersion", JsonValue(std::uint64_t{3})},
      {"computerControlVersion", JsonValue(std::uint64_t{1})},
      {"connectionAddresses", JsonValue(records::JsonArray{})},
  };
  const JsonObject confirmation{
      {"token", JsonValue(std::string(64, 'c'))},
      {"device", JsonValue(JsonObject{{"platform", JsonValue(std::string("computer"))}})},
  };
  return computer_link::PairingNetwork{
      .plain = [offer = records::to_compact_text(JsonValue(offer))](
                   computer_link::HttpRequest) -> boost::asio::awaitable<HttpResult> {
        co_return HttpAnswer{.status = 200, .headers = {}, .body = offer};
      },
      .pinned = [during_confirmation,
                 confirmation = records::to_compact_text(JsonValue(confirmation))](
                    const computer_link::PinnedHttpsClient&,
                    computer_link::HttpRequest) -> boost::asio::awaitable<HttpResult> {
        during_confirmation();
        co_return HttpAnswer{.status = 200, .headers = {}, .body = confirmation};
      },
      .fastest_address = [](state::LinkCandidates) { return std::optional<state::Ipv4Address>(); },
  };
}

TEST_F(ComputerCommandsTest, APairedComputerJoinsTheArrangementAsItStandsWhenThePairingEnds) {
  // While the pairing waits, a linked computer's shared arrangement brings the lab here.
  start_link(scripted_peer([this] {
    const auto link = computer_link::computer_link_of(commands().pairing);
    ASSERT_TRUE(link);
    ASSERT_TRUE(computer_link::store_computer_layout(
        *link->connections().layout,
        ComputerLayout{.computers = {placement("lab-desktop-0123456789", "Lab", 1)}}));
  }));
  const std::string paired = shown(
      "pair_computer", R"({"address":"127.0.0.77","pin":"123456","securityCode":"3F9A-0C11-D2E4"})");
  ASSERT_TRUE(paired.starts_with(R"(ok {"id":"studio-desktop-0123456789")")) << paired;
  const auto link = computer_link::computer_link_of(commands().pairing);
  const auto stored = computer_link::computer_layout_snapshot(*link->connections().layout);
  ASSERT_TRUE(stored) << stored.error();
  std::vector<std::pair<std::string, double>> places;
  for (const ComputerPlacement& p : stored->computers) places.emplace_back(p.id, p.x);
  EXPECT_EQ(places, (std::vector<std::pair<std::string, double>>{
                        {"lab-desktop-0123456789", 1.0}, {"studio-desktop-0123456789", -1.0}}))
      << "the lab keeps its place and the new computer goes beside it";
}

}  // namespace
}  // namespace tessarix::commands::computer_commands_test
