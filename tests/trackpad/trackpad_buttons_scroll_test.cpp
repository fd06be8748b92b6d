// Clicks, held buttons and their owners, scrolling with its finger phase and momentum, and the
// system gestures of the trackpad worker.
#include <gtest/gtest.h>

#include <cmath>

#include "worker_fixture.h"

namespace tessarix::trackpad {
namespace {

using platform::MouseInputSpec;
using testing::kPhoneA;
using testing::kPhoneB;
using testing::WorkerTest;

MouseInputSpec flag(std::uint32_t flags) {
  return {0, 0, 0, flags};
}

// The wheel steps (units / 12) of the vertical wheel inputs, tick by tick, zeros left out.
std::vector<std::int32_t> vertical_steps(const std::vector<std::vector<MouseInputSpec>>& ticks) {
  std::vector<std::int32_t> out;
  for (const auto& sent : ticks) {
    for (const auto& input : sent) {
      if (input.flags == platform::kMouseWheel) {
        out.push_back(static_cast<std::int32_t>(input.mouse_data) / 12);
      }
    }
  }
  return out;
}

// ---- buttons ------------------------------------------------------------------------------

TEST_F(WorkerTest, AHeldButtonBelongsToOneDeviceAndAnotherPressTakesItOver) {
  using In = std::vector<MouseInputSpec>;
  handle(Button{.button = TrackpadButton::left, .active = true}, kPhoneA);
  EXPECT_EQ(injector_->take_mouse_inputs(), (In{flag(platform::kMouseLeftDown)}));

  ::testing::internal::CaptureStderr();
  handle(Button{.button = TrackpadButton::left, .active = true}, kPhoneB);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(injector_->take_mouse_inputs(),
            (In{flag(platform::kMouseLeftUp), flag(platform::kMouseLeftDown)}));
  EXPECT_NE(log.find("[quillmarsh] released stale trackpad button owned by aaaaaa"),
            std::string::npos);
  EXPECT_EQ(log.find(kPhoneA), std::string::npos);  // never the token itself

  handle(Button{.button = TrackpadButton::left, .active = false}, kPhoneA);  // not its button now
  handle(Button{.button = TrackpadButton::left, .active = true}, kPhoneB);   // already held
  EXPECT_TRUE(injector_->take_mouse_inputs().empty());

  handle(Button{.button = TrackpadButton::left, .active = false}, kPhoneB);
  EXPECT_EQ(injector_->take_mouse_inputs(), (In{flag(platform::kMouseLeftUp)}));
  handle(Button{.button = TrackpadButton::left, .active = false}, kPhoneB);  // nothing held
  EXPECT_TRUE(injector_->take_mouse_inputs().empty());
  EXPECT_EQ(worker_.state().held_button, HeldButton::none);
  EXPECT_FALSE(worker_.state().button_owner);
}

TEST_F(WorkerTest, PressingTheOtherButtonReleasesTheFirst) {
  handle(Button{.button = TrackpadButton::left, .active = true});
  handle(Button{.button = TrackpadButton::right, .active = true});
  EXPECT_EQ(
      injector_->take_mouse_inputs(),
      (std::vector<MouseInputSpec>{flag(platform::kMouseLeftDown), flag(platform::kMouseLeftUp),
                                   flag(platform::kMouseRightDown)}));
  EXPECT_EQ(worker_.state().held_button, HeldButton::right);
}

TEST_F(WorkerTest, TheOwnersContactResetOrGestureLetsGoOfItsButton) {
  const TrackpadEvent releasing[] = {Contact{.active = true, .fingers = 1}, Reset{},
                                     SystemGesture{.gesture = TrackpadGesture::space_left}};
  for (const auto& event : releasing) {
    handle(Button{.button = TrackpadButton::right, .active = true}, kPhoneA);
    handle(Contact{.active = true, .fingers = 1}, kPhoneB);  // another device's touch: kept
    EXPECT_EQ(worker_.state().held_button, HeldButton::right);
    (void)injector_->take_mouse_inputs();
    handle(event, kPhoneA);
    EXPECT_EQ(injector_->take_mouse_inputs(),
              (std::vector<MouseInputSpec>{flag(platform::kMouseRightUp)}))
        << "event " << event.index();
    EXPECT_FALSE(worker_.state().button_owner);
  }
}

TEST_F(WorkerTest, AFailedReleaseKeepsTheButtonForALaterTry) {
  handle(Button{.button = TrackpadButton::left, .active = true});
  (void)injector_->take_mouse_inputs();
  injector_->accept_only_next(0, "refused");
  fallback_->failure = "stuck";
  auto failed = worker_.handle(
      TrackpadEventCommand{kPhoneA, Button{.button = TrackpadButton::left, .active = false}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "button state failed: stuck");
  EXPECT_EQ(worker_.state().held_button, HeldButton::left);
  EXPECT_EQ(worker_.state().button_owner, kPhoneA);

  fallback_->failure.reset();
  handle(Button{.button = TrackpadButton::left, .active = false});
  EXPECT_EQ(injector_->take_mouse_inputs(),
            (std::vector<MouseInputSpec>{flag(platform::kMouseLeftUp)}));
  EXPECT_EQ(worker_.state().held_button, HeldButton::none);
}

TEST_F(WorkerTest, ATakeOverWhoseReleaseFailsPressesNothingAndTheNextPressRetries) {
  handle(Button{.button = TrackpadButton::left, .active = true}, kPhoneA);
  (void)injector_->take_mouse_inputs();
  injector_->accept_only_next(0, "refused");
  fallback_->failure = "stuck";
  ASSERT_FALSE(worker_.handle(
      TrackpadEventCommand{kPhoneB, Button{.button = TrackpadButton::right, .active = true}}));
  EXPECT_EQ(worker_.state().held_button, HeldButton::left);
  EXPECT_FALSE(worker_.state().button_owner);  // the previous owner is forgotten first

  fallback_->failure.reset();
  handle(Button{.button = TrackpadButton::right, .active = true}, kPhoneB);
  EXPECT_EQ(
      injector_->take_mouse_inputs(),
      (std::vector<MouseInputSpec>{flag(platform::kMouseLeftUp), flag(platform::kMouseRightDown)}));
  EXPECT_EQ(worker_.state().button_owner, kPhoneB);
}

TEST_F(WorkerTest, AClickIsPressAndReleaseInOneBatchAndFallsBackWhenRefused) {
  handle(Click{.button = TrackpadButton::right});
  EXPECT_EQ(injector_->take_mouse_inputs(),
            (std::vector<MouseInputSpec>{flag(platform::kMouseRightDown),
                                         flag(platform::kMouseRightUp)}));
  injector_->accept_only_next(1, "half");
  handle(Click{.button = TrackpadButton::left});
  EXPECT_EQ(fallback_->calls, (std::vector<std::string>{"click left"}));
  EXPECT_EQ(worker_.state().held_button, HeldButton::none);
}

TEST_F(WorkerTest, ASystemGestureStopsMotionAndHandsItsKeyOn) {
  handle(Move{.dx = 30, .dy = 0, .dt = 0.04});
  handle(Scroll{.dx = 0, .dy = 50, .dt = 0.02});
  handle(SystemGesture{.gesture = TrackpadGesture::space_right});
  EXPECT_EQ(forwarded_, (std::vector<std::string>{"system_space_right"}));
  EXPECT_FALSE(worker_.state().pointer_active);
  EXPECT_FALSE(worker_.state().scrolling);
  EXPECT_EQ(worker_.state().pending_scroll, Vec2{});
  (void)injector_->take_mouse_inputs();
  for (const auto& sent : ticks(5)) EXPECT_TRUE(sent.empty());
}

// ---- scrolling ----------------------------------------------------------------------------

TEST_F(WorkerTest, OneNaturalScrollFromRestGivesTwentyTwoWheelSteps) {
  handle(Scroll{.dx = 0, .dy = 100, .dt = 1.0 / 60});
  const auto steps = vertical_steps(ticks(14));
  EXPECT_EQ(steps, (std::vector<std::int32_t>{-4, -5, -4, -5, -2, -1, -1}));
  EXPECT_FALSE(worker_.state().momentum);
  EXPECT_EQ(worker_.state().scroll_velocity, Vec2{});  // faded below the output threshold
}

TEST_F(WorkerTest, ChangingTheDirectionFirstFlushesWhatWasPendingTheOldWay) {
  handle(Scroll{.dx = 0, .dy = 100, .dt = 1.0 / 60});
  handle(Scroll{.dx = 0, .dy = 100, .natural = false});
  EXPECT_EQ(vertical_steps({injector_->take_mouse_inputs()}), (std::vector<std::int32_t>{-4}));
  EXPECT_EQ(worker_.state().scroll_signs, kTraditionalScrolling);
  const auto next = vertical_steps(ticks(1));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_GT(next[0], 0);
}

TEST_F(WorkerTest, OneTickSendsAtMostTwelveStepsPerAxis) {
  worker_.state().scrolling = true;
  worker_.state().scroll_steps_left = 1;
  worker_.state().scroll_velocity = {-20, 20};
  const auto sent = ticks(1).front();
  EXPECT_EQ(sent, (std::vector<MouseInputSpec>{
                      {0, 0, static_cast<std::uint32_t>(-144), platform::kMouseHorizontalWheel},
                      {0, 0, 144, platform::kMouseWheel}}));
}

TEST_F(WorkerTest, ARefusedWheelScrollsThroughTheFallback) {
  worker_.state().scrolling = true;
  worker_.state().scroll_steps_left = 1;
  worker_.state().scroll_velocity = {3, -2};
  injector_->accept_only_next(0, "refused");
  (void)ticks(1);
  EXPECT_EQ(fallback_->calls, (std::vector<std::string>{"wheel-h 3", "wheel-v -2"}));
}

TEST_F(WorkerTest, ALiftWithSpeedGlidesOnAsMomentumUntilItFades) {
  handle(Contact{.active = true, .fingers = 2});
  EXPECT_TRUE(worker_.state().scrolling);
  handle(Contact{.active = false, .fingers = 0, .dx = 0, .dy = 400});
  ASSERT_TRUE(worker_.state().momentum);
  const double start = worker_.state().scroll_velocity.y;
  // c = -72 (1 + 0.34 (72/34)^0.72) x 0.375; the boost is at its top of 1.42.
  const double c = -72 * (1 + 0.34 * std::pow(72.0 / 34, 0.72)) * 0.375;
  EXPECT_NEAR(start, 1.42 * c, 1e-9);

  const auto first = vertical_steps(ticks(1));
  EXPECT_EQ(first, (std::vector<std::int32_t>{-12}));
  EXPECT_NEAR(worker_.state().scroll_velocity.y, start * 0.9975, 1e-9);

  int ticks_left = 5000;
  while (worker_.state().momentum && --ticks_left > 0) (void)ticks(1);
  ASSERT_GT(ticks_left, 0);
  EXPECT_FALSE(worker_.state().scrolling);
  EXPECT_EQ(worker_.state().scroll_velocity, Vec2{});
  EXPECT_EQ(worker_.state().wheel_remainder, Vec2{});
  EXPECT_EQ(worker_.state().momentum_ticks, 0);
}

TEST_F(WorkerTest, ASlowLiftEndsScrollingWithoutMomentum) {
  handle(Contact{.active = true, .fingers = 2});
  handle(Contact{.active = false, .dx = 0.005, .dy = -0.005});
  EXPECT_FALSE(worker_.state().scrolling);
  EXPECT_FALSE(worker_.state().momentum);
  for (const auto& sent : ticks(3)) EXPECT_TRUE(sent.empty());
}

TEST_F(WorkerTest, AMoveEndsAScrollAfterFlushingItsPendingInput) {
  handle(Scroll{.dx = 0, .dy = 100, .dt = 1.0 / 60});
  handle(Move{.dx = 0.01, .dy = 0});
  EXPECT_EQ(vertical_steps({injector_->take_mouse_inputs()}), (std::vector<std::int32_t>{-4}));
  EXPECT_FALSE(worker_.state().scrolling);
  for (const auto& sent : ticks(3)) EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace tessarix::trackpad
