// The trackpad's client messages through the dispatcher, the POST batch check, the queueing
// intake and the departure step, over a state whose trackpad commands are collected.
#include "server/lanes/trackpad_messages.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>

#include "platform/standin/standin_data_protection.h"
#include "records/device_records.h"
#include "records/json_reader.h"
#include "runtime/clock.h"
#include "dispatch/dispatcher.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/departure_hooks.h"
#include "state/wiring.h"
#include "state/workers.h"
#include "test_files.h"

namespace tessarix::server {
namespace {

const std::string kPhone(64, 'a');

class TrackpadMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    auto [sender, receiver] = runtime::make_channel<state::TrackpadCommand>();
    commands_ =
        std::make_unique<runtime::ChannelReceiver<state::TrackpadCommand>>(std::move(receiver));
    auto messages = std::make_shared<MessageTable>();
    add_trackpad_message_handlers(*messages);
    wiring_->messages = std::move(messages);
    wiring_->departure.trackpad_client_mode_off = end_trackpad_mode_of;
    state::CompanionStateOptions options;
    options.wiring = wiring_;
    options.clock = clock_;
    options.data_protection = std::make_shared<platform::StandinDataProtection>();
    options.trackpad_handler = [sender](state::TrackpadCommand&& command) {
      (void)sender.send(std::move(command));
    };
    auto started = state::try_new_companion_state(std::move(options));
    ASSERT_TRUE(started) << started.error();
    state_ = std::make_unique<state::CompanionState>(std::move(started->state));
    state_->state->lock()->registry[kPhone] =
        records::Device{.id = "phone",
                        .name = "Phone",
                        .platform = "android",
                        .paired_at = "2024-01-01T00:00:00.000Z",
                        .last_seen_at = std::nullopt,
                        .is_connected = std::nullopt,
                        .connection_type = std::nullopt};
  }

  void dispatch(const std::string& text, bool is_usb = false) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_client_message(*state_, kPhone, text, is_usb),
                                      boost::asio::use_future);
    io.run();
    done.get();
  }

  // The next command the worker was given; none within a second.
  std::optional<state::TrackpadCommand> next_command() {
    auto got = commands_->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    if (!got) return std::nullopt;
    return std::move(*got);
  }

  bool activity_noted() { return state_->trackpad_activity->lock()->has_value(); }

  testing_support::TempFolder folder_{"trackpad-messages"};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::unique_ptr<runtime::ChannelReceiver<state::TrackpadCommand>> commands_;
  std::shared_ptr<state::Wiring> wiring_ = std::make_shared<state::Wiring>();
  std::unique_ptr<state::CompanionState> state_;
};

TEST(TrackpadBatchCheck, AdmitsOnlyWellFormedEventsAndModes) {
  const struct {
    const char* message;
    bool valid;
  } cases[] = {
      {R"({"type":"trackpad.event","event":"move","dx":1,"dy":2,"dt":0})", false},
      {R"({"type":"trackpad.event","event":"move","dx":1,"dy":2,"dt":0.25})", true},
      {R"({"type":"trackpad.event","event":"move","dx":1,"dy":2,"dt":0.26})", false},
      {R"({"type":"trackpad.event","event":"move","dx":10001,"dy":2})", false},
      {R"({"type":"trackpad.event","event":"move","dx":-10000,"dy":2.5})", true},
      {R"({"type":"trackpad.event","event":"move","dx":1})", false},
      {R"({"type":"trackpad.event","event":"move","dx":"1","dy":2})", false},
      {R"({"type":"trackpad.event","event":"move","dx":1,"dy":2,"seq":-1})", false},
      {R"({"type":"trackpad.event","event":"move","dx":1,"dy":2,"seq":1.5})", false},
      {R"({"type":"trackpad.event","event":"move","dx":1,"dy":2,"seq":7})", true},
      {R"({"type":"trackpad.event","event":"scroll","dx":0,"dy":5,"natural":true})", true},
      {R"({"type":"trackpad.event","event":"scroll","dx":0,"dy":5,"natural":1})", false},
      {R"({"type":"trackpad.event","event":"contact","active":true,"fingers":6,"dx":0,"dy":0})",
       false},
      {R"({"type":"trackpad.event","event":"contact","active":true,"fingers":5,"dx":0,"dy":0})",
       true},
      {R"({"type":"trackpad.event","event":"contact","active":true,"dx":0,"dy":0})", false},
      {R"({"type":"trackpad.event","event":"click","button":"middle"})", false},
      {R"({"type":"trackpad.event","event":"click","button":"right"})", true},
      {R"({"type":"trackpad.event","event":"button","button":"left","active":false})", true},
      {R"({"type":"trackpad.event","event":"button","button":"left"})", false},
      {R"({"type":"trackpad.event","event":"system_gesture","gesture":"space_left"})", true},
      {R"({"type":"trackpad.event","event":"system_gesture","gesture":"space_up"})", false},
      {R"({"type":"trackpad.event","event":"reset"})", false},
      {R"({"type":"trackpad.mode","active":false})", true},
      {R"({"type":"trackpad.mode","active":"true"})", false},
      {R"({"type":"keyboard.event"})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) {
    auto value = records::parse_json_value_text(c.message);
    ASSERT_TRUE(value) << c.message;
    EXPECT_EQ(is_valid_trackpad_message(*value), c.valid) << c.message;
  }
}

TEST_F(TrackpadMessagesTest, AnEventNotesActivityAndReachesTheWorkerWithItsSender) {
  dispatch(R"({"type":"trackpad.event","event":"move","dx":3,"dy":-1,"seq":4})");
  EXPECT_TRUE(state::read_trackpad_activity(*state_));
  auto command = next_command();
  ASSERT_TRUE(command);
  const auto& queued = std::get<state::TrackpadEventCommand>(*command);
  EXPECT_EQ(queued.token, kPhone);
  EXPECT_EQ(std::get<trackpad::Move>(queued.event), (trackpad::Move{.dx = 3, .dy = -1, .seq = 4}));
  clock_->advance(std::chrono::seconds(3));
  EXPECT_FALSE(state::read_trackpad_activity(*state_));
}

TEST_F(TrackpadMessagesTest, AnUnreadableEventIsLoggedButStillCountsAsActivity) {
  ::testing::internal::CaptureStderr();
  dispatch(R"({"type":"trackpad.event","event":"move","dx":1})");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(activity_noted());
  EXPECT_NE(log.find("[quillmarsh] trackpad.event failed: invalid trackpad event: "),
            std::string::npos);
  EXPECT_NE(log.find("dy"), std::string::npos);
  EXPECT_FALSE(commands_->try_receive());
}

TEST_F(TrackpadMessagesTest, OnlyTheValueTrueEntersTrackpadMode) {
  dispatch(R"({"type":"trackpad.mode","active":true})");
  EXPECT_TRUE(state_->trackpad_clients->lock()->contains(kPhone));
  auto events = state_->events.subscribe();
  dispatch(R"({"type":"trackpad.mode","active":"true"})");
  EXPECT_FALSE(state_->trackpad_clients->lock()->contains(kPhone));
  EXPECT_FALSE(activity_noted());  // the last trackpad client left
  auto command = next_command();
  ASSERT_TRUE(command);
  EXPECT_EQ(std::get<state::EndTrackpadClient>(*command).token, kPhone);
  auto snapshot = events.try_receive();
  ASSERT_TRUE(snapshot.message);
  EXPECT_NE(snapshot.message->text.find("state.snapshot"), std::string::npos);
}

TEST_F(TrackpadMessagesTest, TouchInputOverTheNetworkIsIgnoredWithoutATrace) {
  auto events = state_->events.subscribe();
  dispatch(R"({"type":"touch.input","touchType":"down","touches":[{"x":0.5,"y":0.5}]})");
  EXPECT_FALSE(events.try_receive().message);
  EXPECT_FALSE(commands_->try_receive());
  EXPECT_FALSE(activity_noted());
}

TEST_F(TrackpadMessagesTest, TheIntakeQueuesBatchEvents) {
  auto intake = make_trackpad_intake();
  auto event = records::parse_json_value_text(
      R"({"type":"trackpad.event","event":"click","button":"left"})");
  ASSERT_TRUE(intake->is_valid_message(*event));
  ASSERT_TRUE(intake->enqueue(*state_, kPhone, *event));
  auto command = next_command();
  ASSERT_TRUE(command);
  EXPECT_TRUE(std::holds_alternative<trackpad::Click>(
      std::get<state::TrackpadEventCommand>(*command).event));
}

TEST_F(TrackpadMessagesTest, ADepartedDeviceLeavesTrackpadModeAndOtherStepsStay) {
  int camera_calls = 0;
  wiring_->departure.camera_device_gone = [&](const state::CompanionState&, const std::string&) {
    ++camera_calls;
  };
  state_->trackpad_clients->lock()->insert(kPhone);

  state::end_trackpad_client_mode(*state_, kPhone);
  state::drop_camera_source(*state_, kPhone);
  EXPECT_FALSE(state_->trackpad_clients->lock()->contains(kPhone));
  auto command = next_command();
  ASSERT_TRUE(command);
  EXPECT_EQ(std::get<state::EndTrackpadClient>(*command).token, kPhone);
  EXPECT_EQ(camera_calls, 1);
}

}  // namespace
}  // namespace tessarix::server
