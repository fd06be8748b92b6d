// The streamer's decisions as functions, and its two paths run on scripted captures and encoders:
// sequence numbers, forced intra frames, empty units, restarts, the fall back from the pipeline to
// the software path, and the stops.
#include "video/video_streamer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "decoder_tools.h"
#include "platform/standin/scripted_displays.h"
#include "platform/standin/scripted_hardware_encoders.h"
#include "records/media_frame.h"
#include "test_files.h"
#include "video/software_encoder.h"
#include "video/stream_facilities.h"

namespace tessarix::video {
namespace video_streamer_test {
namespace {

using namespace std::chrono_literals;

TEST(StreamDecisions, SizesRatesAndBitrates) {
  EXPECT_EQ(even_stream_size(0), 2u);
  EXPECT_EQ(even_stream_size(1), 2u);
  EXPECT_EQ(even_stream_size(2), 2u);
  EXPECT_EQ(even_stream_size(5), 4u);
  EXPECT_EQ(even_stream_size(1081), 1080u);
  EXPECT_EQ(normalised_frame_rate(0), 60u);
  EXPECT_EQ(normalised_frame_rate(75), 60u);
  EXPECT_EQ(normalised_frame_rate(1), 1u);
  EXPECT_EQ(stream_bitrate(2388, 1668, 60), 24'000'000u);
  EXPECT_EQ(stream_bitrate(1280, 720, 60), 13'824'000u);
  EXPECT_EQ(stream_bitrate(800, 600, 30), 4'000'000u);
  EXPECT_EQ(stream_bitrate(0xffffffffu, 0xffffffffu, 60), 24'000'000u);
  EXPECT_EQ(software_frame_rate(1920, 1080, 60), 30u);
  // The cap applies above 800,000 pixels: 1280 x 720 (921,600) is above it as well.
  EXPECT_EQ(software_frame_rate(1280, 720, 60), 30u);
  EXPECT_EQ(software_frame_rate(1000, 800, 60), 60u);
  EXPECT_EQ(keyframe_interval(30), 15u);
  EXPECT_EQ(keyframe_interval(1), 1u);
}

TEST(StreamDecisions, ThePathFollowsTheSettingThenTheAdapters) {
  const DisplayAdapter intel{"PCI\\VEN_8086&DEV_9A49", "Intel(R) Iris(R) Xe Graphics"};
  const DisplayAdapter nvidia{"PCI\\VEN_10DE&DEV_2484", "NVIDIA GeForce RTX 3070"};
  const DisplayAdapter radeon{"", "AMD Radeon RX 6600"};
  const DisplayAdapter unknown{"ROOT\\BasicDisplay", "Microsoft Basic Display Adapter"};
  const struct {
    std::optional<std::string_view> setting;
    std::vector<DisplayAdapter> adapters;
    EncoderPath path;
    std::optional<std::string> reason;
  } cases[] = {
      {"Software", {nvidia}, EncoderPath::software, "software backend requested"},
      {" software",
       {intel},
       EncoderPath::software,
       "Intel-only graphics: using the software compatibility backend"},
      {"HARDWARE", {intel}, EncoderPath::hardware, std::nullopt},
      {std::nullopt, {intel, nvidia}, EncoderPath::hardware, std::nullopt},
      {std::nullopt,
       {intel},
       EncoderPath::software,
       "Intel-only graphics: using the software compatibility backend"},
      {std::nullopt, {unknown}, EncoderPath::hardware, std::nullopt},
      {std::nullopt, {radeon, intel}, EncoderPath::hardware, std::nullopt},
      {std::nullopt, {}, EncoderPath::hardware, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto choice = choose_encoder_path(c.setting, c.adapters);
    EXPECT_EQ(choice.path, c.path) << c.setting.value_or("(unset)");
    EXPECT_EQ(choice.reason, c.reason) << c.setting.value_or("(unset)");
  }
}

TEST(StreamDecisions, AnIdrSliceAnywhereMakesAKeyframe) {
  const std::vector<std::uint8_t> non_idr = {0, 0, 0, 1, 0x41, 0x9a, 0, 0, 3};
  const std::vector<std::uint8_t> idr_after_parameters = {0, 0,    0,    1, 0x67, 0x42, 0,    0,
                                                          1, 0x68, 0xce, 0, 0,    1,    0x65, 0x88};
  const std::vector<std::uint8_t> truncated = {0, 0, 1};
  EXPECT_FALSE(contains_idr_slice(non_idr));
  EXPECT_TRUE(contains_idr_slice(idr_after_parameters));
  EXPECT_FALSE(contains_idr_slice(truncated));
  EXPECT_FALSE(contains_idr_slice({}));
}

TEST(StreamDecisions, TheFingerprintSamplesAFewThousandBytes) {
  // 16,000 bytes: every fourth byte counts, the others do not.
  std::vector<std::uint8_t> small(16'000, 7);
  const auto base = frame_fingerprint(small);
  small[4] = 9;
  EXPECT_NE(frame_fingerprint(small), base);
  small[4] = 7;
  small[5] = 9;
  EXPECT_EQ(frame_fingerprint(small), base);
  // 1920 x 1080 x 4: every 1,012th byte.
  std::vector<std::uint8_t> large(8'294'400, 1);
  const auto large_base = frame_fingerprint(large);
  large[1012] = 2;
  EXPECT_NE(frame_fingerprint(large), large_base);
  large[1012] = 1;
  large[1011] = 2;
  EXPECT_EQ(frame_fingerprint(large), large_base);
}

TEST(StreamDecisions, AScreenVideoFrameCarriesKindFlagsAndSequence) {
  const std::vector<std::uint8_t> unit = {0, 0, 0, 1, 0x65};
  const auto at = std::chrono::system_clock::time_point(std::chrono::microseconds(1'234'567));
  const auto framed = screen_video_frame(unit, true, 7, at);
  const auto parsed = records::parse_media_frame_header(
      std::string_view(reinterpret_cast<const char*>(framed.data()), framed.size()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.kind, 3);
  EXPECT_EQ(parsed->header.flags, 1);
  EXPECT_EQ(parsed->header.frame_bits, 5);
  EXPECT_EQ(parsed->header.sequence, 7u);
  EXPECT_EQ(parsed->header.timestamp_us, 1'234'567u);
  EXPECT_EQ(parsed->payload.size(), unit.size());
  const auto delta = screen_video_frame(unit, false, 8, {});
  EXPECT_EQ(delta[5], 0);  // flags
}

TEST(StreamDecisions, TheStatisticsLineHasOneDecimalPerFigure) {
  const PipelineWindow window{.frames = 150,
                              .unchanged = 3,
                              .late_gaps = 2,
                              .capture_us = 150 * 2'500,
                              .encode_us = 150 * 8'000,
                              .age_us = 150 * 1'000,
                              .broadcast_us = 150 * 100,
                              .slowest_us = 31'250,
                              .max_gap_us = 40'000};
  EXPECT_EQ(pipeline_statistics_line(101, window, 5s, 12),
            "GPU display 101: 30.0 fps, unchanged 3/150, capture 2.5 ms, encode 8.0 ms, frame age "
            "1.0 ms, broadcast 0.1 ms, slowest 31.2 ms, late gaps 2, max gap 40.0 ms, "
            "overwritten 12");
}

// ---- the paths, over scripted parts

struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<records::MediaFrameHeader> sent;
  std::vector<bool> forced;  // per encoded frame: whether an intra frame was forced before it
  std::vector<std::string> metrics;
  int software_encoders = 0;
  // Scripted behaviour.
  std::optional<int> hardware_fails_after;  // frames
  bool hardware_available = true;
  std::optional<int> capture_fails_after;
  std::deque<bool> empty_units;  // software: an entry true makes that frame's unit empty
  int captures = 0;

  bool wait_for_frames(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return sent.size() >= count; });
  }
};

class ScriptedCapture final : public CaptureSource {
 public:
  explicit ScriptedCapture(Script& script) : script_(script), frame_(4 * 4 * 4, 0) {}
  std::expected<std::optional<std::span<const std::uint8_t>>, std::string> capture() override {
    std::lock_guard lock(script_.mutex);
    ++script_.captures;
    if (script_.capture_fails_after && script_.captures > *script_.capture_fails_after) {
      return std::unexpected(std::string("the screen went away"));
    }
    frame_[0] = static_cast<std::uint8_t>(script_.captures);
    return std::optional(std::span<const std::uint8_t>(frame_));
  }
  bool waits_for_frames() const override { return false; }

 private:
  Script& script_;
  std::vector<std::uint8_t> frame_;
};

class ScriptedEncoder final : public FrameEncoder {
 public:
  ScriptedEncoder(Script& script, bool hardware) : script_(script), hardware_(hardware) {}
  void force_intra_frame() override { forced_ = true; }
  std::expected<void, std::string> encode(std::span<const std::uint8_t>, std::uint32_t,
                                          std::uint32_t, EncodedAccessUnit& out) override {
    std::lock_guard lock(script_.mutex);
    ++encoded_;
    if (hardware_ && script_.hardware_fails_after && encoded_ > *script_.hardware_fails_after) {
      return std::unexpected(std::string("Hardware H.264 encoder timed out"));
    }
    if (!hardware_) script_.forced.push_back(forced_);
    const bool empty = !hardware_ && !script_.empty_units.empty() && script_.empty_units.front();
    if (!hardware_ && !script_.empty_units.empty()) script_.empty_units.pop_front();
    if (!empty) {
      // A keyframe is an IDR slice; the hardware encoder makes one every tenth frame.
      const bool key = hardware_ ? encoded_ % 10 == 1 : forced_;
      out.bytes = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
      out.keyframe = key;
    }
    forced_ = false;
    return {};
  }

 private:
  Script& script_;
  bool hardware_;
  bool forced_ = false;
  int encoded_ = 0;
};

class StreamerPaths : public ::testing::Test {
 protected:
  std::shared_ptr<StreamerFacilities> facilities(std::optional<std::string> backend) {
    platform::ScriptedDisplayModel model;
    model.monitors = {{"PRIMARY", "screen", 0, 0, 1920, 1080, true}};
    auto made = std::make_shared<StreamerFacilities>();
    made->displays = std::make_shared<platform::ScriptedDisplays>(std::move(model));
    made->clock = runtime::system_clock();
    made->environment = [backend](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == kBackendVariable) return backend;
      return std::nullopt;
    };
    made->display_adapters = [] { return std::vector<DisplayAdapter>{}; };
    made->open_capture =
        [this](const platform::Monitor&, std::uint32_t, std::uint32_t,
               std::uint32_t) -> std::expected<std::unique_ptr<CaptureSource>, std::string> {
      return std::make_unique<ScriptedCapture>(script_);
    };
    made->software_encoder =
        [this](std::uint32_t,
               std::uint32_t) -> std::expected<std::unique_ptr<FrameEncoder>, std::string> {
      std::lock_guard lock(script_.mutex);
      ++script_.software_encoders;
      return std::make_unique<ScriptedEncoder>(script_, false);
    };
    made->hardware_encoder =
        [this](std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) -> std::expected<std::unique_ptr<FrameEncoder>, std::string> {
      if (!script_.hardware_available) {
        return std::unexpected(std::string("no hardware H.264 encoder on this computer"));
      }
      return std::make_unique<ScriptedEncoder>(script_, true);
    };
    made->metrics = [this](std::string_view line) {
      std::lock_guard lock(script_.mutex);
      script_.metrics.emplace_back(line);
    };
    made->sleep = [](std::chrono::microseconds) { std::this_thread::sleep_for(1ms); };
    return made;
  }

  second_screen::VideoStreamRequest request(std::uint32_t display_id = 100,
                                            std::uint32_t framerate = 30) {
    return {.display_id = display_id,
            .width = 1921,
            .height = 1080,
            .framerate = framerate,
            .separate_cursor = false,
            .sink = [this](std::vector<std::uint8_t> frame) {
              auto parsed = records::parse_media_frame_header(
                  std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
              std::lock_guard lock(script_.mutex);
              if (parsed) script_.sent.push_back(parsed->header);
              script_.changed.notify_all();
            }};
  }

  bool has_metrics_line(std::string_view wanted) {
    std::lock_guard lock(script_.mutex);
    return std::ranges::find(script_.metrics, wanted) != script_.metrics.end();
  }

  Script script_;
};

TEST_F(StreamerPaths, TheSoftwarePathForcesIntraFramesAndNumbersWhatItSends) {
  Streamer streamer(facilities("software"));
  script_.empty_units = {false, true};  // the second unit is empty: nothing sent for it
  streamer.start(request());
  ASSERT_TRUE(script_.wait_for_frames(32));
  streamer.stop();
  std::lock_guard lock(script_.mutex);
  // 1920 x 1080 caps the software rate at 30: intra forced before sent frames 0, 15, 30.
  for (std::size_t k = 0; k < 32; ++k) {
    EXPECT_EQ(script_.sent[k].sequence, k);
    EXPECT_EQ(script_.sent[k].kind, 3);
    EXPECT_EQ(script_.sent[k].flags, k % 15 == 0 ? 1 : 0) << k;
  }
  // The empty unit came after the first: sequence 1 went to the next unit, which is not forced.
  EXPECT_TRUE(script_.forced[0]);
  EXPECT_FALSE(script_.forced[1]);
  EXPECT_FALSE(script_.forced[2]);
  EXPECT_NE(std::ranges::find(script_.metrics,
                              "Windows display 100: software H.264 started at 1920x1080 30 Hz"),
            script_.metrics.end());
  EXPECT_NE(std::ranges::find(script_.metrics, "Windows display 100: software backend requested"),
            script_.metrics.end());
}

TEST_F(StreamerPaths, ARestartBeginsAgainAtSequenceZero) {
  Streamer streamer(facilities("software"));
  streamer.start(request());
  ASSERT_TRUE(script_.wait_for_frames(3));
  streamer.start(request());
  {
    std::lock_guard lock(script_.mutex);
    script_.sent.clear();
  }
  ASSERT_TRUE(script_.wait_for_frames(1));
  streamer.stop();
  std::lock_guard lock(script_.mutex);
  EXPECT_EQ(script_.sent[0].sequence, 0u);
  EXPECT_EQ(script_.sent[0].flags, 1);
}

TEST_F(StreamerPaths, AFailingHardwareEncoderHandsTheStreamToSoftware) {
  script_.hardware_fails_after = 5;
  Streamer streamer(facilities(std::nullopt));
  streamer.start(request(100, 60));
  ASSERT_TRUE(script_.wait_for_frames(8));
  streamer.stop();
  std::lock_guard lock(script_.mutex);
  // Five from the pipeline (an IDR first), then the software path from sequence 0 again.
  for (std::uint32_t k = 0; k < 5; ++k) EXPECT_EQ(script_.sent[k].sequence, k);
  EXPECT_EQ(script_.sent[0].flags, 1);
  EXPECT_EQ(script_.sent[1].flags, 0);
  EXPECT_EQ(script_.sent[5].sequence, 0u);
  EXPECT_EQ(script_.sent[5].flags, 1);
  EXPECT_EQ(script_.software_encoders, 1);
  EXPECT_NE(std::ranges::find(script_.metrics,
                              "Windows display 100: hardware H.264 failed: "
                              "Hardware H.264 encoder timed out"),
            script_.metrics.end());
}

TEST_F(StreamerPaths, WithoutAHardwareEncoderTheSoftwarePathStartsAtOnce) {
  script_.hardware_available = false;
  Streamer streamer(facilities(std::nullopt));
  streamer.start(request(100, 60));
  ASSERT_TRUE(script_.wait_for_frames(1));
  streamer.stop();
  EXPECT_TRUE(has_metrics_line(
      "Windows display 100: hardware H.264 unavailable: no hardware H.264 encoder on this "
      "computer"));
}

platform::ScriptedEncoderCandidate refusing_candidate(std::string name) {
  return {.name = std::move(name),
          .refused_steps = {platform::EncoderStep::activate},
          .refused_attributes = {},
          .refuses_colour_description = false,
          .output_buffer_size = 0,
          .provides_samples = false,
          .unit = {}};
}

TEST_F(StreamerPaths, WhenNoListedEncoderTakesTheSetUpTheSoftwarePathRuns) {
  auto made = facilities(std::nullopt);
  auto encoders =
      std::make_shared<platform::ScriptedHardwareEncoders>(platform::ScriptedHardwareEncoderModel{
          .listing_error = std::nullopt,
          .candidates = {refusing_candidate("first"), refusing_candidate("second")}});
  made->hardware_encoder =
      hardware_encoder_factory(encoders, made->clock, made->sleep, made->metrics);
  Streamer streamer(made);
  ::testing::internal::CaptureStderr();
  streamer.start(request(100, 60));
  ASSERT_TRUE(script_.wait_for_frames(1));
  streamer.stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tessarix-streamer] Hardware H.264 unavailable; using software: No Windows "
                     "hardware H.264 encoder accepted BGRA frames\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(has_metrics_line(
      "Windows display 100: hardware H.264 unavailable: No Windows hardware H.264 encoder "
      "accepted BGRA frames"));
  EXPECT_EQ(script_.software_encoders, 1);
  EXPECT_EQ(encoders->held_objects(), 0);
}

TEST_F(StreamerPaths, StoppingThePipelineDoesNotStartTheSoftwarePath) {
  Streamer streamer(facilities("hardware"));
  streamer.start(request(100, 60));
  ASSERT_TRUE(script_.wait_for_frames(3));
  const auto before = std::chrono::steady_clock::now();
  streamer.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(script_.software_encoders, 0);
  EXPECT_TRUE(has_metrics_line(
      "Windows display 100: hardware H.264 stopped; running=false, capture_done=true"));
}

TEST_F(StreamerPaths, ACaptureFailureStopsTheSoftwareStream) {
  script_.capture_fails_after = 3;
  Streamer streamer(facilities("software"));
  streamer.start(request());
  for (int k = 0; k < 500 && streamer.running(); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(streamer.running());
  streamer.stop();
}

TEST_F(StreamerPaths, AMissingMonitorEndsThePreparation) {
  Streamer streamer(facilities("software"));
  streamer.start(request(102));
  for (int k = 0; k < 500 && streamer.running(); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(streamer.running());
  streamer.stop();
  std::lock_guard lock(script_.mutex);
  EXPECT_TRUE(script_.sent.empty());
}

// ---- a real stream: OpenH264 on a test pattern, read back by ffmpeg

constexpr std::uint32_t kPatternWidth = 320;
constexpr std::uint32_t kPatternHeight = 240;

// Colour bars over a gradient with fine stripes: detail that compresses but not to nothing.
std::vector<std::uint8_t> test_pattern() {
  std::vector<std::uint8_t> bgra(kPatternWidth * kPatternHeight * 4);
  const std::uint8_t bars[6][3] = {{255, 255, 255}, {0, 0, 255},   {0, 255, 0},
                                   {255, 0, 0},     {0, 255, 255}, {40, 40, 40}};
  for (std::uint32_t y = 0; y < kPatternHeight; ++y) {
    for (std::uint32_t x = 0; x < kPatternWidth; ++x) {
      std::uint8_t* pixel = &bgra[(y * kPatternWidth + x) * 4];
      if (y < kPatternHeight / 2) {
        const auto* bar = bars[x * 6 / kPatternWidth];
        std::copy(bar, bar + 3, pixel);
      } else {
        const auto level =
            static_cast<std::uint8_t>((x * 255 / kPatternWidth + (y % 8) * 6) & 0xff);
        pixel[0] = level;
        pixel[1] = static_cast<std::uint8_t>(255 - level);
        pixel[2] = static_cast<std::uint8_t>((x / 4 % 2) * 200);
      }
      pixel[3] = 255;
    }
  }
  return bgra;
}

class PatternCapture final : public CaptureSource {
 public:
  PatternCapture() : frame_(test_pattern()) {}
  std::expected<std::optional<std::span<const std::uint8_t>>, std::string> capture() override {
    return std::optional(std::span<const std::uint8_t>(frame_));
  }
  bool waits_for_frames() const override { return false; }

 private:
  std::vector<std::uint8_t> frame_;
};

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  double squared = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double d = static_cast<double>(a[k]) - static_cast<double>(b[k]);
    squared += d * d;
  }
  const double mean = squared / static_cast<double>(a.size());
  return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

TEST(SoftwareStream, DecodesWithIntraFramesWhereForcedAndStaysCloseToItsSource) {
  using namespace decoder_tools;
  if (decoders_missing()) GTEST_SKIP() << "ffmpeg is not installed";
  platform::ScriptedDisplayModel model;
  model.monitors = {{"PRIMARY", "screen", 0, 0, 320, 240, true}};
  auto facilities = std::make_shared<StreamerFacilities>();
  facilities->displays = std::make_shared<platform::ScriptedDisplays>(std::move(model));
  facilities->clock = runtime::system_clock();
  facilities->environment = [](const char*) -> std::optional<std::string> { return "software"; };
  facilities->open_capture =
      [](const platform::Monitor&, std::uint32_t, std::uint32_t,
         std::uint32_t) -> std::expected<std::unique_ptr<CaptureSource>, std::string> {
    return std::make_unique<PatternCapture>();
  };
  facilities->software_encoder = make_software_frame_encoder;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint8_t> stream;
  std::size_t units = 0;
  Streamer streamer(facilities);
  streamer.start({.display_id = 100,
                  .width = kPatternWidth,
                  .height = kPatternHeight,
                  .framerate = 30,
                  .separate_cursor = false,
                  .sink = [&](std::vector<std::uint8_t> frame) {
                    std::lock_guard lock(mutex);
                    if (units < 40) stream.insert(stream.end(), frame.begin() + 24, frame.end());
                    ++units;
                    changed.notify_all();
                  }});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return units >= 40; }));
  }
  streamer.stop();

  testing_support::TempFolder folder("software-stream");
  const auto file = folder.path() / "screen.264";
  write_stream(file, stream);
  // Decodes without a single error.
  EXPECT_EQ(run_tool(kFfmpeg, {"-v", "error", "-i", file.string(), "-f", "null", "-"}),
            std::optional<std::string>(""));
  // Intra frames exactly where the streamer forced them: every 15 sent frames at 30 Hz.
  const std::string frames =
      run_tool(kFfprobe, {"-v", "error", "-select_streams", "v", "-show_entries",
                          "frame=key_frame,width,height", "-of", "csv=p=0", file.string()})
          .value_or("");
  std::istringstream lines(frames);
  std::vector<std::size_t> keyframes;
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    EXPECT_EQ(line.substr(line.find(',') + 1), "320,240") << line;
    if (line.starts_with("1,")) keyframes.push_back(index);
  }
  EXPECT_EQ(index, 40u);
  EXPECT_EQ(keyframes, (std::vector<std::size_t>{0, 15, 30}));

  // Every decoded picture stays within 35 dB of the source in each plane.
  const auto raw = folder.path() / "screen.yuv";
  (void)run_tool(kFfmpeg, {"-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt",
                           "yuv420p", raw.string()});
  const std::vector<std::uint8_t> decoded = read_bytes(raw);
  I420Frame source;
  bgra_to_i420(test_pattern(), kPatternWidth, kPatternHeight, source);
  const std::size_t picture = source.y.size() + source.u.size() + source.v.size();
  ASSERT_EQ(decoded.size(), picture * 40);
  for (std::size_t k = 0; k < 40; ++k) {
    const std::uint8_t* at = decoded.data() + k * picture;
    EXPECT_GE(psnr(source.y, {at, source.y.size()}), 35.0) << "frame " << k;
    EXPECT_GE(psnr(source.u, {at + source.y.size(), source.u.size()}), 35.0) << "frame " << k;
    EXPECT_GE(psnr(source.v, {at + source.y.size() + source.u.size(), source.v.size()}), 35.0)
        << "frame " << k;
  }
}

TEST(PipelinedStream, RunsOverOpenH264AndTheScreenPatternWithNewestFramesWinning) {
  platform::ScriptedDisplayModel model;
  model.monitors = {{"PRIMARY", "screen", 0, 0, 320, 240, true}};
  auto facilities = std::make_shared<StreamerFacilities>();
  facilities->displays = std::make_shared<platform::ScriptedDisplays>(std::move(model));
  facilities->clock = runtime::system_clock();
  facilities->environment = [](const char*) -> std::optional<std::string> { return "hardware"; };
  facilities->open_capture =
      [](const platform::Monitor&, std::uint32_t, std::uint32_t,
         std::uint32_t) -> std::expected<std::unique_ptr<CaptureSource>, std::string> {
    return std::make_unique<PatternCapture>();
  };
  // The pipeline's encoder here is OpenH264: the pipeline is the same over any encoder.
  facilities->hardware_encoder = [](std::uint32_t, std::uint32_t, std::uint32_t framerate,
                                    std::uint32_t bitrate) {
    return make_software_frame_encoder(bitrate, framerate);
  };
  std::vector<std::string> lines;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<records::MediaFrameHeader> headers;
  facilities->metrics = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };
  Streamer streamer(facilities);
  streamer.start({.display_id = 100,
                  .width = kPatternWidth,
                  .height = kPatternHeight,
                  .framerate = 60,
                  .separate_cursor = false,
                  .sink = [&](std::vector<std::uint8_t> frame) {
                    auto parsed = records::parse_media_frame_header(std::string_view(
                        reinterpret_cast<const char*>(frame.data()), frame.size()));
                    std::lock_guard lock(mutex);
                    if (parsed) headers.push_back(parsed->header);
                    changed.notify_all();
                  }});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return headers.size() >= 10; }));
  }
  streamer.stop();
  std::lock_guard lock(mutex);
  for (std::uint32_t k = 0; k < headers.size(); ++k) EXPECT_EQ(headers[k].sequence, k);
  // OpenH264 opens with an IDR and, asked for none, makes no other.
  EXPECT_EQ(headers[0].flags, 1);
  EXPECT_EQ(headers[1].flags, 0);
  EXPECT_NE(
      std::ranges::find(lines, "Windows display 100: hardware H.264 started at 320x240 60 Hz"),
      lines.end());
  EXPECT_NE(std::ranges::find(lines,
                              "Windows display 100: hardware H.264 stopped; running=false, "
                              "capture_done=true"),
            lines.end());
}

}  // namespace
}  // namespace video_streamer_test
}  // namespace tessarix::video
