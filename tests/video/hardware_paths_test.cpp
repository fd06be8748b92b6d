// The hardware path's rules over scripted parts: the encoder's creation over the listed
// candidates (order, abandoned candidates, the colour description retry), the encoder
// transform's frame cycle (size check, event waits and their time limit, sample timing, output
// buffers, the SPS line once), and desktop duplication (the output search and the opening's
// steps, native size, background recovery up to the limit, statistics).
#include "video/hardware_paths.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/standin/scripted_desktop_duplicator.h"
#include "platform/standin/scripted_displays.h"
#include "platform/standin/scripted_hardware_encoders.h"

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

// ---- the encoder's creation

using platform::EncoderStep;
using platform::ScriptedEncoderCandidate;
using platform::ScriptedHardwareEncoders;
using platform::StreamAttribute;

ScriptedEncoderCandidate candidate(std::string name) {
  return {.name = std::move(name),
          .refused_steps = {},
          .refused_attributes = {},
          .refuses_colour_description = false,
          .output_buffer_size = 0,
          .provides_samples = true,
          .unit = {0, 0, 0, 1, 0x65, 0x88}};
}

bool has_request(const std::vector<std::string>& requests, std::string_view wanted) {
  return std::ranges::find(requests, wanted) != requests.end();
}

// The candidate that streams, from the stand-in's records; none when none did.
std::optional<std::string> streaming_candidate(const std::vector<std::string>& requests) {
  for (const std::string& request : requests) {
    if (request.ends_with(" streaming")) return request.substr(0, request.size() - 10);
  }
  return std::nullopt;
}

TEST(HardwareEncoderCreation, ARefusedStepAbandonsTheCandidateUnlessItIsOnlyAWish) {
  const struct {
    const char* what;
    std::vector<EncoderStep> steps;
    std::vector<StreamAttribute> attributes;
    const char* chosen;
  } cases[] = {
      {"activation", {EncoderStep::activate}, {}, "second"},
      {"asynchronous unlock", {EncoderStep::asynchronous_unlock}, {}, "second"},
      {"low latency", {EncoderStep::low_latency}, {}, "first"},
      {"a stream type", {EncoderStep::new_stream_type}, {}, "second"},
      {"the frame size", {}, {StreamAttribute::frame_size}, "second"},
      {"the bit rate", {}, {StreamAttribute::average_bitrate}, "second"},
      {"the profile", {}, {StreamAttribute::profile}, "second"},
      {"the keyframe spacing", {}, {StreamAttribute::max_keyframe_spacing}, "first"},
      {"the colour primaries", {}, {StreamAttribute::colour_primaries}, "second"},
      {"the nominal range", {}, {StreamAttribute::nominal_range}, "second"},
      {"the input stride", {}, {StreamAttribute::default_stride}, "second"},
      {"every output type", {EncoderStep::output_type}, {}, "second"},
      {"the input type", {EncoderStep::input_type}, {}, "second"},
      {"streaming", {EncoderStep::start_streaming}, {}, "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedEncoderCandidate first = candidate("first");
    first.refused_steps = c.steps;
    first.refused_attributes = c.attributes;
    auto encoders =
        std::make_shared<ScriptedHardwareEncoders>(platform::ScriptedHardwareEncoderModel{
            .listing_error = std::nullopt,
            .candidates = {first, candidate("second"), candidate("third")}});
    ::testing::internal::CaptureStderr();
    auto transform = create_hardware_transform(*encoders, 1920, 1080, 60, 8'000'000);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(transform) << transform.error();
    const auto requests = encoders->requests();
    EXPECT_EQ(streaming_candidate(requests), c.chosen);
    EXPECT_FALSE(has_request(requests, "third activate"))
        << "the first that passes ends the search";
    EXPECT_EQ(encoders->held_objects(), 0) << "every candidate and type is let go";
  }
}

TEST(HardwareEncoderCreation, TheTypesDescribeTheStreamAndABt709RefusalIsRetriedWithoutIt) {
  ScriptedEncoderCandidate picky = candidate("picky");
  picky.refuses_colour_description = true;
  ScriptedHardwareEncoders encoders(
      {.listing_error = std::nullopt, .candidates = {picky, candidate("spare")}});
  ::testing::internal::CaptureStderr();
  auto transform = create_hardware_transform(encoders, 1920, 1080, 60, 8'000'000);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(transform) << transform.error();
  EXPECT_EQ(log,
            "[tessarix-streamer] Hardware encoder rejected BT.709 metadata: the output type "
            "was refused\n");
  // 1920 << 32 | 1080, 60 << 32 | 1 and 1 << 32 | 1.
  const std::string picture =
      "interlace=2 frame_size=8246337209400 frame_rate=257698037761 "
      "pixel_aspect_ratio=4294967297";
  const std::string h264 =
      "video=1 format=1 " + picture + " average_bitrate=8000000 profile=66 max_keyframe_spacing=30";
  EXPECT_EQ(encoders.requests(),
            (std::vector<std::string>{
                "picky activate", "picky switch asynchronous_unlock", "picky switch low_latency",
                "picky new stream type",
                "picky output type refused: " + h264 +
                    " colour_primaries=2 transfer_function=5 yuv_matrix=1 nominal_range=2",
                "picky output type: " + h264, "picky new stream type",
                "picky input type: video=1 format=2 " + picture + " default_stride=7680",
                "picky streaming"}));

  // The transform it became encodes through the frame cycle.
  auto clock = std::make_shared<runtime::ManualClock>();
  HardwareFrameEncoder encoder(std::move(*transform), 1920, 1080, 60, clock,
                               [&](std::chrono::microseconds pause) { clock->advance(pause); }, {});
  EncodedAccessUnit unit;
  ASSERT_TRUE(encoder.encode(std::vector<std::uint8_t>(1920 * 1080 * 4), 1920, 1080, unit));
  EXPECT_EQ(unit.bytes, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88}));
  EXPECT_TRUE(unit.keyframe);
}

TEST(HardwareEncoderCreation, WithoutAnAcceptingCandidateTheCreationFailsWithItsText) {
  ScriptedEncoderCandidate refusing = candidate("refusing");
  refusing.refused_steps = {EncoderStep::activate};
  const struct {
    const char* what;
    platform::ScriptedHardwareEncoderModel model;
    const char* error;
  } cases[] = {
      {"none listed", {}, "No Windows hardware H.264 encoder accepted BGRA frames"},
      {"all refuse",
       {.listing_error = std::nullopt, .candidates = {refusing, refusing}},
       "No Windows hardware H.264 encoder accepted BGRA frames"},
      {"no list",
       {.listing_error = "class not registered", .candidates = {}},
       "Hardware H.264 enumeration failed: class not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHardwareEncoders encoders(c.model);
    const auto transform = create_hardware_transform(encoders, 1280, 720, 30, 4'000'000);
    ASSERT_FALSE(transform);
    EXPECT_EQ(transform.error(), c.error);
    EXPECT_EQ(encoders.held_objects(), 0);
  }
  // This computer's encoders: none listed.
  const auto here =
      create_hardware_transform(*platform::make_hardware_encoders(), 1280, 720, 30, 4'000'000);
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error(), "No Windows hardware H.264 encoder accepted BGRA frames");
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

// ---- opening a duplication

using platform::DuplicationFailure;
using platform::ScriptedDesktopDuplicator;
using platform::ScriptedDuplicationModel;
using platform::ScriptedDuplicationOutput;
using platform::ScriptedGraphicsAdapter;

ScriptedDuplicationOutput output_named(std::string name) {
  return {.name = std::move(name),
          .description_error = std::nullopt,
          .duplicate_failure = std::nullopt,
          .mode = {1920, 1080, 60000, 1001},
          .staging_failure = std::nullopt};
}

// The monitor's output third on the second adapter, after outputs of other names.
ScriptedDuplicationModel second_adapter_third_output() {
  return {
      .enumeration_error = std::nullopt,
      .adapters = {{.outputs = {output_named(R"(\\.\DISPLAY1)")}, .device_failure = {}},
                   {.outputs = {output_named(R"(\\.\DISPLAY2)"), output_named(R"(\\.\DISPLAY3)"),
                                output_named(R"(\\.\DISPLAY4)")},
                    .device_failure = {}}},
      .acquisitions = {}};
}

const platform::Monitor kShown{R"(\\.\DISPLAY4)", "screen", 0, 0, 1920, 1080, true};

TEST(DuplicationOpening, TheOutputIsFoundOnItsAdapterAndDuplicatedAtItsSize) {
  ScriptedDesktopDuplicator duplicator(second_adapter_third_output());
  auto opened = open_output_duplication(duplicator, kShown);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->mode_description(), "1920x1080 at 60000/1001 Hz");
  EXPECT_EQ(
      duplicator.requests(),
      (std::vector<std::string>{"enumerate", "output 0.0", "output 0.1", "output 1.0", "output 1.1",
                                "output 1.2", "device 1", "duplicate 1.2", "staging 1920x1080"}));
  EXPECT_EQ(duplicator.held_objects(), 3) << "the enumeration, the device and the duplication";
  opened->reset();
  EXPECT_EQ(duplicator.held_objects(), 0);
}

TEST(DuplicationOpening, EachFailedStepGivesItsTextAndLetsGoOfWhatWasMade) {
  const auto with = [](auto change) {
    ScriptedDuplicationModel model = second_adapter_third_output();
    change(model);
    return model;
  };
  const auto failure = [](DuplicationFailure::Kind kind, std::string reason = {}) {
    return DuplicationFailure{kind, std::move(reason)};
  };
  using Kind = DuplicationFailure::Kind;
  ScriptedGraphicsAdapter unnamed{.outputs = {output_named("elsewhere")}, .device_failure = {}};
  const struct {
    const char* what;
    ScriptedDuplicationModel model;
    std::string error;
  } cases[] = {
      {"no factory", with([](auto& m) { m.enumeration_error = "not supported"; }),
       "DXGI factory failed: not supported"},
      {"no adapter", with([](auto& m) { m.adapters.clear(); }),
       R"(DXGI did not enumerate \\.\DISPLAY4)"},
      {"an unreadable description",
       with([](auto& m) { m.adapters[1].outputs[0].description_error = "device removed"; }),
       "device removed"},
      // The seventeenth adapter is not searched.
      {"past sixteen adapters", with([&](auto& m) {
         m.adapters.assign(17, unnamed);
         m.adapters[16] = second_adapter_third_output().adapters[1];
       }),
       R"(DXGI did not enumerate \\.\DISPLAY4)"},
      // Nor the seventeenth output of an adapter.
      {"past sixteen outputs", with([](auto& m) {
         m.adapters[1].outputs.assign(16, output_named("elsewhere"));
         m.adapters[1].outputs.push_back(output_named(R"(\\.\DISPLAY4)"));
       }),
       R"(DXGI did not enumerate \\.\DISPLAY4)"},
      {"a refused device", with([&](auto& m) {
         m.adapters[1].device_failure = failure(Kind::refused, "E_INVALIDARG");
       }),
       "D3D11 device failed: E_INVALIDARG"},
      {"no device", with([&](auto& m) { m.adapters[1].device_failure = failure(Kind::no_device); }),
       "D3D11 returned no device"},
      {"no context",
       with([&](auto& m) { m.adapters[1].device_failure = failure(Kind::no_context); }),
       "D3D11 returned no context"},
      {"an output without duplication", with([&](auto& m) {
         m.adapters[1].outputs[2].duplicate_failure = failure(Kind::not_duplicable, "no interface");
       }),
       "no interface"},
      {"a refused duplication", with([&](auto& m) {
         m.adapters[1].outputs[2].duplicate_failure =
             failure(Kind::refused, "not currently available");
       }),
       "DXGI duplication failed: not currently available"},
      {"a mode of another size", with([](auto& m) {
         m.adapters[1].outputs[2].mode = {2560, 1440, 60, 1};
       }),
       "DXGI duplication changed resolution during startup"},
      {"a refused staging texture", with([&](auto& m) {
         m.adapters[1].outputs[2].staging_failure = failure(Kind::refused, "out of memory");
       }),
       "DXGI staging texture failed: out of memory"},
      {"no staging texture",
       with([&](auto& m) { m.adapters[1].outputs[2].staging_failure = failure(Kind::no_staging); }),
       "D3D11 returned no staging texture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDesktopDuplicator duplicator(c.model);
    const auto opened = open_output_duplication(duplicator, kShown);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(duplicator.held_objects(), 0);
    const auto requests = duplicator.requests();
    EXPECT_FALSE(has_request(requests, "output 16.0"));
    EXPECT_FALSE(has_request(requests, "output 1.16"));
  }
}

TEST(DuplicationOpening, TheStreamCapturesThroughTheOpenedDuplicationOrFallsBackWithTheReason) {
  auto clock = std::make_shared<runtime::ManualClock>();
  std::vector<std::string> lines;
  ScriptedDuplicationModel model = second_adapter_third_output();
  model.acquisitions = {
      {.kind = Acquisition::Kind::frame, .accumulated = 1, .error = {}, .failed = false}};
  auto duplicator = std::make_shared<ScriptedDesktopDuplicator>(std::move(model));
  platform::ScriptedDisplayModel displays;
  displays.monitors = {kShown};
  const auto setup = [&] {
    return DuplicationCapture::Setup{
        .displays = std::make_shared<platform::ScriptedDisplays>(displays),
        .clock = clock,
        .sleep = [&](std::chrono::microseconds pause) { clock->advance(pause); },
        .metrics = [&](std::string_view line) { lines.emplace_back(line); },
        .open =
            [duplicator](const platform::Monitor& monitor) {
              return open_output_duplication(*duplicator, monitor);
            },
        .draw_cursor = {}};
  };
  ::testing::internal::CaptureStderr();
  auto capture = open_capture_with_fallback(setup(), kShown, 100, 1920, 1080,
                                            std::make_unique<PlainCapture>());
  platform::Monitor missing = kShown;
  missing.name = R"(\\.\DISPLAY9)";
  auto plain = open_capture_with_fallback(setup(), missing, 101, 1920, 1080,
                                          std::make_unique<PlainCapture>());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      log,
      "[tessarix-streamer] DXGI display 100 active: 1920x1080 at 60000/1001 Hz\n"
      R"([tessarix-streamer] DXGI unavailable; using GDI capture: DXGI did not enumerate \\.\DISPLAY9)"
      "\n");
  ASSERT_TRUE(capture->waits_for_frames());
  EXPECT_FALSE(plain->waits_for_frames());
  const auto frame = capture->capture();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(*frame);
  EXPECT_EQ((**frame)[0], 0x42);
  EXPECT_EQ(lines, std::vector<std::string>{"DXGI display 100 active: 1920x1080 at 60000/1001 Hz"});
}

}  // namespace
}  // namespace hardware_paths_test
}  // namespace tessarix::video
