// Local capture over the scripted source: events reach their handlers while capture is on, the
// grab follows whether a linked computer is driven and goes on every road out, injected input of
// any program passes untouched, the start's report with its texts, and the status record's text.
#include "computer_link/computer_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "computer_link/computer_input.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_input_capture.h"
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
        .forwarded = {.takes_key = [](const CapturedKey& key) { return key.keysym == kKeysymA; },
                      .buttons = {CapturedButton::left},
                      .wheels = true},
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

  bool feed(CapturedInput input, bool synthetic = false) {
    return source_->feed(CapturedEvent{.input = std::move(input), .synthetic = synthetic});
  }

  // Runs a start on a thread of its own, as the blocking job of the desktop command does, and
  // waits until the source has been asked to watch.
  std::thread start_aside(std::expected<records::ComputerCaptureStatus, std::string>& result) {
    std::thread starting([this, &result] { result = start_computer_capture_hooks(capture_); });
    while (!source_->is_watching()) std::this_thread::yield();
    return starting;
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

// Every way a start can fail, with the text it replies, leaves capture off with that text in the
// status; the failure does not stick.
TEST_F(CaptureFixture, ASourceThatCannotStartLeavesCaptureOffWithItsText) {
  using platform::CapturePart;
  using platform::CaptureStartFailure;
  struct Case {
    const char* road;
    std::function<void(platform::ScriptedInputCapture&)> prepare;
    std::string text;
  };
  const Case cases[] = {
      {"no thread",
       [](auto& source) { source.fail_next_thread("Resource temporarily unavailable"); },
       "Resource temporarily unavailable"},
      {"pointer part",
       [](auto& source) {
         source.fail_next_start(CaptureStartFailure{.part = CapturePart::pointer,
                                                    .reason = "the X display has no XInput 2.2"});
       },
       "Windows mouse monitor unavailable: the X display has no XInput 2.2"},
      {"keyboard part",
       [](auto& source) {
         source.fail_next_start(CaptureStartFailure{
             .part = CapturePart::keyboard, .reason = "the X display has no XKB extension"});
       },
       "Windows keyboard monitor unavailable: the X display has no XKB extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    c.prepare(*source_);
    const auto started = start_computer_capture_hooks(capture_);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.text);
    EXPECT_FALSE(capture_.enabled->load());
    const auto status = read_capture_status(capture_);
    EXPECT_FALSE(status.enabled);
    EXPECT_FALSE(status.input_ready);
    EXPECT_FALSE(status.starting);
    EXPECT_EQ(status.backend, std::nullopt);
    EXPECT_EQ(status.error, c.text);
    EXPECT_FALSE(feed(CapturedPointerMove{.x = 1, .y = 1}));

    const auto again = start_computer_capture_hooks(capture_);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->input_ready);
    EXPECT_EQ(again->error, std::nullopt);
    stop_computer_capture_hooks(capture_);
  }
}

TEST_F(CaptureFixture, ASourceThatNeverSaysItWatchesDidNotStart) {
  // Nothing within the limit (here none at all, so no time passes).
  capture_.start_report_limit = std::chrono::milliseconds(0);
  source_->hold_next_start();
  const auto silent = start_computer_capture_hooks(capture_);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error(), "Windows input monitor did not start");
  EXPECT_FALSE(capture_.enabled->load());
  EXPECT_EQ(read_capture_status(capture_).error, "Windows input monitor did not start");
  // A report that comes too late switches nothing on, and the next start lets go of that watch.
  source_->report_start();
  EXPECT_FALSE(capture_.enabled->load());
  capture_.start_report_limit = kInputMonitorStartLimit;
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  stop_computer_capture_hooks(capture_);

  // The source's thread ends before it says anything: no need to wait out the limit.
  source_->hold_next_start();
  std::expected<records::ComputerCaptureStatus, std::string> ended;
  std::thread starting = start_aside(ended);
  source_->end("the X display went away");
  starting.join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "Windows input monitor did not start");
  EXPECT_FALSE(capture_.enabled->load());
}

TEST_F(CaptureFixture, TheGrabHoldsExactlyWhileALinkedComputerIsDriven) {
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  // What the grab takes is what the handlers forward.
  const auto grab_set = source_->grab_set();
  ASSERT_TRUE(grab_set.has_value());
  ASSERT_TRUE(grab_set->takes_key);
  EXPECT_TRUE(grab_set->takes_key(CapturedKey{.keycode = 38, .keysym = kKeysymA, .down = true}));
  EXPECT_FALSE(grab_set->takes_key(CapturedKey{.keycode = 107, .keysym = 0xff61, .down = true}));
  EXPECT_EQ(grab_set->buttons, std::vector<CapturedButton>{CapturedButton::left});
  EXPECT_TRUE(grab_set->wheels);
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

// Input that a program made (this one's injection, a remote-desktop server, xdotool) is not the
// user's: it neither crosses an edge nor reaches a driven computer, and leaves the grab alone.
TEST_F(CaptureFixture, InjectedInputOfAnyProgramPassesUntouched) {
  const std::vector<CapturedInput> events = {
      CapturedPointerMove{.x = 1919, .y = 500},
      CapturedButtonChange{.button = CapturedButton::left, .number = 1, .down = true},
      CapturedWheel{.horizontal = false, .delta = 120},
      CapturedKey{.keycode = 38, .keysym = kKeysymA, .down = true},
  };
  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  start_driving_ = true;  // were an event handled, it would start driving
  for (const auto& event : events) EXPECT_TRUE(feed(event, true));
  EXPECT_TRUE(handled_.empty());
  EXPECT_FALSE(source_->grabbed());

  // While driving too: the driven computer gets none of it.
  for (const auto& event : events) feed(event);
  ASSERT_EQ(handled_, events);
  ASSERT_TRUE(source_->grabbed());
  for (const auto& event : events) feed(event, true);
  EXPECT_EQ(handled_.size(), events.size());
  EXPECT_TRUE(source_->grabbed());
}

// The status says where watching stands: starting while the start waits for the source, ready
// with the source's backend once it watches, and why it ended when the desktop went away.
TEST_F(CaptureFixture, TheStatusRecordsText) {
  EXPECT_EQ(records::to_compact_json(read_capture_status(capture_)),
            R"({"enabled":false,"activeComputerId":null,"inputReady":false,"starting":false,)"
            R"("backend":null,"error":null})");
  source_->hold_next_start();
  std::expected<records::ComputerCaptureStatus, std::string> started;
  std::thread starting = start_aside(started);
  EXPECT_EQ(records::to_compact_json(read_capture_status(capture_)),
            R"({"enabled":true,"activeComputerId":null,"inputReady":false,"starting":true,)"
            R"("backend":"scripted","error":null})");
  source_->report_start();
  starting.join();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(records::to_compact_json(*started),
            R"({"enabled":true,"activeComputerId":null,"inputReady":true,"starting":false,)"
            R"("backend":"scripted","error":null})");

  capture_.cursor->lock()->emplace(driving("pc-2"));
  EXPECT_EQ(records::to_compact_json(read_capture_status(capture_)),
            R"({"enabled":true,"activeComputerId":"pc-2","inputReady":true,"starting":false,)"
            R"("backend":"scripted","error":null})");
  stop_computer_capture_hooks(capture_);
  EXPECT_EQ(records::to_compact_json(read_capture_status(capture_)),
            R"({"enabled":false,"activeComputerId":null,"inputReady":false,"starting":false,)"
            R"("backend":null,"error":null})");

  ASSERT_TRUE(start_computer_capture_hooks(capture_).has_value());
  source_->end("the X display went away");
  EXPECT_EQ(records::to_compact_json(read_capture_status(capture_)),
            R"({"enabled":false,"activeComputerId":null,"inputReady":false,"starting":false,)"
            R"("backend":null,"error":"the X display went away"})");
}

}  // namespace
}  // namespace tessarix::computer_link::computer_capture_test
