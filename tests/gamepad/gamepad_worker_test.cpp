// The gamepad worker over the recording bus: ownership between devices, the newest-state rule,
// the Share screenshot, release and the attach failures. A second attach request of a device is
// the barrier: the queue is in order, so its answer comes after every earlier command has run.
#include "gamepad/gamepad_worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "records/json_reader.h"

namespace tessarix::gamepad {
namespace {

using platform::ControllerReport;
using platform::GamepadBusStep;

const std::string kFirst(64, 'a');
const std::string kSecond(64, 'b');

records::JsonObject state_message(const std::string& buttons, std::optional<int> seq,
                                  double left_x = 0) {
  std::string text = R"({"type":"gamepad.state","buttons":[)" + buttons + "],";
  if (seq) text += R"("seq":)" + std::to_string(*seq) + ",";
  text += R"("leftX":)" + std::to_string(left_x) +
          R"(,"leftY":0,"rightX":0,"rightY":0,"leftTrigger":0,"rightTrigger":1})";
  auto value = records::parse_json_value_text(text);
  EXPECT_TRUE(value) << text;
  return *value->as_object();
}

class GamepadWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_gamepad_worker(bus_, injector_);
    ASSERT_TRUE(started) << started.error();
    worker_ = std::move(*started);
  }

  std::expected<void, std::string> attach(const std::string& token) {
    return wait_controller_ready(*worker_, token);
  }
  void apply(const std::string& token, const records::JsonObject& message) {
    auto applied = apply_controller_state(*worker_, message, token);
    EXPECT_TRUE(applied) << applied.error();
  }
  std::optional<std::string> active_token() { return *worker_->active_token->lock(); }

  std::shared_ptr<platform::RecordingGamepadBus> bus_ =
      std::make_shared<platform::RecordingGamepadBus>();
  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
  std::shared_ptr<GamepadWorker> worker_;
};

TEST_F(GamepadWorkerTest, AttachPlugsInAWiredXbox360ControllerForTheDevice) {
  ASSERT_TRUE(attach(kFirst));
  const auto steps = bus_->take();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].step, GamepadBusStep::connected);
  EXPECT_EQ(steps[1].step, GamepadBusStep::plugged_in);
  EXPECT_EQ(steps[1].identity, (platform::ControllerIdentity{0x045E, 0x028E}));
  EXPECT_EQ(steps[2].step, GamepadBusStep::ready);
  EXPECT_EQ(active_token(), kFirst);

  // Asking again as the owner changes nothing on the bus.
  ASSERT_TRUE(attach(kFirst));
  EXPECT_TRUE(bus_->take().empty());
}

TEST_F(GamepadWorkerTest, OnlyTheOwningDeviceDrivesAndReleasesTheController) {
  ASSERT_TRUE(attach(kFirst));
  (void)bus_->take();

  auto refused = attach(kSecond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInUseByAnotherDevice);
  EXPECT_EQ(active_token(), kFirst);

  // The second device's states and its release change nothing, silently.
  apply(kSecond, state_message(R"("a")", 1));
  release_virtual_controller(*worker_, kSecond);
  ASSERT_FALSE(attach(kSecond));
  EXPECT_TRUE(bus_->take().empty());
  EXPECT_EQ(bus_->plugged_in_count(), 1);

  apply(kFirst, state_message(R"("b")", 1));
  ASSERT_TRUE(attach(kFirst));
  auto reports = bus_->take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].buttons, 0x2000);
  EXPECT_EQ(reports[0].right_trigger, 255);

  // The owner's release takes the controller away at once, sends it neutral and unplugs it.
  release_virtual_controller(*worker_, kFirst);
  EXPECT_FALSE(active_token());
  ASSERT_TRUE(attach(kSecond));
  const auto steps = bus_->take();
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0].step, GamepadBusStep::report);
  EXPECT_EQ(steps[0].report, ControllerReport{});
  EXPECT_EQ(steps[1].step, GamepadBusStep::unplugged);
  EXPECT_EQ(steps[2].step, GamepadBusStep::disconnected);
  EXPECT_EQ(bus_->plugged_in_count(), 1);
  EXPECT_EQ(active_token(), kSecond);
}

TEST_F(GamepadWorkerTest, StatesOlderThanTheLastAppliedAreDropped) {
  ASSERT_TRUE(attach(kFirst));
  apply(kFirst, state_message(R"("x")", 7));
  ASSERT_TRUE(attach(kFirst));
  apply(kFirst, state_message(R"("y")", 5));
  apply(kFirst, state_message(R"("y")", 7));
  ASSERT_TRUE(attach(kFirst));
  auto reports = bus_->take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].buttons, 0x4000);

  // A state without a sequence number is always taken.
  apply(kFirst, state_message(R"("y")", std::nullopt));
  ASSERT_TRUE(attach(kFirst));
  reports = bus_->take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].buttons, 0x8000);
}

TEST_F(GamepadWorkerTest, ABurstOfStatesCollapsesIntoTheNewest) {
  ASSERT_TRUE(attach(kFirst));
  for (int seq = 1; seq <= 50; ++seq) apply(kFirst, state_message("", seq, seq / 50.0));
  ASSERT_TRUE(attach(kFirst));
  const auto reports = bus_->take_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_LE(reports.size(), 50u);
  EXPECT_EQ(reports.back().left_x, 32767) << "the newest state is the last one reported";
}

TEST_F(GamepadWorkerTest, HoldingShareTakesOneScreenshotPerPress) {
  ASSERT_TRUE(attach(kFirst));
  const char* presses[] = {R"("reserved")", R"("reserved","a")", R"("a")", R"("reserved")"};
  int seq = 0;
  for (const auto* buttons : presses) {
    apply(kFirst, state_message(buttons, ++seq));
    ASSERT_TRUE(attach(kFirst));
  }
  const platform::KeyStroke down{.virtual_key = 0x2C, .down = true};
  const platform::KeyStroke up{.virtual_key = 0x2C, .down = false};
  EXPECT_EQ(injector_->take_key_strokes(), (std::vector{down, up, down, up}));
  const auto reports = bus_->take_reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].buttons, 0) << "Share has no bit of its own";
}

TEST_F(GamepadWorkerTest, AttachFailuresNameTheStepAndLeaveNoOwner) {
  bus_->fail_connect("driver not found");
  auto result = attach(kFirst);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ViGEmBus is not installed or unavailable: driver not found");
  bus_->fail_connect(std::nullopt);

  bus_->fail_plug_in("no slot");
  result = attach(kFirst);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not attach virtual Xbox controller: no slot");
  bus_->fail_plug_in(std::nullopt);

  bus_->fail_ready("timed out");
  result = attach(kFirst);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "virtual Xbox controller did not become ready: timed out");
  EXPECT_EQ(bus_->plugged_in_count(), 0) << "a controller that never became ready is unplugged";
  EXPECT_FALSE(active_token());
  bus_->fail_ready(std::nullopt);

  // With no owner left, another device may have it.
  EXPECT_TRUE(attach(kSecond));
}

TEST_F(GamepadWorkerTest, ADeviceLeavingBeforeAnyAttachTouchesNothingAndAttachStillWorks) {
  // The worker's thread starts with the first attach; a departure before it has nothing to do.
  release_virtual_controller(*worker_, kFirst);
  apply(kFirst, state_message("", 1));
  EXPECT_TRUE(bus_->take().empty());
  ASSERT_TRUE(attach(kFirst));
  EXPECT_EQ(bus_->take().size(), 3u);
  release_virtual_controller(*worker_, kFirst);
  ASSERT_TRUE(attach(kSecond));
  EXPECT_EQ(active_token(), kSecond);
}

TEST_F(GamepadWorkerTest, AWorkerThatDoesNotAnswerInTimeIsReportedNotReady) {
  bus_->hold_ready(true);
  auto result = wait_controller_ready(*worker_, kFirst, std::chrono::milliseconds(1));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNotReadyInTime);
  bus_->hold_ready(false);
  // The late attach still completes for that device.
  EXPECT_TRUE(attach(kFirst));
  EXPECT_EQ(active_token(), kFirst);
}

}  // namespace
}  // namespace tessarix::gamepad
