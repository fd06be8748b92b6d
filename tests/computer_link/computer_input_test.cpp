// A linked computer's input on this computer: the checks each message passes, where a pointer
// position lands, what the pointer worker injects for buttons and wheels, the full queue, the
// keys' path and the half-second monitors cache.
#include "computer_link/computer_input.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/standin/recording_input_injector.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "runtime/clock.h"

namespace computer_input_test {
namespace {

using namespace std::chrono_literals;
using tessarix::computer_link::ComputerInput;
using tessarix::computer_link::ComputerInputOptions;
using tessarix::platform::MouseInputSpec;
using tessarix::platform::RecordingInputInjector;
using tessarix::records::DisplayMonitor;
using tessarix::records::DisplayTopology;
using tessarix::records::JsonObject;
using tessarix::records::JsonValue;
namespace cl = tessarix::computer_link;
namespace platform = tessarix::platform;

JsonValue message(std::string_view text) {
  auto value = tessarix::records::parse_json_value_text(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(JsonValue());
}

std::string pointer_text(double x, double y) {
  return fmt::format(R"({{"type":"computer.pointer","x":{},"y":{}}})", x, y);
}

// The two monitors of a desktop whose second screen stands to the left of the primary one and
// lower: 3200 × 1224 in all, with a gap above the left monitor.
DisplayTopology two_monitors() {
  return DisplayTopology{3200,
                         1224,
                         {DisplayMonitor{1, "external", true, 1280, 0, 1920, 1080, 1920, 1080},
                          DisplayMonitor{2, "external", false, 0, 200, 1280, 1024, 1280, 1024}},
                         false};
}

class ComputerInputTest : public ::testing::Test {
 protected:
  explicit ComputerInputTest(cl::TopologySource topology = {}) {
    input_ = std::make_unique<ComputerInput>(ComputerInputOptions{
        .injector = injector_,
        .topology = std::move(topology),
        .keyboard = [this](const JsonObject& event) -> std::expected<void, std::string> {
          keyboard_events_.push_back(tessarix::records::to_compact_text(JsonValue(event)));
          if (keyboard_error_) return std::unexpected(*keyboard_error_);
          return {};
        },
        .clock = clock_});
  }

  std::expected<void, std::string> inject(std::string_view text) {
    return cl::inject_computer_input(*input_, message(text));
  }
  std::vector<MouseInputSpec> injected() {
    cl::drain_computer_pointer_worker(*input_);
    return injector_->take_mouse_inputs();
  }

  std::shared_ptr<tessarix::runtime::ManualClock> clock_ =
      std::make_shared<tessarix::runtime::ManualClock>();
  std::shared_ptr<RecordingInputInjector> injector_ = std::make_shared<RecordingInputInjector>();
  std::vector<std::string> keyboard_events_;
  std::optional<std::string> keyboard_error_;
  std::unique_ptr<ComputerInput> input_;
};

TEST_F(ComputerInputTest, EveryMessageIsCheckedBeforeAnythingIsInjected) {
  struct Case {
    const char* text;
    std::optional<std::string_view> error;  // none: accepted
    bool reader_error = false;              // the error begins with "Invalid computer input: "
  };
  const Case cases[] = {
      {R"({"type":"computer.pointer","x":1,"y":1})", {}},
      {R"({"type":"computer.pointer","x":0,"y":0.25,"computerId":"b"})", {}},
      {R"({"type":"computer.pointer","x":1.0000001,"y":0.5})", cl::kInvalidPointerCoordinates},
      {R"({"type":"computer.pointer","x":-0.1,"y":0.5})", cl::kInvalidPointerCoordinates},
      {R"({"type":"computer.pointer","x":0.5,"y":1e300})", cl::kInvalidPointerCoordinates},
      {R"({"type":"computer.pointer","x":"0.5","y":0.5})", {}, true},
      {R"({"type":"computer.button","button":"left","down":true})", {}},
      {R"({"type":"computer.button","button":"right","down":false})", {}},
      {R"({"type":"computer.button","button":"Left","down":true})", cl::kInvalidButton},
      {R"({"type":"computer.button","button":"middle","down":true})", cl::kInvalidButton},
      {R"({"type":"computer.button","button":"left"})", {}, true},
      {R"({"type":"computer.scroll","dx":2000,"dy":-2000})", {}},
      {R"({"type":"computer.scroll","dx":2000.5,"dy":0})", cl::kInvalidScrollDelta},
      {R"({"type":"computer.scroll","dx":0,"dy":-2000.5})", cl::kInvalidScrollDelta},
      {R"({"type":"computer.key","key":"a","down":true,"keycode":255})", {}},
      {R"({"type":"computer.key","key":"a","down":true,"keycode":256})",
       cl::kInvalidComputerKeycode},
      {R"({"type":"computer.key","key":"a","down":true,"keycode":70000})", {}, true},
      {R"({"type":"computer.key","key":"a","down":true,"keycode":-1})", {}, true},
      {R"({"type":"computer.key","key":"a","down":true,"keycode":1.5})", {}, true},
      {R"({"type":"computer.key","down":true,"keycode":65})", {}, true},
      {R"({"type":"computer.gesture","phase":"begin"})", {}, true},
      {R"({"type":"Computer.Pointer","x":0,"y":0})", {}, true},
      {R"({"x":0,"y":0})", {}, true},
      {R"(["computer.scroll",10,-5])", {}},
      {R"(["computer.button","left"])", {}, true},
      {R"("computer.pointer")", {}, true},
  };
  for (const Case& c : cases) {
    const auto result = inject(c.text);
    if (c.reader_error) {
      ASSERT_FALSE(result) << c.text;
      EXPECT_TRUE(result.error().starts_with(cl::kInvalidComputerInput)) << result.error();
      EXPECT_GT(result.error().size(), cl::kInvalidComputerInput.size()) << c.text;
    } else if (c.error) {
      EXPECT_EQ(result, std::unexpected(std::string(*c.error))) << c.text;
    } else {
      EXPECT_TRUE(result) << c.text << ": " << result.error();
    }
    if (!result) {
      EXPECT_TRUE(injected().empty()) << c.text;
      EXPECT_TRUE(keyboard_events_.empty()) << c.text;
    }
    (void)injected();
    keyboard_events_.clear();
  }
}

TEST_F(ComputerInputTest, ReaderErrorsNameTheRecordAndTheMember) {
  struct Case {
    const char* text;
    const char* named;
  };
  const Case cases[] = {
      {R"({"type":"computer.key","down":true,"keycode":65})", "`key`"},
      {R"({"x":0,"y":0})", "`type`"},
      {R"(["computer.button","left"])", "struct variant Input::Button"},
      {R"(7)", "internally tagged enum Input"},
      {R"({"type":"computer.gesture"})", "`computer.scroll`"},
      {R"({"type":"computer.key","key":"a","down":true,"keycode":70000})", "70000"},
  };
  for (const Case& c : cases) {
    const auto result = inject(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_TRUE(result.error().starts_with(cl::kInvalidComputerInput)) << result.error();
    EXPECT_NE(result.error().find(c.named), std::string::npos) << result.error();
  }
}

TEST_F(ComputerInputTest, PointerLandsOnTheNearestPixelAsOneAbsoluteMove) {
  struct Case {
    double x, y;
    std::int32_t dx, dy;
  };
  const Case cases[] = {
      {1, 1, 65501, 65474},      // the last pixel, 1919/1920 and 1079/1080 of the desktop
      {0.5, 0.5, 32768, 32768},  // 32767.5, rounded away from zero
      {0, 0, 0, 0},
      {0, 1, 0, 65474},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(inject(pointer_text(c.x, c.y))) << c.x << ", " << c.y;
    EXPECT_EQ(injected(), (std::vector{MouseInputSpec{c.dx, c.dy, 0, 0xC001}}))
        << c.x << ", " << c.y;
  }
}

TEST_F(ComputerInputTest, ARefusedMoveCarriesTheDesktopsText) {
  injector_->accept_only_next(0, "the display went away");
  EXPECT_EQ(
      inject(pointer_text(0.5, 0.5)),
      std::unexpected(std::string("Could not position Windows pointer: the display went away")));
}

class TwoMonitorInputTest : public ComputerInputTest {
 protected:
  TwoMonitorInputTest() : ComputerInputTest([] { return two_monitors(); }) {}
};

TEST_F(TwoMonitorInputTest, APointInTheGapLandsOnTheNearestEdgeOfTheNearestMonitor) {
  // (320, 61.2) lies above the left monitor: its top edge at y 200 is nearer than the primary.
  ASSERT_TRUE(cl::position_local_pointer(*input_, 0.1, 0.05));
  EXPECT_EQ(injected(), (std::vector{MouseInputSpec{6554, 10708, 0, 0xC001}}));
  // Right of everything and below the primary: its bottom-right pixel (3199, 1079).
  ASSERT_TRUE(cl::position_local_pointer(*input_, 1, 0.95));
  EXPECT_EQ(injected(), (std::vector{MouseInputSpec{65515, 57771, 0, 0xC001}}));
}

TEST_F(ComputerInputTest, ThePointerWorkerPressesButtonsAndTurnsWholeWheelNotches) {
  const char* messages[] = {
      R"({"type":"computer.button","button":"left","down":true})",
      R"({"type":"computer.button","button":"left","down":false})",
      R"({"type":"computer.button","button":"right","down":true})",
      R"({"type":"computer.button","button":"right","down":false})",
      R"({"type":"computer.scroll","dx":0,"dy":27})",   // 1.5 notches: one now
      R"({"type":"computer.scroll","dx":0,"dy":9})",    // the half left over makes the second
      R"({"type":"computer.scroll","dx":-36,"dy":0})",  // two to the left
      R"({"type":"computer.scroll","dx":10,"dy":-5})",  // less than a notch either way
      R"({"type":"computer.scroll","dx":36,"dy":-36})",
  };
  for (const char* text : messages) ASSERT_TRUE(inject(text)) << text;
  const auto wheel = [](std::int32_t units, std::uint32_t flag) {
    return MouseInputSpec{0, 0, static_cast<std::uint32_t>(units), flag};
  };
  EXPECT_EQ(injected(),
            (std::vector<MouseInputSpec>{
                {0, 0, 0, platform::kMouseLeftDown},
                {0, 0, 0, platform::kMouseLeftUp},
                {0, 0, 0, platform::kMouseRightDown},
                {0, 0, 0, platform::kMouseRightUp},
                wheel(-120, platform::kMouseWheel),
                wheel(-120, platform::kMouseWheel),
                wheel(-240, platform::kMouseHorizontalWheel),
                // -5/18 and -36/18 make -2.28 notches down: two up, back toward the user
                wheel(240, platform::kMouseWheel),
                // 10/18 and 36/18 make 2.56 to the right
                wheel(240, platform::kMouseHorizontalWheel),
            }));
}

// Holds the pointer worker inside its first injection until the test lets it go.
class GatedInjector final : public platform::InputInjector {
 public:
  platform::InjectionResult send_key_strokes(std::span<const platform::KeyStroke> s) override {
    return {s.size(), {}};
  }
  platform::InjectionResult send_mouse_inputs(std::span<const MouseInputSpec> inputs) override {
    std::unique_lock lock(mutex_);
    ++batches_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return {inputs.size(), {}};
  }
  bool set_cursor_position(platform::ScreenPoint) override { return true; }
  std::expected<platform::ScreenPoint, std::string> cursor_position() override {
    return platform::ScreenPoint{};
  }
  platform::DesktopBounds desktop_bounds() override { return {0, 0, 1920, 1080}; }
  std::expected<void, std::string> type_text(std::string_view) override { return {}; }
  std::string_view backend_name() const override { return "gated"; }

  void wait_for_first_batch() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return batches_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::size_t batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t batches_ = 0;
  bool open_ = false;
};

TEST(ComputerPointerQueueTest, With512WaitingTheNextButtonOrWheelIsBusyAndNotInjected) {
  auto gated = std::make_shared<GatedInjector>();
  ComputerInput input(
      ComputerInputOptions{.injector = gated,
                           .topology = {},
                           .keyboard = {},
                           .clock = std::make_shared<tessarix::runtime::ManualClock>()});
  const JsonValue press = message(R"({"type":"computer.button","button":"left","down":true})");
  const JsonValue wheel = message(R"({"type":"computer.scroll","dx":0,"dy":36})");
  ASSERT_TRUE(cl::inject_computer_input(input, press));
  gated->wait_for_first_batch();  // the worker holds that one; the queue is empty again
  for (std::size_t queued = 0; queued < cl::kComputerPointerQueueCapacity; ++queued) {
    ASSERT_TRUE(cl::inject_computer_input(input, queued % 2 == 0 ? press : wheel)) << queued;
  }
  EXPECT_EQ(cl::inject_computer_input(input, press),
            std::unexpected(std::string("Computer pointer is busy")));
  EXPECT_EQ(cl::inject_computer_input(input, wheel),
            std::unexpected(std::string("Computer pointer is busy")));
  gated->open();
  cl::drain_computer_pointer_worker(input);
  EXPECT_EQ(gated->batches(), 1 + cl::kComputerPointerQueueCapacity);
}

TEST_F(ComputerInputTest, KeysTakeTheKeyboardPathByNameAndDirectionOnly) {
  ASSERT_TRUE(inject(R"({"type":"computer.key","key":"a","down":false,"keycode":65,)"
                     R"("keycodePlatform":"mac","flags":3})"));
  ASSERT_TRUE(inject(R"(["computer.key","ShiftLeft",true,160])"));
  EXPECT_EQ(keyboard_events_,
            (std::vector<std::string>{R"({"event":"key_up","key":"a"})",
                                      R"({"event":"key_down","key":"ShiftLeft"})"}));
  EXPECT_TRUE(injected().empty());

  keyboard_error_ = "unsupported remote keyboard key";
  EXPECT_EQ(inject(R"({"type":"computer.key","key":"Hyper","down":true,"keycode":0})"),
            std::unexpected(std::string("unsupported remote keyboard key")));
}

TEST(ComputerKeyboardPathTest, WithoutAKeyboardPathEveryKeyIsRefused) {
  ComputerInput input(
      ComputerInputOptions{.injector = std::make_shared<RecordingInputInjector>(),
                           .topology = {},
                           .keyboard = {},
                           .clock = std::make_shared<tessarix::runtime::ManualClock>()});
  EXPECT_EQ(cl::inject_computer_input(
                input, message(R"({"type":"computer.key","key":"a","down":true,"keycode":65})")),
            std::unexpected(std::string(cl::kComputerKeyboardUnavailable)));
}

TEST(InputTopologyCacheTest, TheMonitorsAreEnumeratedAgainOnceHalfASecondOld) {
  auto clock = std::make_shared<tessarix::runtime::ManualClock>();
  int enumerations = 0;
  cl::InputTopologyCache cache(
      [&] {
        ++enumerations;
        return cl::topology_of_desktop({0, 0, 1000 * enumerations, 500});
      },
      clock);
  EXPECT_EQ(cache.cached_input_topology().width, 1000);
  clock->advance(200ms);
  EXPECT_EQ(cache.cached_input_topology().width, 1000);
  clock->advance(299'999'999ns);  // 0.499999999 s after the refresh
  EXPECT_EQ(cache.cached_input_topology().width, 1000);
  clock->advance(1ns);
  EXPECT_EQ(cache.cached_input_topology().width, 2000);
  EXPECT_EQ(enumerations, 2);
}

TEST(InputTopologyCacheTest, ADesktopKnownByItsBoundsIsOnePrimaryMonitor) {
  EXPECT_EQ(
      cl::topology_of_desktop({0, 0, 1920, 1080}),
      (DisplayTopology{
          1920, 1080, {DisplayMonitor{1, "external", true, 0, 0, 1920, 1080, 1920, 1080}}, false}));
  EXPECT_EQ(cl::topology_of_desktop({0, 0, 0, -3}).monitors.at(0),
            (DisplayMonitor{1, "external", true, 0, 0, 1, 1, 1, 1}));
}

TEST_F(ComputerInputTest, ThePointerFollowsTheDesktopOnlyAfterTheCacheExpires) {
  ASSERT_TRUE(inject(pointer_text(1, 1)));
  EXPECT_EQ(injected().at(0), (MouseInputSpec{65501, 65474, 0, 0xC001}));
  injector_->set_desktop({0, 0, 1280, 720});
  clock_->advance(200ms);
  ASSERT_TRUE(inject(pointer_text(1, 1)));
  EXPECT_EQ(injected().at(0), (MouseInputSpec{65501, 65474, 0, 0xC001}));
  clock_->advance(300ms);
  ASSERT_TRUE(inject(pointer_text(1, 1)));
  EXPECT_EQ(injected().at(0), (MouseInputSpec{65484, 65444, 0, 0xC001}));  // 1279/1280, 719/720
}

TEST(AbsoluteCoordinateTest, NormalisedCoordinatesScaleToTheAbsoluteRange) {
  struct Case {
    double normalised;
    std::int32_t absolute;
  };
  const Case cases[] = {
      {0, 0},        {-0.5, 0},         {0.5, 32768},
      {1, 65535},    {1.5, 65535},      {1e300, 65535},
      {0.25, 16384}, {std::nan(""), 0}, {-std::numeric_limits<double>::infinity(), 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(cl::absolute_input_coordinate(c.normalised), c.absolute) << c.normalised;
  }
}

}  // namespace
}  // namespace computer_input_test
