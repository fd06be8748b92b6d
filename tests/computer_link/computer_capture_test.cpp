// Local capture over the scripted source: events reach their handlers while capture is on, the
// grab follows whether a linked computer is driven and goes on every road out, this program's
// own injected input passes untouched, and the status record's text.
#include "computer_link/computer_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "computer_link/computer_input.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_input_capture.h"
#include "records/json_reader.h"
#include "records/record.h"
#include "runtime/clock.h"

namespace tessarix::computer_link::computer_capture_test {
namespace {

using platform::CapturedButton;
using platform::CapturedButtonChange;
using platform::CapturedEvent;
using platform::CapturedInput;
using platform::CapturedKey;
using platform::CapturedPointerMove;
using platform::CapturedWheel;

constexpr std::uint64_t kKeysymA = 0x61;

RemoteCursor driving(std::string computer_id) {
  RemoteCursor cursor;
  cursor.computer_id = std::move(computer_id);
  return cursor;
}

// A capture over the scripted source whose handlers record what reached them; a handler can be
// told to start or end driving "pc-2" on the next event.
class CaptureFixture : public ::testing::Test {
 protected:
  CaptureFixture() {
    input_ = std::make_shared<ComputerInput>(ComputerInputOptions{
        .injector = std::make_shared<platform::RecordingInputInjector>(),
        .topology =
            [] {
              return topology_of_desktop({.left = 0, .top = 0, .width = 1920, .height = 1080});
            },
        .keyboard = [](const records::JsonObject&) -> std::expected<void, std::string> {
          return {};
        },
        .clock = clock_});
    CaptureHandlers handlers{
        .pointer = [this](const ComputerCapture& capture,
                          const CapturedPointerMove& move) { return seen(capture, move); },
        .button = [this](const ComputerCapture& capture,
                         const CapturedButtonChange& button) { return seen(capture, button); },
        .wheel = [this](const ComputerCapture& capture,
                        const CapturedWheel& wheel) { return seen(capture, wheel); },
        .key = [this](const ComputerCapture& capture,
                      const CapturedKey& key) { return seen(capture, key); },
        .key_name = [](const CapturedKey& key) -> std::optional<std::string> {
          if (key.keysym == kKeysymA) return "a";
          return std::nullopt;
        },
        .release_cursor =
            [this](const ComputerCapture& capture) {
              ++releases_;
              capture.cursor->lock()->reset();
            }};
    capture_ = new_computer_capture(
        nullptr, ComputerConnections{},
        ComputerCaptureWiring{
            .source = source_, .input = input_, .handlers = std::move(handlers), .clock = clock_});
  }

  bool seen(const ComputerCapture& capture, const CapturedInput& input) {
    handled_.push_back(input);
    if (start_driving_) capture.cursor->lock()->emplace(driving("pc-2"));
    if (end_driving_) capture.cursor->lock()->reset();
    start_driving_ = end_driving_ = false;
    return capture.cursor->lock()->has_value();
  }

  bool feed(CapturedInput input) {
    return source_->feed(CapturedEvent{.input = std::move(input), .synthetic = false});
  }

  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::ScriptedInputCapture> source_ =
      std::make_shared<platform::ScriptedInputCapture>();
  std::shared_ptr<ComputerInput> input_;
  ComputerCapture capture_;
  std::vector<CapturedInput> handled_;
  bool start_driving_ = false;
  bool end_driving_ = false;
  int releases_ = 0;
};

TEST_F(CaptureFixture, EachKindOfEventReachesItsHandlerOnlyWhileCaptureIsOn) {
  const std::vector<CapturedInput> events = {
      CapturedPointerMove{.x = 10, .y = 20},
      CapturedButtonChange{.button = CapturedButton::middle, .number = 2, .down = true},
      CapturedWheel{.horizontal = true, .delta = -120},
      CapturedKey{.keycode = 38, .keysym = kKeysymA, .down = true},
  };
  EXPECT_FALSE(feed(events[0]));  // nobody watches before the start
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  for (const auto& event : events) EXPECT_TRUE(feed(event));
  EXPECT_EQ(handled_, events);

  // An event the source reports while capture is switched off goes nowhere.
  capture_.enabled->store(false);
  source_->feed(CapturedEvent{.input = events[0], .synthetic = false});
  EXPECT_EQ(handled_.size(), events.size());
}

TEST_F(CaptureFixture, StartingTwiceStartsOneWatchAndStartAfterStopStartsAnew) {
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  const auto again = start_computer_capture_hooks(capture_);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->enabled);
  EXPECT_EQ(source_->starts(), 1u);

  stop_computer_capture_hooks(capture_);
  EXPECT_FALSE(source_->is_watching());
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  EXPECT_EQ(source_->starts(), 2u);
  EXPECT_TRUE(source_->is_watching());
}

TEST_F(CaptureFixture, ASourceThatCannotStartLeavesCaptureOff) {
  source_->fail_next_start("the X display has no XInput 2.2");
  const auto started = start_computer_capture_hooks(capture_);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Windows mouse monitor unavailable: the X display has no XInput 2.2");
  EXPECT_FALSE(capture_.enabled->load());
  EXPECT_FALSE(read_capture_status(capture_).enabled);
  // The failure does not stick: the next start watches.
  EXPECT_TRUE(start_computer_capture_hooks(capture_).has_value());
}

TEST_F(CaptureFixture, TheGrabHoldsExactlyWhileALinkedComputerIsDriven) {
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  feed(CapturedPointerMove{.x = 5, .y = 5});
  EXPECT_FALSE(source_->grabbed());  // nothing driven: local input acts here

  start_driving_ = true;
  feed(CapturedPointerMove{.x = 1919, .y = 500});
  EXPECT_TRUE(source_->grabbed());
  feed(CapturedKey{.keycode = 38, .keysym = kKeysymA, .down = true});
  EXPECT_TRUE(source_->grabbed());

  end_driving_ = true;
  feed(CapturedPointerMove{.x = 100, .y = 500});
  EXPECT_FALSE(source_->grabbed());

  // A cursor ended from another thread (a desktop command) lets go once it syncs.
  start_driving_ = true;
  feed(CapturedPointerMove{.x = 1919, .y = 500});
  capture_.cursor->lock()->reset();
  sync_capture_grab(capture_);
  EXPECT_EQ(source_->grab_changes(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(CaptureFixture, EveryRoadOutLetsGoOfTheGrabAndTheCursor) {
  // Stop while driving.
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  start_driving_ = true;
  feed(CapturedPointerMove{.x = 1919, .y = 500});
  ASSERT_TRUE(source_->grabbed());
  EXPECT_EQ(read_capture_status(capture_).active_computer_id, "pc-2");
  stop_computer_capture_hooks(capture_);
  EXPECT_FALSE(source_->grabbed());
  EXPECT_EQ(releases_, 1);
  const auto stopped = read_capture_status(capture_);
  EXPECT_FALSE(stopped.enabled);
  EXPECT_EQ(stopped.active_computer_id, std::nullopt);

  // The desktop going away while driving.
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  start_driving_ = true;
  feed(CapturedPointerMove{.x = 1919, .y = 500});
  ASSERT_TRUE(source_->grabbed());
  source_->end("the X display went away");
  EXPECT_FALSE(source_->grabbed());
  EXPECT_FALSE(capture_.enabled->load());
  EXPECT_EQ(releases_, 2);
  EXPECT_EQ(read_capture_status(capture_).active_computer_id, std::nullopt);
  // And capture can be started again afterwards.
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  EXPECT_TRUE(source_->is_watching());
}

TEST_F(CaptureFixture, ThisProgramsOwnInjectedInputPassesUntouchedOnce) {
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  // The pointer put at the middle of the desktop, as for a computer driving this one.
  ASSERT_TRUE(position_local_pointer(*input_, 0.5, 0.5).has_value());
  ASSERT_TRUE(inject_computer_input(
                  *input_, *records::parse_json_value_text(R"({"type":"computer.key","keycode":65,)"
                                                           R"("key":"a","down":true})"))
                  .has_value());
  ASSERT_TRUE(inject_computer_input(*input_, *records::parse_json_value_text(
                                                 R"({"type":"computer.button","button":"left",)"
                                                 R"("down":true})"))
                  .has_value());
  drain_computer_pointer_worker(*input_);

  const CapturedPointerMove parked{.x = 960, .y = 540};
  const CapturedKey key_a{.keycode = 38, .keysym = kKeysymA, .down = true};
  const CapturedButtonChange left_down{.button = CapturedButton::left, .number = 1, .down = true};
  feed(parked);
  feed(key_a);
  feed(left_down);
  EXPECT_TRUE(handled_.empty());

  // Each injected event matched one captured event: the same again is the user's.
  feed(parked);
  feed(key_a);
  feed(left_down);
  EXPECT_EQ(handled_, (std::vector<CapturedInput>{parked, key_a, left_down}));
}

TEST_F(CaptureFixture, TheStatusRecordsText) {
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  capture_.cursor->lock()->emplace(driving("pc-2"));
  EXPECT_EQ(records::to_compact_json(read_capture_status(capture_)),
            R"({"enabled":true,"activeComputerId":"pc-2","inputReady":true,"starting":false,)"
            R"("backend":null,"error":null})");
  stop_computer_capture_hooks(capture_);
  EXPECT_EQ(records::to_compact_json(read_capture_status(capture_)),
            R"({"enabled":false,"activeComputerId":null,"inputReady":true,"starting":false,)"
            R"("backend":null,"error":null})");
}

}  // namespace
}  // namespace tessarix::computer_link::computer_capture_test
