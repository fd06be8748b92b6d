// The local mouse driving linked computers: where a crossing enters, the first movement that
// only records, the park-back and its hysteresis, the pointer rate on the manual clock, the
// position carried before every click and wheel turn or sent once the rate allows, and every
// road out of driving releasing what was held over there.
#include "computer_link/edge_crossing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "computer_link/computer_input.h"
#include "computer_link/key_forwarding.h"
#include "mesh_fixture.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_input_capture.h"

namespace tessarix::computer_link::edge_crossing_test {
namespace {

using namespace std::chrono_literals;
using mesh_testing::placement;
using mesh_testing::stored;
using mesh_testing::topology;
using mesh_testing::type_of;
using records::JsonValue;

double number(const JsonValue& message, std::string_view key) {
  const JsonValue* value = message.get(key);
  if (value == nullptr) return -1;
  if (const double* d = value->as_f64()) return *d;
  if (const std::uint64_t* u = value->as_u64()) return static_cast<double>(*u);
  if (const std::int64_t* i = value->as_i64()) return static_cast<double>(*i);
  return -1;
}

TEST(CrossingEntryPointTest, InsetIsTheOvershootInTargetPixelsKeptOffTheEdges) {
  struct Case {
    ScreenEdge edge;
    double along, depth, ws, hs, wt, ht;
    NormalisedPoint expected;
  };
  const Case cases[] = {
      // A fast push out of a 2560-wide desktop into a 1920-wide one.
      {ScreenEdge::right, 0.5, 0.01, 2560, 1440, 1920, 1080, {0.01 * 2560 / 1920, 0.5}},
      // A tiny overshoot still enters one pixel in; a huge one stops at the middle.
      {ScreenEdge::right, 0.5, 1e-9, 2560, 1440, 1920, 1080, {1.0 / 1920, 0.5}},
      {ScreenEdge::right, 0.5, 0.9, 2560, 1440, 1920, 1080, {0.5, 0.5}},
      {ScreenEdge::left, 0.25, 0.01, 2560, 1440, 1920, 1080, {1 - 0.01 * 2560 / 1920, 0.25}},
      // Top and bottom measure the overshoot in heights.
      {ScreenEdge::top, 0.4, 0.02, 2560, 1440, 1920, 1080, {0.4, 1 - 0.02 * 1440 / 1080}},
      {ScreenEdge::bottom, 0.4, 0.02, 2560, 1440, 1920, 1080, {0.4, 0.02 * 1440 / 1080}},
      // `along` never puts the pointer on a corner of the target.
      {ScreenEdge::right, -0.2, 0.01, 1920, 1080, 1920, 1080, {0.01, 0.003}},
      {ScreenEdge::bottom, 1.5, 0.01, 1920, 1080, 1920, 1080, {0.997, 0.01}},
      // A side under two pixels has no inset range: the middle of it.
      {ScreenEdge::right, 0.5, 0.01, 1920, 1080, 1, 1080, {0.5, 0.5}},
      {ScreenEdge::top, 0.5, 0.01, 1920, 1080, 1920, 1.5, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    const NormalisedPoint entry =
        crossing_entry_point(c.edge, c.along, c.depth, c.ws, c.hs, c.wt, c.ht);
    EXPECT_NEAR(entry.x, c.expected.x, 1e-12) << static_cast<int>(c.edge) << " " << c.along;
    EXPECT_NEAR(entry.y, c.expected.y, 1e-12) << static_cast<int>(c.edge) << " " << c.along;
  }
  EXPECT_NEAR(crossing_entry_point(ScreenEdge::right, 0.5, 0.01, 2560, 1440, 1920, 1080).x, 0.0133,
              1e-4);
}

// This computer 2560 x 1440 with "a" (1920 x 1080) to its right and "b" to the right of "a".
class EdgeCrossingTest : public mesh_testing::MeshTest {
 protected:
  void SetUp() override {
    build({stored("a"), stored("b")}, {.computers = {placement("a", 1), placement("b", 2)}});
    session("a", true, topology(1920, 1080));
    session("b", true, topology(1920, 1080));
    injector_ = std::make_shared<platform::RecordingInputInjector>();
    input_ = std::make_shared<ComputerInput>(
        ComputerInputOptions{.injector = injector_,
                             .topology = [] { return topology(2560, 1440); },
                             .keyboard = {},
                             .clock = clock_});
    source_ = std::make_shared<platform::ScriptedInputCapture>();
    // Watching, as when capture runs: the source takes the parks.
    ASSERT_TRUE(source_->start({}));
    capture_ = new_computer_capture(
        layout_, links_,
        ComputerCaptureWiring{.source = source_,
                              .input = input_,
                              .handlers = {},
                              .clock = clock_});
    capture_.enabled->store(true);
  }

  bool move(std::int32_t x, std::int32_t y) {
    return handle_local_mouse_event(
        capture_, {.action = LocalMouseAction::move, .point = {.x = x, .y = y}, .wheel_delta = 0});
  }
  bool click(LocalMouseAction action, std::int32_t wheel = 0) {
    return handle_local_mouse_event(capture_,
                                    {.action = action, .point = {}, .wheel_delta = wheel});
  }
  bool key(std::uint32_t code, bool down) {
    return handle_local_key_event(capture_, {.virtual_key = code, .down = down});
  }
  // Pushes the pointer out through the right edge of this computer into "a".
  void cross_into_a(std::int32_t y = 700) {
    ASSERT_FALSE(move(2500, y));
    ASSERT_TRUE(move(2585, y));
    ASSERT_TRUE(cursor());
    (void)sent_to_session("a");
    (void)source_->take_parks();
  }
  std::optional<RemoteCursor> cursor() { return *capture_.cursor->lock(); }
  // The types sent to a session, in order.
  std::vector<std::string> types_sent(const std::string& id) {
    std::vector<std::string> types;
    for (const auto& message : sent_to_session(id)) types.push_back(type_of(message));
    return types;
  }

  std::shared_ptr<platform::RecordingInputInjector> injector_;
  std::shared_ptr<platform::ScriptedInputCapture> source_;
  std::shared_ptr<ComputerInput> input_;
  ComputerCapture capture_;
};

TEST_F(EdgeCrossingTest, FirstMovementOnlyRecordsThenAPushThroughTheEdgeEntersAndParks) {
  // However far the first movement goes, there is no earlier point to measure it from.
  EXPECT_FALSE(move(2590, 700));
  EXPECT_TRUE(sent_to_session("a").empty());
  EXPECT_FALSE(move(2500, 700));
  EXPECT_FALSE(cursor());

  ASSERT_TRUE(move(2585, 700));
  const auto sent = sent_to_session("a");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(type_of(sent[0]), "computer.pointer");
  const auto driven = cursor();
  ASSERT_TRUE(driven);
  EXPECT_EQ(driven->computer_id, "a");
  EXPECT_NEAR(number(sent[0], "x"), driven->x, 1e-12);
  EXPECT_GT(driven->x, 0);
  EXPECT_LT(driven->x, 0.5);
  // Parked 24 pixels back inside the right edge and at least 24 inside the monitor, on a whole
  // pixel, through the capture (which reports no event for it) rather than an injected move.
  EXPECT_NEAR(driven->anchor_x, 2560 - 1 - 24, 1.5);
  EXPECT_NEAR(driven->anchor_y, 700, 1);
  EXPECT_EQ(source_->take_parks(),
            (std::vector{platform::CapturedPointerMove{.x = static_cast<std::int32_t>(driven->anchor_x),
                                             .y = static_cast<std::int32_t>(driven->anchor_y)}}));
  EXPECT_EQ(driven->anchor_x, std::round(driven->anchor_x));
  EXPECT_TRUE(injector_->take_mouse_inputs().empty());

  // A crossing into an unreachable computer lets the push through.
  release_remote_cursor(capture_, std::nullopt);
  capture_.crossing_suspended->store(false);
  task("a").connected->store(false);
  ASSERT_FALSE(move(2500, 700));
  EXPECT_FALSE(move(2585, 700));
  EXPECT_FALSE(cursor());
}

TEST_F(EdgeCrossingTest, ParkNearACornerStaysTwentyFourPixelsInsideTheMonitor) {
  ASSERT_FALSE(move(2500, 3));
  ASSERT_TRUE(move(2585, 3));
  const auto driven = cursor();
  ASSERT_TRUE(driven);
  EXPECT_GE(driven->anchor_y, 23.5);
  EXPECT_LE(driven->anchor_x, 2560 - 24);
}

TEST_F(EdgeCrossingTest, AfterAReleaseThePointerMustComeWellInsideBeforeCrossingAgain) {
  cross_into_a();
  release_remote_cursor(capture_, std::nullopt);
  EXPECT_TRUE(capture_.crossing_suspended->load());
  (void)sent_to_session("a");

  EXPECT_FALSE(move(2550, 700));  // first movement after the release
  EXPECT_FALSE(move(2585, 700));  // from 9 px inside: still held back
  EXPECT_FALSE(move(2545, 700));
  EXPECT_FALSE(move(2585, 700));  // from 14 px inside
  EXPECT_TRUE(capture_.crossing_suspended->load());
  EXPECT_FALSE(move(2400, 700));
  EXPECT_FALSE(move(2410, 700));  // from well inside: crossing allowed again
  EXPECT_FALSE(capture_.crossing_suspended->load());
  EXPECT_TRUE(sent_to_session("a").empty());
  EXPECT_TRUE(move(2600, 700));
  EXPECT_TRUE(cursor());
}

TEST_F(EdgeCrossingTest, PointerAtMostOnceEveryFourMillisecondsAndBeforeEveryClickOrWheel) {
  cross_into_a();
  const double anchor_x = cursor()->anchor_x;
  const double anchor_y = cursor()->anchor_y;
  const auto step = [&](int dx) {
    return move(static_cast<std::int32_t>(anchor_x) + dx, static_cast<std::int32_t>(anchor_y));
  };
  clock_->advance(2ms);
  EXPECT_TRUE(step(10));
  EXPECT_TRUE(sent_to_session("a").empty());  // 2 ms after the entry's pointer
  clock_->advance(2ms);
  EXPECT_TRUE(step(10));
  auto sent = sent_to_session("a");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_NEAR(number(sent[0], "x"), cursor()->x, 1e-12);
  clock_->advance(2ms);
  EXPECT_TRUE(step(10));
  EXPECT_TRUE(sent_to_session("a").empty());
  const double latest = cursor()->x;

  EXPECT_TRUE(click(LocalMouseAction::left_down));
  sent = sent_to_session("a");
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(type_of(sent[0]), "computer.pointer");
  EXPECT_NEAR(number(sent[0], "x"), latest, 1e-12);
  EXPECT_EQ(sent[1],
            mesh_testing::parse(R"({"type":"computer.button","button":"left","down":true})"));
  EXPECT_TRUE(cursor()->left_down);

  // The click's pointer does not reset the rate.
  clock_->advance(2ms);
  EXPECT_TRUE(step(10));
  EXPECT_EQ(sent_to_session("a").size(), 1U);

  // Wheel turns: the raw delta, vertical in dy, horizontal in dx.
  for (int turn = 0; turn < 4; ++turn) EXPECT_TRUE(click(LocalMouseAction::wheel, 10));
  EXPECT_TRUE(click(LocalMouseAction::horizontal_wheel, -120));
  sent = sent_to_session("a");
  ASSERT_EQ(sent.size(), 10U);
  for (int turn = 0; turn < 4; ++turn) {
    EXPECT_EQ(type_of(sent[2 * turn]), "computer.pointer");
    EXPECT_EQ(sent[2 * turn + 1],
              mesh_testing::parse(R"({"type":"computer.scroll","dx":0,"dy":10})"));
  }
  EXPECT_EQ(sent[9], mesh_testing::parse(R"({"type":"computer.scroll","dx":-120,"dy":0})"));

  // The middle button stays here.
  EXPECT_FALSE(click(LocalMouseAction::other));
  EXPECT_TRUE(sent_to_session("a").empty());
}

// Driving with a scheduler for the held position whose jobs the case runs itself, each at the
// time it asked for.
class HeldPointerTest : public EdgeCrossingTest {
 protected:
  struct Job {
    std::chrono::steady_clock::time_point due;
    std::function<void()> run;
  };

  void SetUp() override {
    EdgeCrossingTest::SetUp();
    capture_ = new_computer_capture(
        layout_, links_,
        ComputerCaptureWiring{.source = source_,
                              .input = input_,
                              .handlers = {},
                              .clock = clock_,
                              .run_later = [this](std::chrono::steady_clock::duration delay,
                                                  std::function<void()> job) {
                                jobs_.push_back({clock_->steady_now() + delay, std::move(job)});
                              }});
    capture_.enabled->store(true);
    cross_into_a();
  }
  bool step(int dx) {
    return move(static_cast<std::int32_t>(cursor()->anchor_x) + dx,
                static_cast<std::int32_t>(cursor()->anchor_y));
  }
  // Runs the jobs asked for so far, the clock moved to when each was due.
  void run_jobs() {
    auto jobs = std::exchange(jobs_, {});
    for (Job& job : jobs) {
      if (clock_->steady_now() < job.due) clock_->advance(job.due - clock_->steady_now());
      job.run();
    }
  }

  std::vector<Job> jobs_;
};

TEST_F(HeldPointerTest, AMovementTheRateHeldGoesOutOnceTheIntervalHasPassed) {
  // 1 ms and 2 ms after the entry's pointer: both held, one send scheduled for 4 ms.
  clock_->advance(1ms);
  EXPECT_TRUE(step(10));
  clock_->advance(1ms);
  EXPECT_TRUE(step(10));
  EXPECT_TRUE(sent_to_session("a").empty());
  ASSERT_EQ(jobs_.size(), 1U);
  const auto entered = jobs_[0].due - kRemotePointerInterval;
  run_jobs();
  auto sent = sent_to_session("a");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(type_of(sent[0]), "computer.pointer");
  EXPECT_NEAR(number(sent[0], "x"), cursor()->x, 1e-12);  // both movements
  EXPECT_EQ(cursor()->last_pointer_sent, entered + kRemotePointerInterval);
  EXPECT_TRUE(jobs_.empty());

  // A movement sent on time after one was held, then another held: the job, due before the
  // interval since that send has passed, sends nothing yet and asks again for the rest of it.
  clock_->advance(1ms);
  EXPECT_TRUE(step(10));
  ASSERT_EQ(jobs_.size(), 1U);
  clock_->advance(3ms);
  EXPECT_TRUE(step(10));
  EXPECT_EQ(sent_to_session("a").size(), 1U);
  const auto carried = clock_->steady_now();
  clock_->advance(1ms);
  EXPECT_TRUE(step(10));
  auto early = std::exchange(jobs_, {});
  ASSERT_EQ(early.size(), 1U);
  early[0].run();
  EXPECT_TRUE(sent_to_session("a").empty());
  ASSERT_EQ(jobs_.size(), 1U);
  EXPECT_EQ(jobs_[0].due, carried + kRemotePointerInterval);
  run_jobs();
  sent = sent_to_session("a");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_NEAR(number(sent[0], "x"), cursor()->x, 1e-12);
}

// What carries the held position first, or ends driving first, leaves the job nothing to send.
TEST_F(HeldPointerTest, NothingIsSentOnceTheHeldPositionWasCarriedOrDrivingEnded) {
  struct Case {
    const char* name;
    std::function<void()> before_the_job;
  };
  const Case cases[] = {
      {"a movement after the interval",
       [this] {
         clock_->advance(4ms);
         EXPECT_TRUE(step(10));
       }},
      {"a click", [this] { EXPECT_TRUE(click(LocalMouseAction::left_down)); }},
      {"a wheel turn", [this] { EXPECT_TRUE(click(LocalMouseAction::wheel, 120)); }},
      {"capture off", [this] { capture_.enabled->store(false); }},
      {"driving ended", [this] { remote_input_handlers().release_cursor(capture_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A movement sent, then one held 1 ms later.
    clock_->advance(5ms);
    EXPECT_TRUE(step(10));
    ASSERT_EQ(sent_to_session("a").size(), 1U);
    clock_->advance(1ms);
    EXPECT_TRUE(step(10));
    ASSERT_EQ(jobs_.size(), 1U);
    c.before_the_job();
    (void)sent_to_session("a");
    run_jobs();
    EXPECT_TRUE(sent_to_session("a").empty());
    EXPECT_TRUE(jobs_.empty());
    capture_.enabled->store(true);
  }
}

TEST_F(EdgeCrossingTest, TheVirtualPointerStaysOffTheEdgesOfTheDrivenComputer) {
  cross_into_a();
  const auto anchor = *cursor();
  for (int i = 0; i < 20; ++i) {
    clock_->advance(5ms);
    // Up and to the left, hard: "a" has this computer to its left, so keep to the top.
    EXPECT_TRUE(move(static_cast<std::int32_t>(anchor.anchor_x) + 3,
                     static_cast<std::int32_t>(anchor.anchor_y) - 400));
  }
  ASSERT_TRUE(cursor());
  EXPECT_GE(cursor()->y, 0.003);
  EXPECT_LE(cursor()->y, 0.997);
}

// Each road out of driving: what "a" is sent after a key and the left button went down there.
TEST_F(EdgeCrossingTest, EveryRoadOutOfDrivingReleasesWhatWasHeldThere) {
  struct Road {
    const char* name;
    std::function<void()> take;
    bool suspends;
  };
  const auto back_home = [this]() {
    const auto anchor = *this->cursor();
    this->clock_->advance(5ms);
    // Far left: across a's left edge, into this computer.
    EXPECT_TRUE(this->move(static_cast<std::int32_t>(anchor.anchor_x) - 2400,
                           static_cast<std::int32_t>(anchor.anchor_y)));
  };
  const auto on_to_b = [this]() {
    const auto anchor = *this->cursor();
    this->clock_->advance(5ms);
    EXPECT_TRUE(this->move(static_cast<std::int32_t>(anchor.anchor_x) + 2400,
                           static_cast<std::int32_t>(anchor.anchor_y)));
    EXPECT_EQ(this->cursor()->computer_id, "b");
  };
  const Road roads[] = {
      {"back home", back_home, false},
      {"on to b", on_to_b, false},
      {"control came home", [this]() { clear_control_target(this->capture_); }, true},
      {"capture stops", [this]() { remote_input_handlers().release_cursor(this->capture_); }, true},
      {"local user takes this computer back",
       [this]() {
         this->links_.control->lock()->owner =
             ControlOwner{.computer_id = "b", .held_input_key = "remote:b"};
         EXPECT_FALSE(this->key(66, true));
       },
       true},
      {"re-park fails",
       [this]() {
         this->source_->fail_parks("refused");
         const auto anchor = *this->cursor();
         EXPECT_FALSE(this->move(static_cast<std::int32_t>(anchor.anchor_x) + 5,
                                 static_cast<std::int32_t>(anchor.anchor_y)));
         this->source_->fail_parks(std::nullopt);
       },
       true},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    release_remote_cursor(capture_, std::nullopt);
    capture_.crossing_suspended->store(false);
    links_.control->lock()->owner.reset();
    cross_into_a();
    ASSERT_TRUE(key(65, true));
    ASSERT_TRUE(click(LocalMouseAction::left_down));
    (void)sent_to_session("a");
    (void)sent_to_session("b");

    road.take();
    const auto sent = sent_to_session("a");
    std::vector<std::string> types;
    for (const auto& message : sent) types.push_back(type_of(message));
    // Whatever the road, the last texts are the releases, key first, control last.
    ASSERT_GE(sent.size(), 3U);
    const auto tail = std::vector<JsonValue>(sent.end() - 3, sent.end());
    EXPECT_EQ(tail[0],
              mesh_testing::parse(R"({"type":"computer.key","keycode":65,"key":"a",)"
                                  R"("keycodePlatform":"windows","flags":0,"down":false})"));
    EXPECT_EQ(tail[1],
              mesh_testing::parse(R"({"type":"computer.button","button":"left","down":false})"));
    EXPECT_EQ(tail[2], mesh_testing::parse(R"({"type":"computer.control.release",)"
                                           R"("computerId":"this-desktop-0000"})"));
    if (road.suspends) {
      EXPECT_FALSE(cursor());
      EXPECT_TRUE(capture_.crossing_suspended->load());
    }
    // The computer driven next starts with nothing held.
    if (cursor()) {
      EXPECT_TRUE(cursor()->held_keys.empty());
      EXPECT_FALSE(cursor()->left_down);
      EXPECT_EQ(types_sent("b"), std::vector<std::string>{"computer.pointer"});
    }
  }
}

TEST_F(EdgeCrossingTest, BackHomeDoesNotHoldCrossingBackAndTheNextMovementOnlyRecords) {
  cross_into_a();
  const auto anchor = *cursor();
  clock_->advance(5ms);
  ASSERT_TRUE(move(static_cast<std::int32_t>(anchor.anchor_x) - 2400,
                   static_cast<std::int32_t>(anchor.anchor_y)));
  EXPECT_FALSE(cursor());
  EXPECT_FALSE(capture_.crossing_suspended->load());
  EXPECT_FALSE(*capture_.last_local_point->lock());
  // Pushed back hard (an overshoot of more than half this desktop): it lands halfway in.
  const auto parks = source_->take_parks();
  ASSERT_FALSE(parks.empty());
  EXPECT_NEAR(parks.back().x, 1280, 1);
  EXPECT_NEAR(parks.back().y, 700, 1);
  EXPECT_FALSE(move(2600, 700));
}

TEST_F(EdgeCrossingTest, ADisconnectedComputerEndsDrivingAtTheNextEvent) {
  cross_into_a();
  task("a").connected->store(false);
  drop_cursor_if_unreachable(capture_, "b");  // another computer: nothing changes
  EXPECT_TRUE(cursor());
  EXPECT_FALSE(click(LocalMouseAction::left_down));
  EXPECT_FALSE(cursor());
  EXPECT_TRUE(capture_.crossing_suspended->load());

  capture_.crossing_suspended->store(false);
  task("a").connected->store(true);
  cross_into_a();
  task("a").connected->store(false);
  drop_cursor_if_unreachable(capture_, "a");
  EXPECT_FALSE(cursor());
}

TEST_F(EdgeCrossingTest, CaptureOffLetsEverythingThrough) {
  capture_.enabled->store(false);
  EXPECT_FALSE(move(2500, 700));
  EXPECT_FALSE(move(2585, 700));
  EXPECT_FALSE(cursor());
  EXPECT_FALSE(*capture_.last_local_point->lock());
}

}  // namespace
}  // namespace tessarix::computer_link::edge_crossing_test
