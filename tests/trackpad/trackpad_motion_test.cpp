// The trackpad worker's clock, its sequence filter and pointer motion: the 4 ms loop on an
// injected clock, the glide of a move over the following ticks, and the filter's cases.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "worker_fixture.h"

namespace tessarix::trackpad {
namespace {

using platform::MouseInputSpec;
using testing::kPhoneA;
using testing::kPhoneB;
using testing::WorkerTest;

// The loop's time on a ManualClock: an empty wait moves the clock to the deadline (up to a
// budget of idle waits, or by a scripted stall), then reports the queue closed.
class ManualTimer final : public TrackpadTimer {
 public:
  ManualTimer(std::shared_ptr<runtime::ManualClock> clock, int idle_waits)
      : clock_(std::move(clock)), idle_waits_(idle_waits) {}
  Instant now() override { return clock_->steady_now(); }
  std::expected<TrackpadCommand, runtime::TryReceiveError> receive_until(
      runtime::ChannelReceiver<TrackpadCommand>& commands, Instant deadline) override {
    auto next = commands.try_receive();
    if (next || idle_waits_ == 0) return next;
    --idle_waits_;
    if (stall_ && idle_waits_ == stall_->first) {
      clock_->advance(stall_->second);
    } else if (deadline > clock_->steady_now()) {
      clock_->set_steady(deadline);
    }
    return std::unexpected(runtime::TryReceiveError::empty);
  }
  // When the idle budget reaches `at`, the wait overruns by `length` instead.
  void stall_at(int at, std::chrono::milliseconds length) { stall_ = {at, length}; }

 private:
  std::shared_ptr<runtime::ManualClock> clock_;
  int idle_waits_;
  std::optional<std::pair<int, std::chrono::milliseconds>> stall_;
};

// Every mouse input with the clock reading at which it reached the desktop.
class StampingInjector final : public platform::InputInjector {
 public:
  explicit StampingInjector(std::shared_ptr<runtime::ManualClock> clock)
      : clock_(std::move(clock)) {}
  platform::InjectionResult send_key_strokes(std::span<const platform::KeyStroke> s) override {
    return {s.size(), {}};
  }
  platform::InjectionResult send_mouse_inputs(std::span<const MouseInputSpec> inputs) override {
    for (const auto& input : inputs) sent.emplace_back(clock_->steady_now(), input);
    return {inputs.size(), {}};
  }
  bool set_cursor_position(platform::ScreenPoint) override { return true; }
  std::expected<platform::ScreenPoint, std::string> cursor_position() override {
    return platform::ScreenPoint{};
  }
  platform::DesktopBounds desktop_bounds() override { return {0, 0, 1920, 1080}; }
  std::expected<void, std::string> type_text(std::string_view) override { return {}; }
  std::string_view backend_name() const override { return "stamping"; }

  std::vector<std::pair<Instant, MouseInputSpec>> sent;

 private:
  std::shared_ptr<runtime::ManualClock> clock_;
};

struct LoopRun {
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<StampingInjector> injector = std::make_shared<StampingInjector>(clock);
  Instant start = clock->steady_now();

  std::unique_ptr<TrackpadWorker> worker() {
    return std::make_unique<TrackpadWorker>(TrackpadWorkerEnvironment{
        .clock = clock, .injector = [i = injector] { return i; }, .initial_scroll_signs = {}});
  }
  std::vector<std::pair<long, std::int32_t>> moves_by_millisecond() const {
    std::vector<std::pair<long, std::int32_t>> out;
    for (const auto& [at, input] : injector->sent) {
      EXPECT_EQ(input.flags, platform::kMouseMove);
      out.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count(),
                       input.dx);
    }
    return out;
  }
};

TEST(TrackpadLoop, OneMoveGlidesOverFourTicksOnTheInjectedClock) {
  LoopRun run;
  auto worker = run.worker();
  auto [sender, receiver] = runtime::make_channel<TrackpadCommand>();
  ASSERT_TRUE(sender.send(TrackpadEventCommand{kPhoneA, Move{.dx = 10, .dy = 0, .dt = 0.016}}));
  { auto gone = std::move(sender); }
  ManualTimer timer(run.clock, 12);
  run_trackpad_loop(receiver, *worker, timer);

  // Gain 1.7085 spreads 17.085 pixels as steps of 4.2712; rounding carries the remainder.
  using Moves = std::vector<std::pair<long, std::int32_t>>;
  EXPECT_EQ(run.moves_by_millisecond(), (Moves{{4, 4}, {8, 5}, {12, 4}, {16, 4}}));
  EXPECT_NEAR(worker->state().pointer_remainder.x, 0.0847, 1e-3);
  EXPECT_EQ(worker->state().pointer_remainder.y, 0);
  EXPECT_EQ(worker->state().glide_steps_left, 0);
}

TEST(TrackpadLoop, AStalledClockStartsAFreshBeatInsteadOfCatchingUp) {
  LoopRun run;
  auto worker = run.worker();
  auto [sender, receiver] = runtime::make_channel<TrackpadCommand>();
  // dt 0.04: ten steps of glide.
  ASSERT_TRUE(sender.send(TrackpadEventCommand{kPhoneA, Move{.dx = 40, .dy = 0, .dt = 0.04}}));
  { auto gone = std::move(sender); }
  ManualTimer timer(run.clock, 8);
  timer.stall_at(5, std::chrono::milliseconds(21));  // the third wait overruns to 8 + 21 ms
  run_trackpad_loop(receiver, *worker, timer);

  std::vector<long> at;
  for (const auto& [ms, dx] : run.moves_by_millisecond()) at.push_back(ms);
  // The stalled tick runs at 29 ms, the next one 4 ms after it; the last is the closing tick.
  EXPECT_EQ(at, (std::vector<long>{4, 8, 29, 33, 37, 41, 45, 49, 49}));
}

TEST(TrackpadLoop, EndsWithOneLastTickWhenEverySenderIsGone) {
  LoopRun run;
  auto worker = run.worker();
  auto [sender, receiver] = runtime::make_channel<TrackpadCommand>();
  ASSERT_TRUE(sender.send(TrackpadEventCommand{kPhoneA, Move{.dx = 10, .dy = 0, .dt = 0.016}}));
  { auto gone = std::move(sender); }
  ManualTimer timer(run.clock, 0);  // no waiting at all: the queue reads closed at once
  run_trackpad_loop(receiver, *worker, timer);
  ASSERT_EQ(run.injector->sent.size(), 1u);  // the final tick took the first step
  EXPECT_EQ(run.injector->sent[0].second.dx, 4);
}

// ---- sequence filter ---------------------------------------------------------------------

struct Arrival {
  enum Kind { move, click, contact, reset } kind;
  std::optional<std::uint64_t> seq;
  bool accepted;
  const std::string* token = &kPhoneA;
};

struct FilterCase {
  const char* name;
  std::vector<Arrival> arrivals;
};

class SequenceFilterTest : public WorkerTest, public ::testing::WithParamInterface<FilterCase> {
 protected:
  // Accepted moves set the last-move instant; accepted clicks reach the desktop.
  bool arrives(const Arrival& a) {
    clock_->advance(std::chrono::milliseconds(1));
    const Instant now = clock_->steady_now();
    switch (a.kind) {
      case Arrival::move:
        handle(Move{.dx = 0, .dy = 0, .seq = a.seq}, *a.token);
        return worker_.state().last_move == now;
      case Arrival::click:
        handle(Click{.button = TrackpadButton::left, .seq = a.seq}, *a.token);
        return injector_->take_mouse_inputs().size() == 2;
      case Arrival::contact:
        handle(Contact{.active = true, .fingers = 1, .seq = a.seq}, *a.token);
        return worker_.state().pointer_active;
      case Arrival::reset:
        handle(Reset{}, *a.token);
        return true;
    }
    return false;
  }
};

TEST_P(SequenceFilterTest, AcceptsOnlyNewNumbersAndLateClicks) {
  int index = 0;
  for (const auto& arrival : GetParam().arrivals) {
    worker_.state().pointer_active = false;
    EXPECT_EQ(arrives(arrival), arrival.accepted) << "arrival " << index;
    ++index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceFilterTest,
    ::testing::Values(FilterCase{"ZeroRepeatsAndOlderNumbersAreDropped",
                                 {{Arrival::move, 0, false},
                                  {Arrival::move, 3, true},
                                  {Arrival::move, 3, false},
                                  {Arrival::move, 2, false},
                                  {Arrival::move, 4, true}}},
                      FilterCase{"LateClicksWithinTheWindowCountOnce",
                                 {{Arrival::move, 7, true},
                                  {Arrival::click, 5, true},
                                  {Arrival::click, 5, false},
                                  {Arrival::click, 7, false},
                                  {Arrival::move, 107, true},
                                  {Arrival::click, 7, false},  // 100 behind
                                  {Arrival::click, 44, true},  // 63 behind: the window's edge
                                  {Arrival::click, 43, false}}},
                      FilterCase{"AJumpBeyondTheWindowForgetsWhatWasSeen",
                                 {{Arrival::move, 1, true},
                                  {Arrival::move, 200, true},
                                  {Arrival::click, 199, true},
                                  {Arrival::click, 1, false}}},
                      FilterCase{"UnnumberedEventsAlwaysPass",
                                 {{Arrival::move, 9, true},
                                  {Arrival::move, std::nullopt, true},
                                  {Arrival::move, std::nullopt, true}}},
                      FilterCase{"AContactWithFingersRestartsTheNumbering",
                                 {{Arrival::move, 50, true},
                                  {Arrival::contact, 1, true},
                                  {Arrival::move, 2, true},
                                  {Arrival::move, 1, false}}},
                      FilterCase{"AResetRestartsTheNumbering",
                                 {{Arrival::move, 50, true},
                                  {Arrival::reset, std::nullopt, true},
                                  {Arrival::move, 1, true}}},
                      FilterCase{"EachDeviceHasItsOwnWindow",
                                 {{Arrival::move, 10, true},
                                  {Arrival::move, 5, true, &kPhoneB},
                                  {Arrival::move, 6, true, &kPhoneB},
                                  {Arrival::move, 6, false},
                                  {Arrival::reset, std::nullopt, true, &kPhoneB},
                                  {Arrival::move, 10, false}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- motion --------------------------------------------------------------------------------

std::vector<std::int32_t> horizontal_moves(
    const std::vector<std::vector<MouseInputSpec>>& per_tick) {
  std::vector<std::int32_t> out;
  for (const auto& sent : per_tick) {
    for (const auto& input : sent) {
      EXPECT_EQ(input.flags, platform::kMouseMove);
      out.push_back(input.dx);
    }
  }
  return out;
}

TEST_F(WorkerTest, AMoveBelowTheThresholdOnlyMeasuresTheInterval) {
  handle(Move{.dx = 0.02, .dy = 0.01, .dt = 0.02});
  EXPECT_TRUE(worker_.state().pointer_active);
  EXPECT_DOUBLE_EQ(worker_.state().move_interval, 0.02);
  EXPECT_EQ(worker_.state().glide_steps_left, 0);
  EXPECT_TRUE(horizontal_moves(ticks(3)).empty());
}

TEST_F(WorkerTest, AMoveTheOtherWayCancelsWhatWasStillPendingOnThatAxis) {
  handle(Move{.dx = 30, .dy = 5, .dt = 0.04});
  (void)ticks(2);
  const double pending_y = worker_.state().pending_glide.y;
  handle(Move{.dx = -1, .dy = 1, .dt = 0.04});
  const double pace = (std::sqrt(2.0) / 60 / 0.04) / 18;
  const double gain = 1.65 * std::pow(pace, 1.35) + 0.92;
  // The leftward step replaces the rest of the rightward glide; the vertical one adds up.
  EXPECT_DOUBLE_EQ(worker_.state().pending_glide.x, -gain);
  EXPECT_DOUBLE_EQ(worker_.state().pending_glide.y, pending_y + gain);
}

TEST_F(WorkerTest, TheIntervalFollowsDtOrTheMeasuredGap) {
  struct Case {
    std::optional<double> dt;
    std::chrono::milliseconds gap;
    double interval;  // from the previous 1/60
  };
  const Case cases[] = {
      {0.5, std::chrono::milliseconds(10), 0.1},      // dt clamped
      {0.001, std::chrono::milliseconds(10), 0.004},  // dt clamped from below
      {0.0, std::chrono::milliseconds(10), 1.0 / 60 + (0.010 - 1.0 / 60) * 0.65},
      {-1.0, std::chrono::milliseconds(30), 1.0 / 60 + (0.030 - 1.0 / 60) * 0.65},
      {std::nullopt, std::chrono::milliseconds(200), 1.0 / 60},  // too long a gap: unchanged
      {std::nullopt, std::chrono::milliseconds(5), 1.0 / 60},    // too short a gap: unchanged
  };
  for (const auto& c : cases) {
    worker_.glide_reset();
    handle(Move{.dx = 1, .dy = 0, .dt = 0.1});  // sets last move
    worker_.state().move_interval = 1.0 / 60;
    clock_->advance(c.gap);
    handle(Move{.dx = 1, .dy = 0, .dt = c.dt});
    EXPECT_NEAR(worker_.state().move_interval, c.interval, 1e-12)
        << "dt " << c.dt.value_or(-99) << " gap " << c.gap.count();
  }
}

TEST_F(WorkerTest, TheOpticalProfileFollowsItsOwnGainAndSpreadsOverAtMostThreeTicks) {
  handle(Move{.dx = 2, .dy = 0, .dt = 0.1, .profile = "optical"});
  // speed / interval = 20: t = 8/46, target = 31 t^0.62 + 3; rising at 0.62 from 3.
  const double t = 8.0 / 46;
  const double gain = 3 + (31 * std::pow(t, 0.62) + 3 - 3) * 0.62;
  EXPECT_NEAR(worker_.state().optical_gain, gain, 1e-12);
  EXPECT_NEAR(worker_.state().pending_glide.x, 2 * gain, 1e-12);
  EXPECT_EQ(worker_.state().glide_steps_left, 3);  // 0.1 * 0.2 / 0.004 = 5, at most 3
  const auto moves = horizontal_moves(ticks(5));
  EXPECT_EQ(moves.size(), 3u);
}

TEST_F(WorkerTest, AFailedMoveGoesThroughTheFallbackAndDropsTheRemainder) {
  handle(Move{.dx = 10, .dy = 0, .dt = 0.016});
  injector_->accept_only_next(0, "refused");
  clock_->advance(kTrackpadTick);
  ASSERT_TRUE(worker_.tick());
  EXPECT_EQ(fallback_->calls, (std::vector<std::string>{"move 4 0"}));  // the step, rounded
  EXPECT_EQ(worker_.state().pointer_remainder, Vec2{});

  injector_->accept_only_next(0, "refused");
  fallback_->failure = "no pointer";
  clock_->advance(kTrackpadTick);
  auto failed = worker_.tick();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "move failed: no pointer; fallback failed");
}

TEST_F(WorkerTest, NoFallbackFacilityMakesTheTrackpadUnavailable) {
  fallback_refused_ = "no uinput";
  handle(Move{.dx = 10, .dy = 0, .dt = 0.016});
  injector_->accept_only_next(0, "refused");
  clock_->advance(kTrackpadTick);
  auto failed = worker_.tick();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "trackpad unavailable: no uinput");
}

TEST_F(WorkerTest, ATouchDownThatJumpsToTheStreamDisplayStopsAllMotion) {
  handle(Move{.dx = 30, .dy = 0, .dt = 0.04});
  stream_cursor_moves_ = true;
  handle(Contact{.active = true, .fingers = 1});
  EXPECT_EQ(worker_.state().pending_glide, Vec2{});
  EXPECT_TRUE(worker_.state().pointer_active);
  EXPECT_TRUE(horizontal_moves(ticks(3)).empty());
}

}  // namespace
}  // namespace tessarix::trackpad
