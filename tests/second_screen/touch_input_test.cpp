// Touch and wheel input mapped onto the second screen's monitor and injected: golden points,
// clamps, the batch sequence rule, drags, clicks and the wheel.
#include "second_screen/touch_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "second_screen_fixture.h"

namespace tessarix::second_screen {
namespace touch_input_test {

using platform::MouseInputSpec;
using trackpad::TouchContact;

const std::string kTablet(64, 'a');
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TouchContact contact(std::string phase, double x, double y,
                     std::optional<std::uint64_t> seq = std::nullopt, double pressure = 1.0,
                     std::optional<std::string> button = std::nullopt) {
  return {std::move(phase), x, y, pressure, std::move(button), seq};
}

// A session on the first virtual monitor, 1280 x 800 at (1920, 0).
class SecondScreenTouch : public ::testing::Test, public SecondScreenFixture {
 protected:
  void SetUp() override {
    auto request = tablet_request();
    request.width = 1280;
    request.height = 800;
    auto admitted = admit_second_screen_session(*manager, kTablet, request);
    ASSERT_TRUE(admitted) << admitted.error();
    (void)injector->take();
  }
  std::vector<std::uint32_t> button_flags() {
    std::vector<std::uint32_t> flags;
    for (const auto& input : injector->take_mouse_inputs()) flags.push_back(input.flags);
    return flags;
  }
  records::SecondScreenStatus status() { return *find_second_screen_status(*manager, kTablet); }
};

TEST_F(SecondScreenTouch, ContactsLandOnTheMonitorWithTheirEdgesAndClamps) {
  const struct {
    double x, y;
    platform::ScreenPoint expected;
  } cases[] = {
      {1.0, 1.0, {3199, 799}},  // the last pixel, not one past it
      {0.0, 0.0, {1920, 0}},
      {0.5, 0.5, {1920 + 640, 400}},  // 639.5 rounds away from zero
      {-3.0, 7.0, {1920, 799}},
      {kNaN, kNaN, {1920, 0}},
      {std::numeric_limits<double>::infinity(), -0.0, {3199, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_second_screen_touch(*manager, kTablet, contact("move", c.x, c.y)), c.expected)
        << c.x << ", " << c.y;
  }
  EXPECT_EQ(status().touch_events_processed, std::size(cases));
  // A plain move only moves the cursor.
  EXPECT_TRUE(button_flags().empty());
  EXPECT_FALSE(apply_second_screen_touch(*manager, std::string(64, 'z'), contact("move", 0, 0)));
}

TEST_F(SecondScreenTouch, PressureIsClampedAndNotANumberCountsAsFull) {
  const struct {
    double pressure, stored;
  } cases[] = {{1.7, 1.0}, {-0.2, 0.0}, {kNaN, 1.0}, {0.25, 0.25}};
  for (const auto& c : cases) {
    ASSERT_TRUE(
        apply_second_screen_touch(*manager, kTablet, contact("move", 0, 0, {}, c.pressure)));
    EXPECT_EQ(status().last_pressure, c.stored) << c.pressure;
  }
}

TEST_F(SecondScreenTouch, OnlyTheFirstContactOfABatchIsTakenAndOlderBatchesAreDropped) {
  EXPECT_TRUE(apply_second_screen_touch(*manager, kTablet, contact("down", 0.1, 0.1, 7)));
  EXPECT_FALSE(apply_second_screen_touch(*manager, kTablet, contact("down", 0.9, 0.9, 7)));
  EXPECT_FALSE(apply_second_screen_touch(*manager, kTablet, contact("up", 0.9, 0.9, 6)));
  // Contacts without seq are never dropped.
  EXPECT_TRUE(apply_second_screen_touch(*manager, kTablet, contact("move", 0.2, 0.2)));
  EXPECT_TRUE(apply_second_screen_touch(*manager, kTablet, contact("up", 0.2, 0.2, 8)));
  EXPECT_EQ(status().touch_events_processed, 3u);
  EXPECT_EQ(button_flags(),
            (std::vector<std::uint32_t>{platform::kMouseLeftDown, platform::kMouseLeftUp}));
}

TEST_F(SecondScreenTouch, AMoveWithSeqWhileNothingIsHeldStartsADrag) {
  ASSERT_TRUE(apply_second_screen_touch(*manager, kTablet, contact("move", 0.5, 0.5, 1)));
  EXPECT_TRUE(status().is_mouse_down);
  ASSERT_TRUE(apply_second_screen_touch(*manager, kTablet, contact("move", 0.6, 0.5, 2)));
  ASSERT_TRUE(apply_second_screen_touch(*manager, kTablet, contact("cancel", 0.6, 0.5, 3)));
  EXPECT_FALSE(status().is_mouse_down);
  EXPECT_EQ(button_flags(),
            (std::vector<std::uint32_t>{platform::kMouseLeftDown, platform::kMouseLeftUp}));
}

TEST_F(SecondScreenTouch, ClicksPauseBetweenDownAndUpAndTheRightButtonIsChosenByName) {
  const struct {
    const char* action;
    std::optional<std::string> button;
    std::vector<std::uint32_t> flags;
  } cases[] = {
      {"click", std::nullopt, {platform::kMouseLeftDown, platform::kMouseLeftUp}},
      {"right_click", "right", {platform::kMouseRightDown, platform::kMouseRightUp}},
      {"right_click", std::nullopt, {platform::kMouseLeftDown, platform::kMouseLeftUp}},
      {"down", "right", {platform::kMouseRightDown}},
      {"wiggle", "right", {}},
  };
  for (const auto& c : cases) {
    pauses.clear();
    ASSERT_TRUE(
        apply_second_screen_touch(*manager, kTablet, contact(c.action, 0, 0, {}, 1.0, c.button)));
    EXPECT_EQ(button_flags(), c.flags) << c.action;
    const bool click = std::string_view(c.action).ends_with("click");
    EXPECT_EQ(pauses.size(), click ? 1u : 0u) << c.action;
  }
}

TEST_F(SecondScreenTouch, ScrollsRoundTheirAmountsAndSendTwelveUnitsEach) {
  const auto sent = apply_second_screen_scroll(*manager, kTablet, 0.4, -2.6);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, (std::pair{0.4, -2.6}));
  auto inputs = injector->take_mouse_inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].flags, platform::kMouseWheel);
  EXPECT_EQ(static_cast<std::int32_t>(inputs[0].mouse_data), -36);

  ASSERT_TRUE(apply_second_screen_scroll(*manager, kTablet, 3, 1e12));
  inputs = injector->take_mouse_inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].flags, platform::kMouseHorizontalWheel);
  EXPECT_EQ(static_cast<std::int32_t>(inputs[0].mouse_data), 36);
  EXPECT_EQ(static_cast<std::int32_t>(inputs[1].mouse_data),
            std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(status().scroll_events_processed, 2u);
  EXPECT_FALSE(apply_second_screen_scroll(*manager, std::string(64, 'z'), 1, 1));
}

TEST(SecondScreenRounding, SaturatesAndTakesNotANumberAsZero) {
  EXPECT_EQ(saturating_round(2.5), 3);
  EXPECT_EQ(saturating_round(-2.5), -3);
  EXPECT_EQ(saturating_round(kNaN), 0);
  EXPECT_EQ(saturating_round(1e20), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_round(-1e20), std::numeric_limits<std::int32_t>::min());
}

}  // namespace touch_input_test
}  // namespace tessarix::second_screen
