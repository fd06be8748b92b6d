// The hardware path's rules over scripted parts: the encoder transform's frame cycle (size check,
// event waits and their time limit, sample timing, output buffers, the SPS line once) and desktop
// duplication (native size, background recovery up to the limit, statistics).
#include "video/hardware_paths.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/standin/scripted_displays.h"

namespace tessarix::video {
namespace hardware_paths_test {
namespace {

using namespace std::chrono_literals;

struct ScriptedTransform final : HardwareTransform {
  std::deque<std::optional<int>> events;  // none: "no event waiting" once
  std::vector<SampleTiming> inputs;
  std::vector<std::size_t> offered_buffers;
  std::vector<std::uint8_t> output = {0, 0,    0,    1, 0x67, 0x42, 0xc0, 0x1f, 0,   0,
                                      1, 0x68, 0xce, 0, 0,    0,    1,    0x65, 0x88};
  bool no_sample = false;
  std::uint32_t buffer_size = 200'000;
  bool own_samples = false;

  std::expected<std::optional<int>, std::string> poll_event() override {
    if (events.empty()) return std::optional<int>();
    auto next = events.front();
    events.pop_front();
    return next;
  }
  std::expected<void, std::string> process_input(std::span<const std::uint8_t>, std::int64_t time,
                                                 std::int64_t duration) override {
    inputs.push_back({time, duration});
    return {};
  }
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> process_output(
      std::size_t buffer) override {
    offered_buffers.push_back(buffer);
    if (no_sample) return std::optional<std::vector<std::uint8_t>>();
    return std::optional(output);
  }
  std::uint32_t output_buffer_size() const override { return buffer_size; }
  bool provides_samples() const override { return own_samples; }
};

class HardwareEncoderCycle : public ::testing::Test {
 protected:
  HardwareFrameEncoder make(std::unique_ptr<ScriptedTransform> transform) {
    return HardwareFrameEncoder(
        std::move(transform), 4, 2, 60, clock_,
        [this](std::chrono::microseconds pause) { clock_->advance(pause); },
        [this](std::string_view line) { lines_.emplace_back(line); });
  }
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::vector<std::string> lines_;
  std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(4 * 4 * 2, 0);
};

TEST_F(HardwareEncoderCycle, OneFrameInItsUnitOutWithSampleTimesAndTheSpsLineOnce) {
  auto owned = std::make_unique<ScriptedTransform>();
  ScriptedTransform& transform = *owned;
  transform.events = {std::nullopt, 700, 601, 602, 601, std::nullopt, 602};
  auto encoder = make(std::move(owned));
  EncodedAccessUnit unit;
  ASSERT_TRUE(encoder.encode(frame_, 4, 2, unit));
  EXPECT_TRUE(unit.keyframe);
  ASSERT_TRUE(encoder.encode(frame_, 4, 2, unit));
  EXPECT_EQ(transform.inputs, (std::vector<SampleTiming>{{0, 166'666}, {166'666, 166'666}}));
  // A buffer of 200,000 bytes is raised to a MiB.
  EXPECT_EQ(transform.offered_buffers, (std::vector<std::size_t>{1'048'576, 1'048'576}));
  EXPECT_EQ(lines_, (std::vector<std::string>{"Hardware H.264 SPS 4x2: 6742c01f"}));
  EXPECT_EQ(sample_timing(2, 60), (SampleTiming{333'332, 166'666}));
}

TEST_F(HardwareEncoderCycle, WrongSizesMissingSamplesAndSilentTransformsFail) {
  auto owned = std::make_unique<ScriptedTransform>();
  ScriptedTransform& transform = *owned;
  auto encoder = make(std::move(owned));
  EncodedAccessUnit unit;
  const std::vector<std::uint8_t> short_frame(frame_.size() - 4);
  EXPECT_EQ(encoder.encode(short_frame, 4, 2, unit).error(), "Hardware H.264 frame size changed");
  EXPECT_EQ(encoder.frames_submitted(), 0u);

  const auto before = clock_->steady_now();
  EXPECT_EQ(encoder.encode(frame_, 4, 2, unit).error(),
            "Hardware H.264 encoder timed out waiting for event 601");
  EXPECT_GE(clock_->steady_now() - before, 250ms);
  EXPECT_LT(clock_->steady_now() - before, 260ms);

  transform.events = {601, 602};
  transform.no_sample = true;
  transform.own_samples = true;
  EXPECT_EQ(encoder.encode(frame_, 4, 2, unit).error(),
            "Hardware H.264 encoder returned no sample");
  EXPECT_EQ(transform.offered_buffers.back(), 0u);
}

TEST(HardwareEncoderSps, OnlyAnSpsUnitMakesTheLine) {
  const std::vector<std::uint8_t> slice_only = {0, 0, 0, 1, 0x41, 0x9a};
  EXPECT_FALSE(sps_metrics_line(slice_only, 1, 1));
  const std::vector<std::uint8_t> sps_at_end = {0, 0, 1, 0x27, 0x64, 0x00};
  EXPECT_EQ(sps_metrics_line(sps_at_end, 1920, 1080), "Hardware H.264 SPS 1920x1080: 276400");
}

// ---- duplication

struct DuplicationScript {
  std::deque<Acquisition> acquisitions;
  int opens = 0;
  std::deque<bool> open_results;  // false: the open fails
};

struct ScriptedDuplication final : OutputDuplication {
  explicit ScriptedDuplication(DuplicationScript& shared) : script(shared) {}
  Acquisition acquire(std::chrono::milliseconds, std::span<std::uint8_t> bgra) override {
    if (script.acquisitions.empty()) return {};
    auto next = script.acquisitions.front();
    script.acquisitions.pop_front();
    if (next.kind == Acquisition::Kind::frame) bgra[0] = 0x42;
    return next;
  }
  std::string mode_description() const override { return "1920x1080 at 60000/1001 Hz"; }
  DuplicationScript& script;
};

struct PlainCapture final : CaptureSource {
  std::expected<std::optional<std::span<const std::uint8_t>>, std::string> capture() override {
    return std::optional<std::span<const std::uint8_t>>();
  }
  bool waits_for_frames() const override { return false; }
};

class Duplication : public ::testing::Test {
 protected:
  DuplicationCapture::Setup setup() {
    platform::ScriptedDisplayModel model;
    model.monitors = {monitor_};
    return {.displays = std::make_shared<platform::ScriptedDisplays>(std::move(model)),
            .clock = clock_,
            .sleep = [this](std::chrono::microseconds pause) { clock_->advance(pause); },
            .metrics = [this](std::string_view line) { lines_.emplace_back(line); },
            .open = [this](const platform::Monitor&)
                -> std::expected<std::unique_ptr<OutputDuplication>, std::string> {
              ++script_.opens;
              const bool ok = script_.open_results.empty() || script_.open_results.front();
              if (!script_.open_results.empty()) script_.open_results.pop_front();
              if (!ok) return std::unexpected(std::string("access denied"));
              return std::make_unique<ScriptedDuplication>(script_);
            },
            .draw_cursor = {}};
  }
  std::unique_ptr<DuplicationCapture> open() {
    std::unique_ptr<CaptureSource> plain = std::make_unique<PlainCapture>();
    auto opened = DuplicationCapture::open(setup(), monitor_, 100, 1920, 1080, plain);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  platform::Monitor monitor_{"PRIMARY", "screen", 0, 0, 1920, 1080, true};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::vector<std::string> lines_;
  DuplicationScript script_;
};

TEST_F(Duplication, OnlyTheNativeSizeIsDuplicatedAndAFailedOpenKeepsThePlainCapture) {
  std::unique_ptr<CaptureSource> plain = std::make_unique<PlainCapture>();
  CaptureSource* kept = plain.get();
  const auto refused = DuplicationCapture::open(setup(), monitor_, 100, 1280, 720, plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "DXGI capture requires native size; monitor is 1920x1080, stream is 1280x720");
  EXPECT_EQ(plain.get(), kept);
  auto fallen_back =
      open_capture_with_fallback(setup(), monitor_, 100, 1280, 720, std::move(plain));
  EXPECT_EQ(fallen_back.get(), kept);

  auto opened = open();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(lines_.back(), "DXGI display 100 active: 1920x1080 at 60000/1001 Hz");
  EXPECT_NE(opened->take_fallback(), nullptr);
}

TEST_F(Duplication, LostAccessIsReopenedInTheBackground) {
  auto capture = open();
  script_.acquisitions = {
      {.kind = Acquisition::Kind::lost, .accumulated = 0, .error = "access lost", .failed = false},
      {.kind = Acquisition::Kind::frame, .accumulated = 1, .error = {}, .failed = false}};
  auto first = capture->capture();
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_EQ(lines_.back(), "DXGI display 100 reopening after access lost");
  // Before the retry time only a nap.
  auto waiting = capture->capture();
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(*waiting);
  clock_->advance(50ms);
  auto resumed = capture->capture();
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(*resumed);
  EXPECT_EQ((**resumed)[0], 0x42);
  EXPECT_EQ(lines_.back(), "DXGI display 100 recovered after a display topology change");
}

TEST_F(Duplication, SixtyFailedReopeningsEndTheCapture) {
  auto capture = open();
  script_.acquisitions = {{.kind = Acquisition::Kind::lost,
                           .accumulated = 0,
                           .error = "mode changed",
                           .failed = false}};
  script_.open_results.assign(60, false);
  ASSERT_TRUE(capture->capture());
  for (int attempt = 1; attempt <= 59; ++attempt) {
    clock_->advance(50ms);
    auto still = capture->capture();
    ASSERT_TRUE(still) << attempt;
    EXPECT_FALSE(*still);
  }
  clock_->advance(50ms);
  const auto failed = capture->capture();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "DXGI recovery failed after 60 attempts: access denied");
}

TEST_F(Duplication, TheStatisticsLineCountsTimeoutsAndAccumulatedFrames) {
  auto capture = open();
  const Acquisition timeout{
      .kind = Acquisition::Kind::timeout, .accumulated = 0, .error = {}, .failed = false};
  script_.acquisitions = {
      timeout,
      timeout,
      timeout,
      {.kind = Acquisition::Kind::frame, .accumulated = 2, .error = {}, .failed = false}};
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(capture->capture());
  clock_->advance(5s);
  ASSERT_TRUE(capture->capture());
  EXPECT_EQ(lines_.back(), "DXGI display 100: 0.2 acquired/s, 3 timeouts, 2 accumulated frames");
}

}  // namespace
}  // namespace hardware_paths_test
}  // namespace tessarix::video
