// The second screen's video encoding against OpenH264 itself. 300 synthetic desktop frames
// (scrolling text over a moving gradient, with glyph tiles that move every frame) are made once;
// our conversion and SoftwareEncoder encode them, and so does the library called directly with the
// values software_encoder.cpp gives it, with and without our conversion in front. Per-stage times
// at 1920x1080 30 Hz and at 1280x720 60 Hz, then the streamer itself: its pipelined path over
// OpenH264 at 1080p30 and at 720p60 and its software path at 720p60, each with the time from every
// capture to the encoder taking it and to the sink, and the pipeline's statistics lines. The
// picture steps are timed against libyuv in the same run: BGRA to I420 over the same frames, and
// the letterbox scale of a larger and of a smaller monitor, whose pictures are also compared with
// libyuv's. A summary at the end prints the ratio ours/raw, the 720p verdicts and the ratios
// ours/libyuv.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "in_turn.h"
#include "platform/standin/scripted_displays.h"
#include "platform/standin/scripted_screen_grabber.h"
#include "records/media_frame.h"
#include "runtime/clock.h"
#include "sample_spread.h"
#include "second_screen/virtual_display.h"
#include "video/screen_capture.h"
#include "video/software_encoder.h"
#include "video/stream_facilities.h"
#include "video/video_streamer.h"

namespace {

using namespace tessarix;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrames = 300;
// A frame at 60 Hz, as the verdict reads it.
constexpr double kFrameBudget60HzMs = 16.6;
// The pipeline's first second (encoder start, first IDR, caches) is left out of its latency.
constexpr std::size_t kPipelineWarmFrames = 30;
constexpr std::chrono::milliseconds kPipelineRunLimit{11'500};
// From a capture to the encoder taking it, at 720p60: the 99th percentile under this.
constexpr double kInputAimMs = 25;

// ---- the synthetic desktop

std::uint64_t mixed(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ull;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
  return value ^ (value >> 31);
}

constexpr int kCellWidth = 10;
constexpr int kCellHeight = 18;
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 14;
constexpr std::uint64_t kGlyphCount = 96;
// Glyph numbers from kGlyphCount up to this are spaces.
constexpr std::uint64_t kGlyphOrSpace = 128;
// Pixels the text scrolls up per frame.
constexpr std::int64_t kScrollPerFrame = 3;

// One bit per pixel, a byte per glyph row: a quarter of the bits set, plus a vertical stem in
// most glyphs, which looks enough like text to cost an encoder what text costs.
using Glyph = std::array<std::uint8_t, kGlyphHeight>;

std::array<Glyph, kGlyphCount> make_glyphs() {
  std::array<Glyph, kGlyphCount> glyphs{};
  for (std::uint64_t g = 0; g < kGlyphCount; ++g) {
    const std::uint64_t a = mixed(g * 3);
    const std::uint64_t b = mixed(g * 3 + 1);
    const std::uint64_t c = mixed(g * 3 + 2);
    const auto stem = static_cast<std::uint8_t>((c & 3) == 0 ? 0 : 1u << ((c >> 2) % kGlyphWidth));
    for (int row = 0; row < kGlyphHeight; ++row) {
      const auto bits = static_cast<std::uint8_t>(((a >> (4 * row)) & (b >> (4 * row + 1))) & 0xff);
      glyphs[g][static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(bits | stem);
    }
  }
  return glyphs;
}

struct Colour {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
};

constexpr std::array<Colour, 4> kInk{{{30, 30, 30}, {160, 40, 30}, {30, 120, 40}, {40, 40, 170}}};

void put(std::uint8_t* pixel, Colour colour) {
  pixel[0] = colour.b;
  pixel[1] = colour.g;
  pixel[2] = colour.r;
  pixel[3] = 255;
}

std::int64_t wrapped(std::int64_t value, std::int64_t range) {
  return ((value % range) + range) % range;
}

// A block of glyph cells drawn light on dark at (x, y); `seed` chooses its glyphs.
void draw_tile(std::span<std::uint8_t> frame, std::uint32_t width, std::int64_t x, std::int64_t y,
               int columns, int rows, std::uint64_t seed,
               const std::array<Glyph, kGlyphCount>& glyphs) {
  const Colour paper{48, 36, 30};
  const Colour ink{220, 230, 200};
  for (int py = 0; py < rows * kCellHeight; ++py) {
    std::uint8_t* line =
        frame.data() + (static_cast<std::size_t>(y + py) * width + static_cast<std::size_t>(x)) * 4;
    const int cell_row = py / kCellHeight;
    const int inside_y = py % kCellHeight;
    for (int px = 0; px < columns * kCellWidth; ++px) {
      const int cell = px / kCellWidth;
      const int inside_x = px % kCellWidth;
      const std::uint64_t glyph = mixed(seed + static_cast<std::uint64_t>(cell_row * 64 + cell));
      const bool inked =
          inside_y < kGlyphHeight && inside_x < kGlyphWidth &&
          glyph % kGlyphOrSpace < kGlyphCount &&
          ((glyphs[glyph % kGlyphOrSpace][static_cast<std::size_t>(inside_y)] >> inside_x) & 1) !=
              0;
      put(line + static_cast<std::size_t>(px) * 4, inked ? ink : paper);
    }
  }
}

// Frame `index` of the desktop: a gradient that drifts, a page of text scrolling up by
// kScrollPerFrame, 40 tiles of fixed glyphs sliding each its own way, and 12 tiles whose place
// and glyphs are new in every frame.
void paint_frame(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                 std::size_t index, const std::array<Glyph, kGlyphCount>& glyphs) {
  const auto f = static_cast<std::int64_t>(index);
  const std::int64_t columns = width / kCellWidth;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::int64_t page_y = y + f * kScrollPerFrame;
    const auto line = static_cast<std::uint64_t>(page_y / kCellHeight);
    const auto inside_y = static_cast<std::size_t>(page_y % kCellHeight);
    const std::uint64_t shape = mixed(line * 7919);
    const auto indent = static_cast<std::int64_t>(shape % 8);
    const auto length =
        static_cast<std::int64_t>((shape >> 8) % static_cast<std::uint64_t>(columns));
    std::uint8_t* row = frame.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colour paper{
          static_cast<std::uint8_t>(128 + ((x / 4 + 2 * f) & 127)),
          static_cast<std::uint8_t>(128 + ((y / 4 + f) & 127)),
          static_cast<std::uint8_t>(160 + (((x + y) / 8 + 3 * f) & 63)),
      };
      const std::int64_t column = x / kCellWidth;
      bool inked = false;
      Colour ink{};
      if (column >= indent && column < length && inside_y < kGlyphHeight &&
          x % kCellWidth < kGlyphWidth) {
        const std::uint64_t glyph = mixed(line * 4096 + static_cast<std::uint64_t>(column));
        if (glyph % kGlyphOrSpace < kGlyphCount) {
          inked = ((glyphs[glyph % kGlyphOrSpace][inside_y] >> (x % kCellWidth)) & 1) != 0;
          ink = kInk[mixed(line * 4096 + static_cast<std::uint64_t>(column / 6)) % kInk.size()];
        }
      }
      put(row + static_cast<std::size_t>(x) * 4, inked ? ink : paper);
    }
  }

  constexpr int kTileColumns = 12;
  constexpr int kTileRows = 4;
  const std::int64_t room_x = width - kTileColumns * kCellWidth;
  const std::int64_t room_y = height - kTileRows * kCellHeight;
  for (std::uint64_t tile = 0; tile < 40; ++tile) {
    const std::uint64_t start = mixed(tile + 1'000'000);
    const std::int64_t speed_x = static_cast<std::int64_t>(start % 25) - 12;
    const std::int64_t speed_y = static_cast<std::int64_t>((start >> 8) % 13) - 6;
    const std::int64_t x = wrapped(static_cast<std::int64_t>(start >> 16) + speed_x * f, room_x);
    const std::int64_t y = wrapped(static_cast<std::int64_t>(start >> 40) + speed_y * f, room_y);
    draw_tile(frame, width, x, y, kTileColumns, kTileRows, tile * 1'000'003, glyphs);
  }
  for (std::uint64_t tile = 0; tile < 12; ++tile) {
    const std::uint64_t place = mixed(static_cast<std::uint64_t>(f) * 131 + tile + 2'000'000);
    const auto x = static_cast<std::int64_t>(place % static_cast<std::uint64_t>(room_x));
    const auto y = static_cast<std::int64_t>((place >> 32) % static_cast<std::uint64_t>(room_y));
    draw_tile(frame, width, x, y, kTileColumns, kTileRows, place, glyphs);
  }
}

struct Desktop {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // BGRA, kFrames of them
};

Desktop make_desktop(std::uint32_t width, std::uint32_t height) {
  Desktop desktop{width, height, std::vector<std::vector<std::uint8_t>>(kFrames)};
  const auto glyphs = make_glyphs();
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const auto started = Clock::now();
  {
    std::vector<std::jthread> painters;
    for (unsigned w = 0; w < workers; ++w) {
      painters.emplace_back([&] {
        for (std::size_t i = next++; i < kFrames; i = next++) {
          desktop.frames[i].resize(std::size_t{width} * height * 4);
          paint_frame(desktop.frames[i], width, height, i, glyphs);
        }
      });
    }
  }
  fmt::print("made {} frames of {}x{} in {:.1f} s\n", kFrames, width, height,
             std::chrono::duration<double>(Clock::now() - started).count());
  return desktop;
}

const Desktop& desktop_1080p() {
  static const Desktop desktop = make_desktop(1920, 1080);
  return desktop;
}

const Desktop& desktop_720p() {
  static const Desktop desktop = make_desktop(1280, 720);
  return desktop;
}

// The raw yardstick's input: every 1080p frame converted before any timing.
const std::vector<video::I420Frame>& pictures_1080p() {
  static const std::vector<video::I420Frame> pictures = [] {
    const Desktop& desktop = desktop_1080p();
    std::vector<video::I420Frame> converted(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
      video::bgra_to_i420(desktop.frames[i], desktop.width, desktop.height, converted[i]);
    }
    return converted;
  }();
  return pictures;
}

// ---- timing

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

using bench::InTurn;
using bench::ms_between;
using bench::Spread;
using bench::spread_of;

struct EncodeRun {
  std::vector<double> conversion_ms;  // empty when the run converts nothing
  std::vector<double> encode_ms;
  std::vector<double> frame_ms;  // conversion and encode
  std::uint64_t bytes = 0;

  void add(Clock::time_point started, Clock::time_point converted, Clock::time_point encoded,
           bool converts, std::size_t unit_bytes) {
    if (converts) conversion_ms.push_back(ms_between(started, converted));
    encode_ms.push_back(ms_between(converted, encoded));
    frame_ms.push_back(ms_between(started, encoded));
    bytes += unit_bytes;
  }
  double total_ms() const {
    double sum = 0;
    for (const double ms : frame_ms) sum += ms;
    return sum;
  }
  double fps() const { return static_cast<double>(frame_ms.size()) * 1000 / total_ms(); }
};

void report(benchmark::State& state, const EncodeRun& run, std::uint32_t framerate) {
  state.SetIterationTime(run.total_ms() / 1000);
  state.counters["fps"] = run.fps();
  if (!run.conversion_ms.empty()) {
    const Spread conversion = spread_of(run.conversion_ms);
    state.counters["convert_ms"] = conversion.mean;
    state.counters["convert_p99_ms"] = conversion.p99;
  }
  const Spread encode = spread_of(run.encode_ms);
  state.counters["encode_ms"] = encode.mean;
  state.counters["encode_p99_ms"] = encode.p99;
  const Spread frame = spread_of(run.frame_ms);
  state.counters["frame_ms"] = frame.mean;
  state.counters["frame_p99_ms"] = frame.p99;
  // What the rate control made of the stream's bit rate.
  state.counters["Mbps"] = static_cast<double>(run.bytes) * 8 * framerate /
                           static_cast<double>(run.frame_ms.size()) / 1e6;
}

// ---- ours: bgra_to_i420 and SoftwareEncoder, as the streamer's software path uses them

std::expected<EncodeRun, std::string> run_ours(const Desktop& desktop, std::uint32_t framerate) {
  auto encoder = video::SoftwareEncoder::create(
      video::stream_bitrate(desktop.width, desktop.height, framerate),
      static_cast<float>(framerate));
  if (!encoder) return std::unexpected(encoder.error());
  video::I420Frame picture;
  video::EncodedUnit unit;
  // The first frame configures the encoder; it is encoded before timing, as the raw yardstick is
  // initialised before its loop.
  video::bgra_to_i420(desktop.frames[0], desktop.width, desktop.height, picture);
  if (auto encoded = encoder->encode_frame(picture, unit); !encoded) {
    return std::unexpected(encoded.error());
  }
  const std::uint32_t keyframes = video::keyframe_interval(framerate);
  EncodeRun run;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto started = Clock::now();
    video::bgra_to_i420(desktop.frames[i], desktop.width, desktop.height, picture);
    const auto converted = Clock::now();
    if (i % keyframes == 0) encoder->force_intra_frame();
    if (auto encoded = encoder->encode_frame(picture, unit); !encoded) {
      return std::unexpected(encoded.error());
    }
    run.add(started, converted, Clock::now(), true, unit.bytes.size());
  }
  return run;
}

// ---- raw: OpenH264 called directly

// The library's encoder with the values software_encoder.cpp configures, released at the end.
class RawEncoder {
 public:
  static std::expected<std::unique_ptr<RawEncoder>, std::string> open(std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      std::uint32_t bitrate,
                                                                      float framerate) {
    ISVCEncoder* created = nullptr;
    if (WelsCreateSVCEncoder(&created) != 0 || created == nullptr) {
      return std::unexpected(std::string("WelsCreateSVCEncoder failed"));
    }
    std::unique_ptr<RawEncoder> raw(new RawEncoder(created));
    ISVCEncoder& encoder = *raw->encoder_;
    int trace_level = WELS_LOG_QUIET;
    encoder.SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);

    SEncParamExt p{};
    encoder.GetDefaultParams(&p);
    const int bits = static_cast<int>(std::min<std::uint32_t>(bitrate, INT_MAX));
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = static_cast<int>(width);
    p.iPicHeight = static_cast<int>(height);
    p.iTargetBitrate = bits;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = framerate;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.iComplexityMode = LOW_COMPLEXITY;
    p.uiIntraPeriod = 0;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bEnableFrameSkip = false;
    p.iMaxQp = 51;
    p.iMinQp = 0;
    p.bEnableLongTermReference = false;
    p.iLtrMarkPeriod = 30;
    p.iMultipleThreadIdc = 4;
    p.iLoopFilterDisableIdc = 0;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableSceneChangeDetect = false;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = static_cast<int>(width);
    layer.iVideoHeight = static_cast<int>(height);
    layer.fFrameRate = framerate;
    layer.iSpatialBitrate = bits;
    layer.iMaxSpatialBitrate = bits;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    layer.bVideoSignalTypePresent = true;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_SMPTE170M;
    layer.uiTransferCharacteristics = TRC_SMPTE170M;
    layer.uiColorMatrix = CM_SMPTE170M;
    if (const int code = encoder.InitializeExt(&p); code != 0) {
      return std::unexpected(fmt::format("InitializeExt failed with code {}", code));
    }
    encoder.SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
    int format = videoFormatI420;
    encoder.SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return raw;
  }

  RawEncoder(const RawEncoder&) = delete;
  RawEncoder& operator=(const RawEncoder&) = delete;
  ~RawEncoder() {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }

  void force_intra_frame() { encoder_->ForceIntraFrame(true); }

  // The size of the access unit, which stays in the library's own buffers.
  std::expected<std::size_t, std::string> encode(const video::I420Frame& picture) {
    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = static_cast<int>(picture.width);
    source.iPicHeight = static_cast<int>(picture.height);
    source.iStride[0] = static_cast<int>(picture.width);
    source.iStride[1] = static_cast<int>(picture.width / 2);
    source.iStride[2] = static_cast<int>(picture.width / 2);
    // The library only reads the planes.
    source.pData[0] = const_cast<unsigned char*>(picture.y.data());
    source.pData[1] = const_cast<unsigned char*>(picture.u.data());
    source.pData[2] = const_cast<unsigned char*>(picture.v.data());
    SFrameBSInfo info{};
    if (const int code = encoder_->EncodeFrame(&source, &info); code != 0) {
      return std::unexpected(fmt::format("EncodeFrame failed with code {}", code));
    }
    std::size_t bytes = 0;
    for (int l = 0; l < info.iLayerNum; ++l) {
      for (int nal = 0; nal < info.sLayerInfo[l].iNalCount; ++nal) {
        bytes += static_cast<std::size_t>(info.sLayerInfo[l].pNalLengthInByte[nal]);
      }
    }
    return bytes;
  }

 private:
  explicit RawEncoder(ISVCEncoder* encoder) : encoder_(encoder) {}
  ISVCEncoder* encoder_;
};

// `convert`: our bgra_to_i420 runs inside the timed frame; otherwise the pictures converted before
// timing are encoded, and only the library is measured.
std::expected<EncodeRun, std::string> run_raw(const Desktop& desktop, bool convert) {
  constexpr std::uint32_t kRate = 30;
  auto encoder = RawEncoder::open(desktop.width, desktop.height,
                                  video::stream_bitrate(desktop.width, desktop.height, kRate),
                                  static_cast<float>(kRate));
  if (!encoder) return std::unexpected(encoder.error());
  const std::vector<video::I420Frame>& pictures = pictures_1080p();
  if (auto warm = (*encoder)->encode(pictures[0]); !warm) return std::unexpected(warm.error());
  const std::uint32_t keyframes = video::keyframe_interval(kRate);
  video::I420Frame own;
  EncodeRun run;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto started = Clock::now();
    if (convert) video::bgra_to_i420(desktop.frames[i], desktop.width, desktop.height, own);
    const auto converted = Clock::now();
    if (i % keyframes == 0) (*encoder)->force_intra_frame();
    auto bytes = (*encoder)->encode(convert ? own : pictures[i]);
    if (!bytes) return std::unexpected(bytes.error());
    run.add(started, converted, Clock::now(), convert, *bytes);
  }
  return run;
}

// ---- what the summary prints

// How far libyuv's box scale of a monitor is from ours (the area average of the monitor pixels
// each frame pixel covers), over the blue, green and red bytes of the whole frame, bars included.
struct ScaleDifference {
  int largest = 0;
  std::size_t beyond_one = 0;  // bytes that differ by more than 1
  std::size_t bytes = 0;
};

// A run of the streamer: its latencies and its statistics lines.
struct StreamRun {
  Spread input;    // capture to encoder input
  Spread latency;  // capture to sink
  std::size_t samples = 0;
  std::vector<std::string> statistics_lines;
};

// The letterbox scale's times, with the grab that both sides pay and the ratio without it.
struct LetterboxTimes {
  InTurn with_grab;
  double grab_p50_ms = 0;
  double scale_ratio() const {
    return (with_grab.ours.p50 - grab_p50_ms) / (with_grab.reference.p50 - grab_p50_ms);
  }
};

struct Findings {
  std::optional<double> ours_fps;
  std::optional<double> raw_library_fps;
  std::optional<double> raw_converted_fps;
  std::optional<Spread> frame_720p;
  std::optional<InTurn> i420_1080p;
  std::optional<InTurn> i420_720p;
  std::optional<LetterboxTimes> letterbox_down;
  std::optional<LetterboxTimes> letterbox_up;
  std::vector<std::pair<const char*, std::expected<ScaleDifference, std::string>>>
      scale_differences;
  std::optional<StreamRun> pipeline_1080p;
  std::optional<StreamRun> pipeline_720p;
  std::optional<StreamRun> software_720p;
};
Findings findings;

void BM_Ours1080p30(benchmark::State& state) {
  const Desktop& desktop = desktop_1080p();
  for (auto _ : state) {
    auto run = run_ours(desktop, 30);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    report(state, *run, 30);
    findings.ours_fps = run->fps();
  }
}
BENCHMARK(BM_Ours1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RawLibrary1080p30(benchmark::State& state) {
  const Desktop& desktop = desktop_1080p();
  (void)pictures_1080p();
  for (auto _ : state) {
    auto run = run_raw(desktop, false);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    report(state, *run, 30);
    findings.raw_library_fps = run->fps();
  }
}
BENCHMARK(BM_RawLibrary1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RawWithOurConversion1080p30(benchmark::State& state) {
  const Desktop& desktop = desktop_1080p();
  (void)pictures_1080p();
  for (auto _ : state) {
    auto run = run_raw(desktop, true);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    report(state, *run, 30);
    findings.raw_converted_fps = run->fps();
  }
}
BENCHMARK(BM_RawWithOurConversion1080p30)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Ours720p60(benchmark::State& state) {
  const Desktop& desktop = desktop_720p();
  for (auto _ : state) {
    auto run = run_ours(desktop, 60);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    report(state, *run, 60);
    findings.frame_720p = spread_of(run->frame_ms);
    state.counters["within_16.6ms"] = findings.frame_720p->p99 < kFrameBudget60HzMs ? 1 : 0;
  }
}
BENCHMARK(BM_Ours720p60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the picture steps against libyuv

// Converting BGRA to I420 when the encoder is closest to the yardstick: libyuv's ARGBToI420
// (whose luma rounds where ours floors, so it differs by up to 1) over the same frames, read from
// memory as a capture hands them over.
constexpr double kI420Aim = 1.2;

InTurn time_i420(const Desktop& desktop) {
  video::I420Frame ours;
  video::I420Frame reference;
  video::bgra_to_i420(desktop.frames[0], desktop.width, desktop.height, ours);
  reference = ours;
  const int width = static_cast<int>(desktop.width);
  const int height = static_cast<int>(desktop.height);
  return bench::time_in_turn(
      kFrames,
      [&](std::size_t i) {
        video::bgra_to_i420(desktop.frames[i], desktop.width, desktop.height, ours);
        benchmark::DoNotOptimize(ours.y.data());
      },
      [&](std::size_t i) {
        libyuv::ARGBToI420(desktop.frames[i].data(), width * 4, reference.y.data(), width,
                           reference.u.data(), width / 2, reference.v.data(), width / 2, width,
                           height);
        benchmark::DoNotOptimize(reference.y.data());
      });
}

void BM_I420AgainstLibyuv1080p(benchmark::State& state) {
  const Desktop& desktop = desktop_1080p();
  for (auto _ : state) {
    findings.i420_1080p = time_i420(desktop);
    bench::report_in_turn(state, *findings.i420_1080p, kFrames);
  }
}
BENCHMARK(BM_I420AgainstLibyuv1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_I420AgainstLibyuv720p(benchmark::State& state) {
  const Desktop& desktop = desktop_720p();
  for (auto _ : state) {
    findings.i420_720p = time_i420(desktop);
    bench::report_in_turn(state, *findings.i420_720p, kFrames);
  }
}
BENCHMARK(BM_I420AgainstLibyuv720p)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The letterbox scale: ScreenCapture reading a monitor of one desktop frame through the scripted
// grabber, against the same grab into a buffer, the bars cleared and libyuv's ARGBScale (box) into
// the drawn area. Neither draws a cursor (the grabber has none).
constexpr std::size_t kLetterboxScales = 100;

struct LetterboxSizes {
  std::uint32_t monitor_width;
  std::uint32_t monitor_height;
  std::uint32_t stream_width;
  std::uint32_t stream_height;
};

// ScreenCapture of `monitor` of the desktop `picture` into a stream of `stream_width` x
// `stream_height`, through the scripted grabber (no cursor).
struct LetterboxCapture {
  std::shared_ptr<platform::ScriptedScreenGrabber> grabber;
  video::ScreenCapture capture;
};

std::expected<LetterboxCapture, std::string> letterbox_capture(platform::DesktopPicture picture,
                                                               platform::ScreenRegion region,
                                                               std::uint32_t stream_width,
                                                               std::uint32_t stream_height) {
  auto grabber = std::make_shared<platform::ScriptedScreenGrabber>();
  if (!grabber->set_desktop(std::move(picture))) {
    return std::unexpected(std::string("the scripted grabber refused the desktop"));
  }
  const platform::Monitor monitor{.name = "screen",
                                  .label = "screen",
                                  .x = region.x,
                                  .y = region.y,
                                  .width = static_cast<std::int32_t>(region.width),
                                  .height = static_cast<std::int32_t>(region.height),
                                  .primary = true};
  platform::ScriptedDisplayModel model;
  model.monitors = {monitor};
  auto capture =
      video::new_screen_capture(grabber, std::make_shared<platform::ScriptedDisplays>(model),
                                std::make_shared<runtime::ManualClock>(), monitor, 100,
                                stream_width, stream_height);
  if (!capture) return std::unexpected(capture.error());
  return LetterboxCapture{std::move(grabber), std::move(*capture)};
}

std::expected<LetterboxTimes, std::string> time_letterbox(const LetterboxSizes& sizes) {
  platform::DesktopPicture picture{sizes.monitor_width, sizes.monitor_height, {}};
  picture.bgra.resize(std::size_t{sizes.monitor_width} * sizes.monitor_height * 4);
  paint_frame(picture.bgra, sizes.monitor_width, sizes.monitor_height, 0, make_glyphs());
  auto made = letterbox_capture(std::move(picture),
                                {0, 0, sizes.monitor_width, sizes.monitor_height},
                                sizes.stream_width, sizes.stream_height);
  if (!made) return std::unexpected(made.error());
  const auto& grabber = made->grabber;
  video::ScreenCapture* capture = &made->capture;
  const video::DrawnArea area =
      video::fit_monitor(static_cast<std::int32_t>(sizes.monitor_width),
                         static_cast<std::int32_t>(sizes.monitor_height), sizes.stream_width,
                         sizes.stream_height);
  const platform::ScreenRegion region{0, 0, sizes.monitor_width, sizes.monitor_height};
  std::vector<std::uint8_t> grab(std::size_t{sizes.monitor_width} * sizes.monitor_height * 4);
  std::vector<std::uint8_t> frame(std::size_t{sizes.stream_width} * sizes.stream_height * 4);
  const std::size_t row_bytes = std::size_t{sizes.stream_width} * 4;
  std::string failure;
  InTurn times = bench::time_in_turn(
      kLetterboxScales,
      [&](std::size_t) {
        auto captured = capture->capture_frame();
        if (!captured) failure = captured.error();
        benchmark::DoNotOptimize(captured);
      },
      [&](std::size_t) {
        if (auto grabbed = grabber->grab(region, grab); !grabbed) failure = grabbed.error();
        if (area.width != sizes.stream_width || area.height != sizes.stream_height) {
          std::memset(frame.data(), 0, frame.size());
        }
        libyuv::ARGBScale(grab.data(), static_cast<int>(sizes.monitor_width * 4),
                          static_cast<int>(sizes.monitor_width),
                          static_cast<int>(sizes.monitor_height),
                          frame.data() + row_bytes * area.y0 + std::size_t{area.x0} * 4,
                          static_cast<int>(row_bytes), static_cast<int>(area.width),
                          static_cast<int>(area.height), libyuv::kFilterBox);
        benchmark::DoNotOptimize(frame.data());
      });
  if (!failure.empty()) return std::unexpected(failure);
  // The grab alone, which both sides pay: what is left of each is its scale and bars.
  std::vector<double> grab_ms;
  for (std::size_t i = 0; i < kLetterboxScales; ++i) {
    const auto started = Clock::now();
    benchmark::DoNotOptimize(grabber->grab(region, grab));
    grab_ms.push_back(ms_between(started, Clock::now()));
  }
  return LetterboxTimes{times, spread_of(std::move(grab_ms)).p50};
}

// ---- the letterbox scale's pictures against libyuv's

enum class Scene { desktop, noise, gradient };

struct ScaleCase {
  const char* name;
  Scene scene;
  std::uint32_t desktop_width, desktop_height;  // the monitor lies inside the desktop
  platform::ScreenRegion monitor;
  std::uint32_t stream_width, stream_height;
};

platform::DesktopPicture scene_picture(Scene scene, std::uint32_t width, std::uint32_t height) {
  platform::DesktopPicture picture{width, height, {}};
  picture.bgra.resize(std::size_t{width} * height * 4);
  switch (scene) {
    case Scene::desktop:
      paint_frame(picture.bgra, width, height, 7, make_glyphs());
      break;
    case Scene::noise:
      for (std::size_t i = 0; i < picture.bgra.size(); ++i) {
        picture.bgra[i] = static_cast<std::uint8_t>(mixed(i));
      }
      break;
    case Scene::gradient:
      for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          std::uint8_t* pixel = picture.bgra.data() + (y * width + x) * 4;
          put(pixel, {static_cast<std::uint8_t>(x * 255 / std::max<std::size_t>(width - 1, 1)),
                      static_cast<std::uint8_t>(y * 255 / std::max<std::size_t>(height - 1, 1)),
                      static_cast<std::uint8_t>((x + y) % 256)});
        }
      }
      break;
  }
  return picture;
}

std::expected<ScaleDifference, std::string> scale_difference(const ScaleCase& c) {
  platform::DesktopPicture picture = scene_picture(c.scene, c.desktop_width, c.desktop_height);
  const std::vector<std::uint8_t> desktop = picture.bgra;
  auto made = letterbox_capture(std::move(picture), c.monitor, c.stream_width, c.stream_height);
  if (!made) return std::unexpected(made.error());
  video::ScreenCapture* capture = &made->capture;
  auto ours = capture->capture_frame();
  if (!ours) return std::unexpected(ours.error());

  const video::DrawnArea area =
      video::fit_monitor(static_cast<std::int32_t>(c.monitor.width),
                         static_cast<std::int32_t>(c.monitor.height), c.stream_width,
                         c.stream_height);
  std::vector<std::uint8_t> theirs(std::size_t{c.stream_width} * c.stream_height * 4, 0);
  const std::size_t desktop_row = std::size_t{c.desktop_width} * 4;
  const std::size_t frame_row = std::size_t{c.stream_width} * 4;
  libyuv::ARGBScale(desktop.data() + desktop_row * static_cast<std::size_t>(c.monitor.y) +
                        static_cast<std::size_t>(c.monitor.x) * 4,
                    static_cast<int>(desktop_row), static_cast<int>(c.monitor.width),
                    static_cast<int>(c.monitor.height),
                    theirs.data() + frame_row * area.y0 + std::size_t{area.x0} * 4,
                    static_cast<int>(frame_row), static_cast<int>(area.width),
                    static_cast<int>(area.height), libyuv::kFilterBox);
  if (ours->size() != theirs.size()) return std::unexpected(std::string("frame sizes differ"));
  ScaleDifference difference;
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    if (i % 4 == 3) continue;
    const int off = std::abs(int{(*ours)[i]} - int{theirs[i]});
    difference.largest = std::max(difference.largest, off);
    difference.beyond_one += off > 1;
    ++difference.bytes;
  }
  return difference;
}

// Real-looking pictures at the sizes the second screen meets, and the edge cases: odd sides, a
// monitor beside another (a crop of the desktop), a single pixel either way, and the largest side
// a monitor may have.
constexpr ScaleCase kScaleCases[] = {
    {"1440p desktop into 1080p", Scene::desktop, 2560, 1440, {0, 0, 2560, 1440}, 1920, 1080},
    {"1080p desktop into a tablet", Scene::desktop, 1920, 1080, {0, 0, 1920, 1080}, 2388, 1668},
    {"4K desktop into 720p", Scene::desktop, 3840, 2160, {0, 0, 3840, 2160}, 1280, 720},
    {"1080p gradient into 1600x900", Scene::gradient, 1920, 1080, {0, 0, 1920, 1080}, 1600, 900},
    {"1440p noise into 1080p", Scene::noise, 2560, 1440, {0, 0, 2560, 1440}, 1920, 1080},
    {"odd sides", Scene::desktop, 1367, 769, {0, 0, 1367, 769}, 1280, 720},
    {"second monitor of two", Scene::desktop, 3840, 1200, {1920, 120, 1920, 1080}, 1280, 720},
    {"1x1 monitor", Scene::noise, 1, 1, {0, 0, 1, 1}, 1280, 720},
    {"into a 2x2 stream", Scene::desktop, 1920, 1080, {0, 0, 1920, 1080}, 2, 2},
    {"largest side", Scene::gradient, 16384, 8, {0, 0, 16384, 8}, 1920, 1080},
};

void BM_LetterboxPicturesAgainstLibyuv(benchmark::State& state) {
  for (auto _ : state) {
    findings.scale_differences.clear();
    int largest = 0;
    for (const ScaleCase& c : kScaleCases) {
      findings.scale_differences.push_back({c.name, scale_difference(c)});
      if (const auto& found = findings.scale_differences.back().second) {
        largest = std::max(largest, found->largest);
      }
    }
    state.SetIterationTime(0.001);
    state.counters["largest_difference"] = largest;
  }
}
BENCHMARK(BM_LetterboxPicturesAgainstLibyuv)->Iterations(1)->UseManualTime();

void run_letterbox_benchmark(benchmark::State& state, const LetterboxSizes& sizes,
                             std::optional<LetterboxTimes>& finding) {
  for (auto _ : state) {
    auto times = time_letterbox(sizes);
    if (!times) {
      state.SkipWithError(times.error().c_str());
      return;
    }
    bench::report_in_turn(state, times->with_grab, kLetterboxScales);
    state.counters["grab_p50_ms"] = times->grab_p50_ms;
    finding = *times;
  }
}

// A 1440p monitor on a 1080p stream: scaled down by three quarters, no bars.
constexpr LetterboxSizes kLetterboxDown{2560, 1440, 1920, 1080};
// A 1080p monitor on a tablet's 2388x1668 stream: scaled up, black bars above and below.
constexpr LetterboxSizes kLetterboxUp{1920, 1080, 2388, 1668};

void BM_LetterboxDownAgainstLibyuv(benchmark::State& state) {
  run_letterbox_benchmark(state, kLetterboxDown, findings.letterbox_down);
}
BENCHMARK(BM_LetterboxDownAgainstLibyuv)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LetterboxUpAgainstLibyuv(benchmark::State& state) {
  run_letterbox_benchmark(state, kLetterboxUp, findings.letterbox_up);
}
BENCHMARK(BM_LetterboxUpAgainstLibyuv)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- the pipelined path over OpenH264

// What the capture, the encoder and the sink tell one another about each frame.
struct PipelineProbe {
  static constexpr std::size_t kStamps = 4096;
  std::atomic<std::uint32_t> captures{0};
  // Steady nanoseconds at which capture `index` was ready, at index % kStamps.
  std::array<std::atomic<std::int64_t>, kStamps> captured_ns{};
  // The encoding thread's alone (the encoder and the sink run on it).
  std::vector<std::uint32_t> capture_of_sequence;
  std::vector<double> input_ms;  // from each capture to the encoder taking it
  std::atomic<std::size_t> inputs{0};
  std::vector<double> latency_ms;  // from each capture to the sink
  std::uint64_t keyframes = 0;
  std::uint64_t unmatched = 0;
};

// Serves the synthetic frames in turn, each copied into a buffer of its own as a screen read
// would be, with its capture number in its first four bytes.
class StampedCapture final : public video::CaptureSource {
 public:
  StampedCapture(const Desktop& desktop, std::shared_ptr<PipelineProbe> probe)
      : desktop_(desktop), probe_(std::move(probe)), buffer_(desktop.frames[0].size()) {}

  std::expected<std::optional<std::span<const std::uint8_t>>, std::string> capture() override {
    const std::uint32_t index = probe_->captures.fetch_add(1);
    const std::vector<std::uint8_t>& frame = desktop_.frames[index % kFrames];
    std::memcpy(buffer_.data(), frame.data(), frame.size());
    std::memcpy(buffer_.data(), &index, sizeof index);
    probe_->captured_ns[index % PipelineProbe::kStamps].store(steady_ns());
    return std::optional(std::span<const std::uint8_t>(buffer_));
  }
  bool waits_for_frames() const override { return false; }

 private:
  const Desktop& desktop_;
  std::shared_ptr<PipelineProbe> probe_;
  std::vector<std::uint8_t> buffer_;
};

// The software encoder, reading each frame's capture number when it takes the frame, so that the
// time from the capture to the encoder's input is known and the sink can tell which capture a
// sequence number carries. Where it stands for the hardware encoder it also forces an intra frame
// at the software path's keyframe interval: OpenH264 is configured without periodic ones, and a
// hardware encoder would keep its own.
class StampReadingEncoder final : public video::FrameEncoder {
 public:
  StampReadingEncoder(std::unique_ptr<video::FrameEncoder> inner,
                      std::optional<std::uint32_t> keyframes, std::shared_ptr<PipelineProbe> probe)
      : inner_(std::move(inner)), keyframes_(keyframes), probe_(std::move(probe)) {}

  void force_intra_frame() override { inner_->force_intra_frame(); }
  std::expected<void, std::string> encode(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                          std::uint32_t height,
                                          video::EncodedAccessUnit& out) override {
    const std::int64_t taken = steady_ns();
    std::uint32_t index = 0;
    std::memcpy(&index, bgra.data(), sizeof index);
    const std::int64_t captured = probe_->captured_ns[index % PipelineProbe::kStamps].load();
    probe_->input_ms.push_back(static_cast<double>(taken - captured) / 1e6);
    probe_->inputs.fetch_add(1);
    if (keyframes_ && encoded_++ % *keyframes_ == 0) inner_->force_intra_frame();
    if (auto encoded = inner_->encode(bgra, width, height, out); !encoded) return encoded;
    // The streamer numbers only the units that have bytes.
    if (!out.bytes.empty()) probe_->capture_of_sequence.push_back(index);
    return {};
  }

 private:
  std::unique_ptr<video::FrameEncoder> inner_;
  std::optional<std::uint32_t> keyframes_;
  std::shared_ptr<PipelineProbe> probe_;
  std::uint64_t encoded_ = 0;
};

bool is_statistics_line(std::string_view line) {
  return line.starts_with("GPU display");
}

std::size_t statistics_lines_in(std::mutex& mutex, const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex);
  return static_cast<std::size_t>(std::ranges::count_if(lines, is_statistics_line));
}

std::optional<double> overwritten_in(std::string_view line) {
  constexpr std::string_view kWord = "overwritten ";
  const auto at = line.rfind(kWord);
  if (at == std::string_view::npos) return std::nullopt;
  return std::stod(std::string(line.substr(at + kWord.size())));
}

// One of the streamer's two paths: the pipelined one (the hardware encoder's, the software
// encoder standing in for it), or the software one (a capture thread and a one-frame mailbox).
enum class StreamPath { pipelined, software };

// The streamer over the synthetic desktop at `framerate` on `path`, the first
// kPipelineWarmFrames frames left out. The pipelined path runs for its first two statistics
// windows (the first holds the encoder's start, the second is the steady stream), the software
// path for as many frames as the desktop has.
std::expected<StreamRun, std::string> run_streamer(benchmark::State& state, const Desktop& desktop,
                                                   std::uint32_t framerate, StreamPath path) {
  auto probe = std::make_shared<PipelineProbe>();
  probe->input_ms.reserve(4 * kFrames);
  probe->capture_of_sequence.reserve(4 * kFrames);
  probe->latency_ms.reserve(4 * kFrames);
  auto lines_mutex = std::make_shared<std::mutex>();
  auto lines = std::make_shared<std::vector<std::string>>();

  platform::ScriptedDisplayModel model;
  model.monitors = {{R"(\\.\DISPLAY1)", "Panel", 0, 0, static_cast<std::int32_t>(desktop.width),
                     static_cast<std::int32_t>(desktop.height), true}};
  auto facilities = std::make_shared<video::StreamerFacilities>();
  facilities->displays = std::make_shared<platform::ScriptedDisplays>(std::move(model));
  facilities->clock = runtime::system_clock();
  const char* backend = path == StreamPath::pipelined ? "hardware" : "software";
  facilities->environment = [backend](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == video::kBackendVariable) return backend;
    return std::nullopt;
  };
  facilities->display_adapters = [] { return std::vector<video::DisplayAdapter>{}; };
  facilities->open_capture = [&desktop, probe](const platform::Monitor&, std::uint32_t,
                                               std::uint32_t width, std::uint32_t height)
      -> std::expected<std::unique_ptr<video::CaptureSource>, std::string> {
    if (width != desktop.width || height != desktop.height) {
      return std::unexpected(fmt::format("the synthetic desktop is {}x{}, not {}x{}",
                                         desktop.width, desktop.height, width, height));
    }
    return std::make_unique<StampedCapture>(desktop, probe);
  };
  facilities->software_encoder =
      [probe](std::uint32_t bitrate,
              std::uint32_t rate) -> std::expected<std::unique_ptr<video::FrameEncoder>, std::string> {
    auto inner = video::make_software_frame_encoder(bitrate, rate);
    if (!inner) return std::unexpected(inner.error());
    return std::make_unique<StampReadingEncoder>(std::move(*inner), std::nullopt, probe);
  };
  facilities->hardware_encoder = [probe](std::uint32_t, std::uint32_t, std::uint32_t rate,
                                         std::uint32_t bitrate)
      -> std::expected<std::unique_ptr<video::FrameEncoder>, std::string> {
    auto inner = video::make_software_frame_encoder(bitrate, rate);
    if (!inner) return std::unexpected(inner.error());
    return std::make_unique<StampReadingEncoder>(std::move(*inner), video::keyframe_interval(rate),
                                                 probe);
  };
  facilities->metrics = [lines_mutex, lines](std::string_view line) {
    std::lock_guard lock(*lines_mutex);
    lines->emplace_back(line);
  };

  second_screen::VideoStreamRequest request{};
  request.display_id = second_screen::kPrimaryDisplayId;
  request.width = desktop.width;
  request.height = desktop.height;
  request.framerate = framerate;
  request.sink = [probe](std::vector<std::uint8_t> frame) {
    const std::int64_t arrived = steady_ns();
    auto parsed = records::parse_media_frame_header(std::span<const std::uint8_t>(frame));
    if (!parsed || parsed->header.sequence >= probe->capture_of_sequence.size()) {
      ++probe->unmatched;
      return;
    }
    const std::uint32_t index = probe->capture_of_sequence[parsed->header.sequence];
    const std::int64_t captured = probe->captured_ns[index % PipelineProbe::kStamps].load();
    probe->latency_ms.push_back(static_cast<double>(arrived - captured) / 1e6);
    if ((parsed->header.flags & 1) != 0) ++probe->keyframes;
  };

  const auto started = Clock::now();
  {
    video::Streamer streamer(facilities);
    streamer.start(std::move(request));
    const auto done = [&] {
      if (path == StreamPath::pipelined) return statistics_lines_in(*lines_mutex, *lines) >= 2;
      return probe->inputs.load() >= kFrames + kPipelineWarmFrames;
    };
    while (Clock::now() - started < kPipelineRunLimit && !done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    streamer.stop();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  state.SetIterationTime(seconds);

  std::lock_guard lock(*lines_mutex);
  const std::string_view started_line =
      path == StreamPath::pipelined ? "hardware H.264 started" : "software H.264 started";
  if (!std::ranges::any_of(*lines, [&](const std::string& line) {
        return line.find(started_line) != std::string::npos;
      })) {
    return std::unexpected(std::string("the streamer did not take the path asked for"));
  }
  const auto steady = [](const std::vector<double>& all) {
    return std::vector<double>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(kPipelineWarmFrames, all.size())),
        all.end());
  };
  StreamRun run;
  const std::vector<double> latency = steady(probe->latency_ms);
  run.input = spread_of(steady(probe->input_ms));
  run.latency = spread_of(latency);
  run.samples = latency.size();
  state.counters["input_p99_ms"] = run.input.p99;
  state.counters["latency_ms"] = run.latency.mean;
  state.counters["latency_p50_ms"] = run.latency.p50;
  state.counters["latency_p99_ms"] = run.latency.p99;
  state.counters["latency_max_ms"] = run.latency.max;
  state.counters["captured"] = probe->captures.load();
  state.counters["sent"] = static_cast<double>(probe->latency_ms.size() + probe->unmatched);
  state.counters["sent_fps"] = static_cast<double>(probe->latency_ms.size()) / seconds;
  state.counters["keyframes"] = static_cast<double>(probe->keyframes);
  for (const auto& line : *lines) {
    if (!is_statistics_line(line)) continue;
    run.statistics_lines.push_back(line);
    if (auto overwritten = overwritten_in(line)) state.counters["overwritten"] = *overwritten;
  }
  return run;
}

void run_streamer_benchmark(benchmark::State& state, const Desktop& desktop,
                            std::uint32_t framerate, StreamPath path,
                            std::optional<StreamRun>& finding) {
  for (auto _ : state) {
    auto run = run_streamer(state, desktop, framerate, path);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    finding = std::move(*run);
  }
}

void BM_Pipeline1080p30(benchmark::State& state) {
  run_streamer_benchmark(state, desktop_1080p(), 30, StreamPath::pipelined, findings.pipeline_1080p);
}
BENCHMARK(BM_Pipeline1080p30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Pipeline720p60(benchmark::State& state) {
  run_streamer_benchmark(state, desktop_720p(), 60, StreamPath::pipelined, findings.pipeline_720p);
}
BENCHMARK(BM_Pipeline720p60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SoftwarePath720p60(benchmark::State& state) {
  run_streamer_benchmark(state, desktop_720p(), 60, StreamPath::software, findings.software_720p);
}
BENCHMARK(BM_SoftwarePath720p60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_summary() {
  fmt::print("\n---- stream summary\n");
  if (findings.ours_fps && findings.raw_converted_fps) {
    const double ratio = *findings.ours_fps / *findings.raw_converted_fps;
    fmt::print(
        "1920x1080 fps ratio ours/raw, both converting with bgra_to_i420: {:.3f} ({:.1f} / {:.1f} "
        "fps) -> aim >= 0.9 {}\n",
        ratio, *findings.ours_fps, *findings.raw_converted_fps, ratio >= 0.9 ? "MET" : "MISSED");
  }
  if (findings.ours_fps && findings.raw_library_fps) {
    fmt::print(
        "1920x1080 fps ratio ours/raw library alone (its I420 made before timing): {:.3f} ({:.1f} "
        "/ {:.1f} fps)\n",
        *findings.ours_fps / *findings.raw_library_fps, *findings.ours_fps,
        *findings.raw_library_fps);
  }
  if (findings.frame_720p) {
    const Spread& frame = *findings.frame_720p;
    fmt::print(
        "1280x720 at 60 Hz, conversion + encode per frame: mean {:.2f} ms, p99 {:.2f} ms, max "
        "{:.2f} ms -> under {} ms: {}\n",
        frame.mean, frame.p99, frame.max, kFrameBudget60HzMs,
        frame.p99 < kFrameBudget60HzMs ? "YES (p99)" : "NO (p99)");
  }
  if (findings.i420_1080p) {
    bench::print_in_turn("1920x1080 BGRA -> I420 over 300 frames", *findings.i420_1080p, kI420Aim);
  }
  if (findings.i420_720p) {
    bench::print_in_turn("1280x720 BGRA -> I420 over 300 frames", *findings.i420_720p, kI420Aim);
  }
  const auto print_letterbox = [](const LetterboxSizes& sizes,
                                  const std::optional<LetterboxTimes>& times) {
    if (!times) return;
    bench::print_in_turn(
        fmt::format("letterbox {}x{} monitor into {}x{} with the grab (libyuv box)",
                    sizes.monitor_width, sizes.monitor_height, sizes.stream_width,
                    sizes.stream_height),
        times->with_grab);
    fmt::print("  less the grab's p50 {:.3f} ms: ratio {:.2f}\n", times->grab_p50_ms,
               times->scale_ratio());
  };
  if (!findings.scale_differences.empty()) {
    int largest = 0;
    fmt::print("letterbox pictures, libyuv's box scale against ours (blue, green, red bytes):\n");
    for (const auto& [name, difference] : findings.scale_differences) {
      if (!difference) {
        fmt::print("  {}: {}\n", name, difference.error());
        continue;
      }
      largest = std::max(largest, difference->largest);
      fmt::print("  {}: largest difference {}, {} of {} bytes off by more than 1\n", name,
                 difference->largest, difference->beyond_one, difference->bytes);
    }
    fmt::print("  -> libyuv within 1 of ours everywhere: {}\n", largest <= 1 ? "YES" : "NO");
  }
  print_letterbox(kLetterboxDown, findings.letterbox_down);
  print_letterbox(kLetterboxUp, findings.letterbox_up);
  const auto print_run = [](const char* what, const std::optional<StreamRun>& run, double aim) {
    if (!run) return;
    fmt::print(
        "{}: capture to encoder input p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms",
        what, run->input.p50, run->input.p99, run->input.max);
    if (aim > 0) {
      fmt::print(" -> aim p99 <= {} ms: {}", aim, run->input.p99 <= aim ? "MET" : "MISSED");
    }
    fmt::print(
        "\n  capture to sink p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms over {} frames (first {} "
        "left out)\n",
        run->latency.p50, run->latency.p99, run->latency.max, run->samples, kPipelineWarmFrames);
    for (const auto& line : run->statistics_lines) fmt::print("  statistics: {}\n", line);
  };
  print_run("pipeline 1920x1080 30 Hz", findings.pipeline_1080p, 0);
  print_run("pipeline 1280x720 60 Hz", findings.pipeline_720p, kInputAimMs);
  print_run("software path 1280x720 60 Hz", findings.software_720p, kInputAimMs);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  benchmark::Shutdown();
  return 0;
}
