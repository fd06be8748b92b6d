// Mouse batches, the clamped absolute placement, the stream-display jump, the touchpad's scroll
// direction and the system-gesture hand-over.
#include "trackpad/pointer_injection.h"

#include <gtest/gtest.h>

#include "platform/standin/recording_input_injector.h"
#include "trackpad/scroll_direction.h"
#include "trackpad/system_gesture.h"

namespace tessarix::trackpad {
namespace {

using platform::DesktopBounds;
using platform::MouseInputSpec;
using platform::RecordedCursorPlacement;
using platform::RecordingInputInjector;
using platform::ScreenPoint;

TEST(SendInputEvents, OnlyABatchTakenWholeSucceeds) {
  RecordingInputInjector injector;
  const MouseInputSpec batch[] = {{1, 2, 0, platform::kMouseMove}, {0, 0, 0, 0x0002}};
  EXPECT_TRUE(send_input_events(injector, batch));
  injector.accept_only_next(1, "access denied");
  auto refused = send_input_events(injector, batch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Windows SendInput accepted 1 of 2 mouse events: access denied");
}

struct PlacementCase {
  DesktopBounds desktop;
  ScreenPoint point;
  MouseInputSpec sent;
};

TEST(PlaceCursorClamped, ARefusedPlacementBecomesAnAbsoluteInputClampedIntoTheDesktop) {
  constexpr std::uint32_t kAbsolute = 0xC001;
  const PlacementCase cases[] = {
      {{-1920, 0, 3840, 1080}, {-5000, 540}, {8, 32798, 0, kAbsolute}},
      {{-1920, 0, 3840, 1080}, {10000, 540}, {65527, 32798, 0, kAbsolute}},
      {{-1920, 0, 3840, 1080}, {0, -3}, {32776, 30, 0, kAbsolute}},
      {{0, 0, 1, 1}, {7, 7}, {32768, 32768, 0, kAbsolute}},
  };
  for (const auto& c : cases) {
    RecordingInputInjector injector;
    injector.refuse_cursor_placement(true);
    injector.set_desktop(c.desktop);
    ASSERT_TRUE(place_cursor_clamped(injector, c.point));
    EXPECT_EQ(injector.take_mouse_inputs(), (std::vector<MouseInputSpec>{c.sent}))
        << c.point.x << "," << c.point.y;
  }
}

TEST(PlaceCursorClamped, PlacesDirectlyWhenAllowedAndNeedsADesktopOtherwise) {
  RecordingInputInjector injector;
  ASSERT_TRUE(place_cursor_clamped(injector, {-5, 7}));
  EXPECT_EQ(injector.take(),
            (std::vector<platform::RecordedInput>{RecordedCursorPlacement{{-5, 7}}}));

  injector.refuse_cursor_placement(true);
  injector.set_desktop({0, 0, 0, 1080});
  auto failed = place_cursor_clamped(injector, {1, 1});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kDesktopBoundsUnavailable);
  EXPECT_TRUE(injector.take_mouse_inputs().empty());
}

TEST(PlaceCursorOnDisplay, JumpsToTheCentreOnlyFromOutsideTheDisplay) {
  RecordingInputInjector injector;
  const DesktopBounds display{1920, 0, 1280, 720};
  injector.set_cursor({1920 + 5, 700});
  EXPECT_EQ(place_cursor_on_display(injector, display), false);
  EXPECT_EQ(place_cursor_on_display(injector, {0, 0, 0, 720}), false);
  EXPECT_TRUE(injector.take().empty());

  injector.set_cursor({1919, 700});  // one pixel left of it
  EXPECT_EQ(place_cursor_on_display(injector, display), true);
  EXPECT_EQ(injector.take(),
            (std::vector<platform::RecordedInput>{RecordedCursorPlacement{{1920 + 640, 360}}}));

  injector.fail_cursor_reads("no display");
  auto failed = place_cursor_on_display(injector, display);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not read Second Screen cursor: no display");
}

TEST(PlaceStreamCursor, DoesNothingWhileNoDeviceShowsASecondScreen) {
  RecordingInputInjector injector;
  injector.set_cursor({-100000, -100000});
  EXPECT_EQ(place_stream_cursor(injector, {}, std::string(64, 'a')), false);
  const StreamDisplayLookup none = [](std::string_view) {
    return std::optional<platform::DesktopBounds>();
  };
  EXPECT_EQ(place_stream_cursor(injector, none, std::string(64, 'a')), false);
  EXPECT_TRUE(injector.take().empty());
}

TEST(PlaceStreamCursor, ATouchDownBringsTheCursorOntoTheStreamDisplay) {
  RecordingInputInjector injector;
  injector.set_cursor({10, 10});
  const StreamDisplayLookup lookup = [](std::string_view token) {
    if (token != "tablet") return std::optional<platform::DesktopBounds>();
    return std::optional(platform::DesktopBounds{1920, 0, 1280, 800});
  };
  EXPECT_EQ(place_stream_cursor(injector, lookup, "tablet"), true);
  const auto placed = injector.take();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(std::get<platform::RecordedCursorPlacement>(placed[0]).point,
            (platform::ScreenPoint{2560, 400}));
  // Already on it: nothing moves.
  injector.set_cursor({2000, 10});
  EXPECT_EQ(place_stream_cursor(injector, lookup, "tablet"), false);
  EXPECT_EQ(place_stream_cursor(injector, lookup, "phone"), false);
}

TEST(ScrollDirection, TheQueryOutputsDecidingLineChoosesTheSigns) {
  const struct {
    const char* output;
    ScrollSigns signs;
  } cases[] = {
      {"\r\nHKEY_CURRENT_USER\\...\\PrecisionTouchPad\r\n    ScrollDirection    REG_DWORD    "
       "0x0\r\n",
       kTraditionalScrolling},
      {"    ScrollDirection    REG_DWORD    0x1\r\n", kNaturalScrolling},
      {"    scrolldirection    REG_DWORD    1", kNaturalScrolling},
      {"    ScrollDirection    REG_DWORD    0XfF\n", kNaturalScrolling},
      {"ScrollDirection REG_DWORD nonsense\nScrollDirection REG_DWORD 0x0\n",
       kTraditionalScrolling},                           // an unreadable number is passed over
      {"ScrollDirection 0x1\n", kTraditionalScrolling},  // two words only
      {"ScrollDirection REG_DWORD 0x100000000\n", kTraditionalScrolling},  // beyond 32 bits
      {"", kTraditionalScrolling},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scroll_signs_from_query_output(c.output), c.signs) << c.output;
  }
  EXPECT_EQ(read_touchpad_scroll_direction(), kNaturalScrolling);  // no query program here
}

TEST(SystemGesture, OnlyTheTwoSpaceKeysAreTakenAndNoneIsPerformedHere) {
  SystemGestureWorker gestures;
  EXPECT_FALSE(gestures.offer("system_space_up"));
  EXPECT_TRUE(gestures.offer(kSystemSpaceLeft));
  auto performed = perform_system_space_key(kSystemSpaceRight);
  ASSERT_FALSE(performed);
  EXPECT_EQ(performed.error(), "system key is unavailable on this platform: system_space_right");
}

}  // namespace
}  // namespace tessarix::trackpad
