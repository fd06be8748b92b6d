// The end of one connection through its owner: which steps each stage of the session takes, their
// order (the controller let go before the first observer, the linked computer after the held
// input and before the trackpad mode), and that leaving by an exception or calling depart() twice
// runs them exactly once.
#include "server/websocket/connection_departure.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gamepad/gamepad_worker.h"
#include "server_state_fixture.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/device_connection.h"
#include "state/fast_lane_sessions.h"

namespace tessarix::server {
namespace {

const std::string kPhone(64, 'a');
const std::string kConnection = "connection-1";

enum class Stage { opening, snapshot_sent, serving };

// The computer link as the departure sees it: which connection's computer it let go of.
class RecordingLink : public state::ComputerEventRelay {
 public:
  explicit RecordingLink(std::vector<std::string>& steps) : steps_(steps) {}
  void attach_events(runtime::BroadcastSender<records::ClientEvent>) override {}
  std::expected<void, std::string> accept_linked_computer_hello(const state::LinkedComputerHello&,
                                                                const std::string&,
                                                                const std::string&) override {
    return {};
  }
  void drop_inbound_computer(const std::string& token, const std::string& connection_id) override {
    const bool trackpad = in_trackpad_mode && in_trackpad_mode(token);
    steps_.push_back("inbound computer " + token.substr(0, 2) + "/" + connection_id +
                     (trackpad ? " (trackpad mode on)" : ""));
  }

  std::function<bool(const std::string&)> in_trackpad_mode;

 private:
  std::vector<std::string>& steps_;
};

class ConnectionDepartureTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    pair_device(kPhone);
    const auto record = [this](std::string step) {
      return [this, step](const state::CompanionState& state, const std::string& token) {
        steps_.push_back(step + " " + token.substr(0, 2));
        // The first departure observer: by now the phone no longer drives the controller.
        if (step == "camera" && state.gamepad->active_token->lock()->has_value()) {
          steps_.push_back("controller still held");
        }
      };
    };
    wiring_->departure.camera_device_gone = record("camera");
    wiring_->departure.release_held_input = record("held input");
    wiring_->departure.release_remote_keys = record("remote keys");
    wiring_->departure.trackpad_client_mode_off = record("trackpad mode");
    (void)state::create_fast_lane_session(state(), kPhone, kConnection, 4179);
    // The trackpad mode ends after the linked computer has gone.
    link_->in_trackpad_mode = [this](const std::string& token) {
      return state().trackpad_clients->lock()->contains(token);
    };
    state::register_computer_event_relay(state(), link_);
  }

  std::unique_ptr<ConnectionDeparture> open_connection(Stage stage) {
    auto departure = std::make_unique<ConnectionDeparture>(
        state(), kPhone, kConnection, state::update_device_connection(state(), kPhone, false));
    if (stage != Stage::opening) departure->snapshot_sent();
    if (stage == Stage::serving) departure->serving();
    return departure;
  }

  bool is_connected() { return state().state->lock()->live_transports.contains(kPhone); }
  std::size_t fast_lane_sessions() { return state().fast_lane_sessions->lock()->size(); }

  std::vector<std::string> steps_;
  std::shared_ptr<RecordingLink> link_ = std::make_shared<RecordingLink>(steps_);
};

const std::vector<std::string> kServingSteps = {"camera aa", "held input aa", "remote keys aa",
                                                "inbound computer aa/connection-1"};

TEST_F(ConnectionDepartureTest, EachStageTakesItsOwnSteps) {
  struct Case {
    Stage stage;
    std::size_t sessions_left;
    std::vector<std::string> steps;
    std::string log;
  };
  const std::vector<Case> cases = {
      {Stage::opening, 1, {}, ""},
      {Stage::snapshot_sent, 0, {}, ""},
      {Stage::serving,
       0,
       {"camera aa", "held input aa", "remote keys aa",
        "inbound computer aa/connection-1 (trackpad mode on)"},
       "[quillmarsh] websocket disconnected\n"},
  };
  for (const auto& test_case : cases) {
    steps_.clear();
    if (fast_lane_sessions() == 0) {
      (void)state::create_fast_lane_session(state(), kPhone, kConnection, 4179);
    }
    // The phone drives the controller and the trackpad when its connection ends.
    ASSERT_TRUE(gamepad::wait_controller_ready(*state().gamepad, kPhone));
    state::enter_trackpad_mode(state(), kPhone);
    auto departure = open_connection(test_case.stage);
    ASSERT_TRUE(is_connected());
    ::testing::internal::CaptureStderr();
    departure.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), test_case.log);
    EXPECT_FALSE(is_connected()) << "the status is always the last step";
    EXPECT_EQ(state().trackpad_clients->lock()->contains(kPhone),
              test_case.stage != Stage::serving);
    EXPECT_EQ(fast_lane_sessions(), test_case.sessions_left);
    EXPECT_EQ(steps_, test_case.steps);
  }
}

TEST_F(ConnectionDepartureTest, AThrowingHandlerStillEndsTheConnectionOnce) {
  try {
    auto departure = open_connection(Stage::serving);
    throw std::runtime_error("handler broke");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(is_connected());
  EXPECT_EQ(steps_, kServingSteps);

  steps_.clear();
  auto departure = open_connection(Stage::serving);
  departure->depart();
  departure->depart();
  departure.reset();
  EXPECT_EQ(steps_, kServingSteps) << "depart() and the destructor run the steps once between them";
}

}  // namespace
}  // namespace tessarix::server
