// A linked computer's hello reaches the computer link only when everything it needs is there.
#include "server/websocket/computer_hello.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

class RecordingLink : public state::ComputerEventRelay {
 public:
  void attach_events(runtime::BroadcastSender<records::ClientEvent>) override {}
  std::expected<void, std::string> accept_linked_computer_hello(
      const state::LinkedComputerHello& hello, const std::string& token,
      const std::string& connection_id) override {
    hellos.push_back(hello);
    tokens.push_back(token + "/" + connection_id);
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  void drop_inbound_computer(const std::string& token, const std::string& connection_id) override {
    dropped.push_back(token + "/" + connection_id);
  }

  std::vector<state::LinkedComputerHello> hellos;
  std::vector<std::string> tokens;
  std::vector<std::string> dropped;
  std::optional<std::string> refusal;
};

constexpr std::string_view kTopology =
    R"({"width":1920,"height":1080,"monitors":[{"id":1,"kind":"external","primary":true,)"
    R"("x":0,"y":0,"width":1920,"height":1080,"pixelWidth":3840,"pixelHeight":2160}]})";

std::string hello(std::string_view extra = "") {
  return std::string(R"({"type":"client.hello","computerId":"c1","computerName":"Desk",)") +
         R"("topology":)" + std::string(kTopology) + std::string(extra) + "}";
}

class ComputerHelloTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    pair_device(kComputer, "computer");
    pair_device(kPhone, "android");
    state::register_computer_event_relay(state(), link_);
  }

  const std::string kComputer = std::string(64, 'c');
  const std::string kPhone = std::string(64, 'a');
  std::shared_ptr<RecordingLink> link_ = std::make_shared<RecordingLink>();
};

TEST_F(ComputerHelloTest, ACompleteHelloFromAComputerReachesTheLink) {
  check_computer_hello(
      state(), kComputer, "conn-1",
      hello(R"(,"layout":{"computers":[{"id":"c2","name":"Other","x":1,"y":0}]})"));
  ASSERT_EQ(link_->hellos.size(), 1u);
  const auto& got = link_->hellos[0];
  EXPECT_EQ(got.computer_id, "c1");
  EXPECT_EQ(got.computer_name, "Desk");
  EXPECT_EQ(got.topology.monitors.size(), 1u);
  ASSERT_TRUE(got.layout);
  EXPECT_EQ(got.layout->computers.at(0).name, "Other");
  EXPECT_EQ(link_->tokens, std::vector<std::string>{kComputer + "/conn-1"});

  // An unreadable layout counts as none.
  check_computer_hello(state(), kComputer, "conn-1", hello(R"(,"layout":7)"));
  ASSERT_EQ(link_->hellos.size(), 2u);
  EXPECT_FALSE(link_->hellos[1].layout);
}

TEST_F(ComputerHelloTest, EverythingElseIsLeftToTheDispatcher) {
  const struct {
    const char* name;
    std::string token;
    std::string text;
  } cases[] = {
      {"a phone's hello", kPhone, hello()},
      {"an unknown token", std::string(64, 'e'), hello()},
      {"another type", kComputer, R"({"type":"client.helloo","computerId":"c1"})"},
      {"not JSON", kComputer, "client.hello"},
      {"not an object", kComputer, R"(["client.hello"])"},
      {"no name", kComputer,
       R"({"type":"client.hello","computerId":"c1","topology":)" + std::string(kTopology) + "}"},
      {"a numeric id", kComputer,
       R"({"type":"client.hello","computerId":1,"computerName":"Desk","topology":)" +
           std::string(kTopology) + "}"},
      {"an unreadable topology", kComputer,
       R"({"type":"client.hello","computerId":"c1","computerName":"Desk","topology":{}})"},
  };
  for (const auto& c : cases) check_computer_hello(state(), c.token, "conn-1", c.text);
  EXPECT_TRUE(link_->hellos.empty());
}

TEST_F(ComputerHelloTest, ARefusalIsLoggedWithItsReason) {
  link_->refusal = "computer c1 is already linked";
  ::testing::internal::CaptureStderr();
  check_computer_hello(state(), kComputer, "conn-1", hello());
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "[tessarix] incoming computer link rejected: computer c1 is already linked\n");
}

TEST_F(ComputerHelloTest, TheEndOfASessionLetsItsComputerGo) {
  drop_inbound_computer(state(), kComputer, "conn-7");
  EXPECT_EQ(link_->dropped, std::vector<std::string>{kComputer + "/conn-7"});
  // Without a link (headless) nothing is there to tell.
  *state().computer_control->lock() = nullptr;
  drop_inbound_computer(state(), kComputer, "conn-8");
  check_computer_hello(state(), kComputer, "conn-8", hello());
  EXPECT_EQ(link_->dropped.size(), 1u);
  EXPECT_TRUE(link_->hellos.empty());
}

}  // namespace
}  // namespace tessarix::server
