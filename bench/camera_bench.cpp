// The phone camera's picture path against ffmpeg's own decoder on the streams a phone sends. ffmpeg
// makes two 1920x1080 30 Hz streams of 300 frames in a temporary folder (its moving test pattern
// with a camera's grain, libx264 at a phone's 8 Mbit/s without B-frames, Annex B): Constrained
// Baseline (ultrafast: CAVLC, no 8x8 transform) and High profile (veryfast keeps CABAC and the 8x8
// transform), each cut into access units. Ours takes each unit through the camera's intake and
// decoder, which converts to BGRA and makes the quarter turn in one pass, timed per frame; ffmpeg
// decodes the same file to its null output with its own threads, with one thread, and with one
// thread through the same conversion and turn, timed as whole runs. The conversion and the turn
// alone are also timed against libyuv in the same run (I420ToARGB, NV12ToARGB, ARGBRotate, and
// I420ToARGB followed by ARGBRotate against our turned conversion). A summary at the end prints ms
// per frame side by side, the ratios and whether each stream meets its aims.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <libyuv/convert_argb.h>
#include <libyuv/rotate_argb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera/annexb_units.h"
#include "camera/camera.h"
#include "camera/camera_intake.h"
#include "camera/camera_pictures.h"
#include "camera/h264_decoding.h"
#include "camera/libavcodec_decoding.h"
#include "ffmpeg_run.h"
#include "in_turn.h"
#include "runtime/files.h"
#include "sample_spread.h"
#include "test_files.h"

namespace {

using namespace tessarix;
using Clock = std::chrono::steady_clock;
using bench::ms_between;
using bench::run_ffmpeg;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kFrames = 300;
constexpr const char* kBitrate = "8M";
// The phone held upright: its landscape sensor's pictures are turned a quarter for the desktop.
constexpr std::uint32_t kTurn = 90;
// Each side is run this many times; ours keeps every frame's time, ffmpeg the median run.
constexpr int kRounds = 3;
// Ours per frame: the 99th percentile under this, and the mean no slower than ffmpeg on one
// thread through the same filters.
constexpr double kAimP99Ms = 10;
constexpr double kAimRatio = 1.0;

// ---- the streams

struct StreamKind {
  const char* name;
  const char* preset;
  const char* profile;  // x264's profile name
};

constexpr StreamKind kKinds[] = {
    {"Constrained Baseline", "ultrafast", "baseline"},
    {"High", "veryfast", "high"},
};
constexpr std::size_t kKindCount = std::size(kKinds);

struct CameraStream {
  std::filesystem::path file;
  std::vector<std::vector<std::uint8_t>> units;
  std::uint64_t bytes = 0;
};

testing_support::TempFolder& folder() {
  static testing_support::TempFolder temporary("camera-bench");
  return temporary;
}

std::expected<CameraStream, std::string> make_camera_stream(const StreamKind& kind) {
    CameraStream made{folder().path() / fmt::format("cam-{}.h264", kind.profile), {}, 0};
    const auto started = Clock::now();
    auto encoded = run_ffmpeg(
        {"-f",
         "lavfi",
         "-i",
         fmt::format("testsrc2=size={}x{}:rate=30,noise=alls=10:allf=t", kWidth, kHeight),
         "-frames:v",
         std::to_string(kFrames),
         "-c:v",
         "libx264",
         "-preset",
         kind.preset,
         "-profile:v",
         kind.profile,
         "-tune",
         "zerolatency",
         "-bf",
         "0",
         "-pix_fmt",
         "yuv420p",
         "-b:v",
         kBitrate,
         "-maxrate",
         kBitrate,
         "-bufsize",
         kBitrate,
         "-bsf:v",
         "h264_mp4toannexb",
         "-f",
         "h264",
         made.file.string()});
    if (!encoded) return std::unexpected(encoded.error());
    const auto bytes = runtime::read_whole_file(made.file);
    if (!bytes) return std::unexpected(std::string("cannot read the stream ffmpeg made"));
    made.bytes = bytes->size();
    made.units = camera::annexb::access_units(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    fmt::print("made {} access units of {}x{} {} ({:.1f} Mbit/s at 30 Hz) in {:.1f} s\n",
               made.units.size(), kWidth, kHeight, kind.name,
               static_cast<double>(made.bytes) * 8 * 30 / kFrames / 1e6,
               std::chrono::duration<double>(Clock::now() - started).count());
    return made;
}

const std::expected<CameraStream, std::string>& camera_stream(std::size_t kind) {
  static const auto streams = [] {
    std::vector<std::expected<CameraStream, std::string>> made;
    for (const StreamKind& each : kKinds) made.push_back(make_camera_stream(each));
    return made;
  }();
  return streams[kind];
}

// ---- timing

using bench::InTurn;
using bench::Spread;
using bench::spread_of;

// ---- ours

// The camera's picture path for one stream: the intake's keyframe search, its copy of the unit
// and the decoder queue, then decoding, conversion and the turn.
struct PicturePath {
  std::unique_ptr<camera::H264Decoder> decoder;
  camera::DecoderQueue queue;
  camera::BgraFrame picture;
};

struct StepTimes {
  double intake_ms = 0;  // the keyframe search, the copy, the queue there and back
  double decode_ms = 0;  // the decoder, the BGRA conversion and the turn
};

// False when the unit gave no picture.
std::expected<bool, std::string> take_access_unit(PicturePath& path,
                                                  std::span<const std::uint8_t> unit,
                                                  StepTimes& times) {
  const auto started = Clock::now();
  benchmark::DoNotOptimize(camera::contains_idr_picture(unit));
  path.queue.offer(
      camera::VideoPacket{.accepted_at = {},
                          .generation = 0,
                          .bytes = std::vector<std::uint8_t>(unit.begin(), unit.end())});
  std::optional<camera::VideoPacket> packet = path.queue.receive_for(std::chrono::milliseconds(0));
  if (!packet) return std::unexpected(std::string("the decoder queue lost a unit"));
  const auto taken = Clock::now();
  const std::int32_t code =
      path.decoder->decode_turned_access_unit(packet->bytes, kTurn, path.picture);
  if (code == camera::kDecodeNeedsInput) return false;
  if (code != camera::kDecodeFrame) {
    return std::unexpected(fmt::format("decode failed: 0x{:x}", static_cast<std::uint32_t>(code)));
  }
  times.intake_ms = ms_between(started, taken);
  times.decode_ms = ms_between(taken, Clock::now());
  return true;
}

// The calling thread's processor time: a frame's wall time less this is the time the thread
// waited for a core (or for memory paged in), which a loaded machine adds to the percentiles.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct OursRun {
  // Every picture but each round's first, which also pays for the decoder's first allocations
  // and the first touch of every frame buffer, and is kept apart.
  std::vector<double> frame_ms;
  std::vector<double> frame_cpu_ms;
  std::vector<double> keyframe_ms;  // those of the pictures that start with an IDR
  std::vector<double> first_ms;
  std::vector<double> intake_ms;
  std::vector<double> decode_ms;
  std::size_t pictures = 0;
  // Pictures that took kAimP99Ms or longer.
  std::size_t slow_keyframes = 0;
  std::size_t slow_others = 0;
};

std::expected<void, std::string> run_ours(const CameraStream& stream, OursRun& run) {
  PicturePath path{camera::make_h264_decoder(), {}, {}};
  if (path.decoder == nullptr) return std::unexpected(std::string("no H.264 decoder"));
  bool first = true;
  for (const auto& unit : stream.units) {
    StepTimes times;
    const double cpu_started = thread_cpu_ms();
    const auto started = Clock::now();
    auto taken = take_access_unit(path, unit, times);
    const auto finished = Clock::now();
    const double cpu_ms = thread_cpu_ms() - cpu_started;
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) continue;
    ++run.pictures;
    const double ms = ms_between(started, finished);
    if (first) {
      run.first_ms.push_back(ms);
      first = false;
      continue;
    }
    run.frame_ms.push_back(ms);
    run.frame_cpu_ms.push_back(cpu_ms);
    const bool keyframe = camera::contains_idr_picture(unit);
    if (keyframe) run.keyframe_ms.push_back(ms);
    if (ms >= kAimP99Ms) ++(keyframe ? run.slow_keyframes : run.slow_others);
    run.intake_ms.push_back(times.intake_ms);
    run.decode_ms.push_back(times.decode_ms);
  }
  if (path.picture.width != kHeight || path.picture.height != kWidth) {
    return std::unexpected(
        fmt::format("the last picture came out {}x{}", path.picture.width, path.picture.height));
  }
  return {};
}

// ---- what the summary prints

struct StreamFindings {
  std::optional<Spread> ours;
  std::optional<Spread> ours_cpu;
  std::optional<Spread> ours_keyframes;
  std::size_t pictures = 0;  // timed, each round's first left out
  std::size_t keyframes = 0;
  std::size_t slow_keyframes = 0;
  std::size_t slow_others = 0;
  std::optional<Spread> ours_intake;
  std::optional<Spread> ours_decode;
  std::vector<double> ours_first_ms;
  std::optional<Spread> decode_alone;
  std::optional<Spread> decode_alone_keyframes;
  std::optional<double> ffmpeg_ms;
  std::optional<double> ffmpeg_one_thread_ms;
  std::optional<double> ffmpeg_pipeline_ms;
};

struct Findings {
  std::array<StreamFindings, kKindCount> streams;
  std::optional<Spread> conversion;
  std::optional<InTurn> i420_against_libyuv;
  std::optional<InTurn> nv12_against_libyuv;
  std::optional<InTurn> turn_against_libyuv;
  std::optional<InTurn> turned_conversion_against_libyuv;
};
Findings findings;

// The stream the benchmark's argument names, or a skip with the reason it could not be made.
const CameraStream* stream_of(benchmark::State& state) {
  const auto& stream = camera_stream(static_cast<std::size_t>(state.range(0)));
  if (!stream) {
    state.SkipWithError(stream.error().c_str());
    return nullptr;
  }
  state.SetLabel(kKinds[state.range(0)].name);
  return &*stream;
}

// A benchmark run once on each stream, timed by hand.
void once_per_stream(benchmark::internal::Benchmark* benchmark) {
  benchmark->DenseRange(0, kKindCount - 1)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void BM_OursDecodeConvertTurn(benchmark::State& state) {
  const CameraStream* stream = stream_of(state);
  if (stream == nullptr) return;
  StreamFindings& found = findings.streams[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    OursRun run;
    for (int round = 0; round < kRounds; ++round) {
      if (auto ran = run_ours(*stream, run); !ran) {
        state.SkipWithError(ran.error().c_str());
        return;
      }
    }
    double total = 0;
    for (const double ms : run.frame_ms) total += ms;
    state.SetIterationTime(total / 1000);
    const Spread frame = spread_of(run.frame_ms);
    state.counters["frame_ms"] = frame.mean;
    state.counters["frame_p99_ms"] = frame.p99;
    state.counters["decode_ms"] = spread_of(run.decode_ms).mean;
    state.counters["pictures"] = static_cast<double>(run.pictures);
    found.ours = frame;
    found.ours_cpu = spread_of(run.frame_cpu_ms);
    if (!run.keyframe_ms.empty()) found.ours_keyframes = spread_of(run.keyframe_ms);
    found.pictures = run.frame_ms.size();
    found.keyframes = run.keyframe_ms.size();
    found.slow_keyframes = run.slow_keyframes;
    found.slow_others = run.slow_others;
    found.ours_intake = spread_of(run.intake_ms);
    found.ours_decode = spread_of(run.decode_ms);
    found.ours_first_ms = run.first_ms;
  }
}
BENCHMARK(BM_OursDecodeConvertTurn)
    ->Apply(once_per_stream);

// The decoder alone, set up as the camera's, on the same units: what is left of ours is the
// intake, the conversion and the turn.
void BM_LibavcodecDecodeAlone(benchmark::State& state) {
  const CameraStream* stream = stream_of(state);
  if (stream == nullptr) return;
  StreamFindings& found = findings.streams[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    std::vector<double> decode_ms;
    std::vector<double> keyframe_ms;
    for (int round = 0; round < kRounds; ++round) {
      camera::libav::Decoder decoder = camera::libav::make_decoder(1);
      if (!decoder.context) {
        state.SkipWithError("no H.264 decoder");
        return;
      }
      bool first = true;
      for (const auto& unit : stream->units) {
        const auto started = Clock::now();
        const int decoded = camera::libav::decode_unit(decoder, unit);
        const double ms = ms_between(started, Clock::now());
        if (decoded != 0) continue;
        benchmark::DoNotOptimize(decoder.frame->data[0]);
        if (first) {
          first = false;
          continue;
        }
        decode_ms.push_back(ms);
        if (camera::contains_idr_picture(unit)) keyframe_ms.push_back(ms);
      }
    }
    double total = 0;
    for (const double ms : decode_ms) total += ms;
    state.SetIterationTime(total / 1000);
    found.decode_alone = spread_of(decode_ms);
    if (!keyframe_ms.empty()) found.decode_alone_keyframes = spread_of(keyframe_ms);
    state.counters["frame_ms"] = found.decode_alone->mean;
    state.counters["frame_p99_ms"] = found.decode_alone->p99;
  }
}
BENCHMARK(BM_LibavcodecDecodeAlone)
    ->Apply(once_per_stream);

// The conversion alone on a padded NV12 picture, the layout of the platforms' hardware decoders.
void BM_ConversionNv12(benchmark::State& state) {
  constexpr std::uint32_t kCodedHeight = 1088;
  std::vector<std::uint8_t> luma(std::size_t{kWidth} * kCodedHeight);
  std::vector<std::uint8_t> chroma(luma.size() / 2);
  for (std::size_t i = 0; i < luma.size(); ++i)
    luma[i] = static_cast<std::uint8_t>(i * 7 + i / kWidth);
  for (std::size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<std::uint8_t>(i * 13);
  const camera::YuvPicture picture = camera::nv12_picture(
      kWidth, kCodedHeight, {0, 0, kWidth, kHeight}, luma.data(), kWidth, chroma.data(), kWidth);
  camera::BgraFrame out;
  camera::convert_yuv420_to_bgra(picture, out);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto started = Clock::now();
    camera::convert_yuv420_to_bgra(picture, out);
    benchmark::DoNotOptimize(out.pixels.data());
    const double ms = ms_between(started, Clock::now());
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
  }
  findings.conversion = spread_of(samples);
  state.counters["convert_p99_ms"] = findings.conversion->p99;
}
BENCHMARK(BM_ConversionNv12)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the conversion and the turn against libyuv

// The camera keeps its own conversion: libyuv's differs from the BT.601 formula by more than 1.
constexpr double kConversionAim = 1.5;
constexpr std::size_t kInTurnSamples = 200;

// A decoded 1920x1080 picture with every sample varied, so that no value range is favoured.
struct DecodedPicture {
  std::vector<std::uint8_t> luma = std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(luma.size() / 4);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(luma.size() / 4);
  std::vector<std::uint8_t> chroma = std::vector<std::uint8_t>(luma.size() / 2);  // NV12's
};

const DecodedPicture& decoded_picture() {
  static const DecodedPicture picture = [] {
    DecodedPicture made;
    for (std::size_t i = 0; i < made.luma.size(); ++i) {
      made.luma[i] = static_cast<std::uint8_t>(i * 7 + i / kWidth);
    }
    for (std::size_t i = 0; i < made.u.size(); ++i) {
      made.u[i] = static_cast<std::uint8_t>(i * 13);
      made.v[i] = static_cast<std::uint8_t>(i * 5 + 77);
      made.chroma[2 * i] = made.u[i];
      made.chroma[2 * i + 1] = made.v[i];
    }
    return made;
  }();
  return picture;
}

// Our conversion of `picture` against libyuv's `reference` of the same samples into a buffer.
template <class Reference>
InTurn time_conversion(const camera::YuvPicture& picture, Reference&& reference) {
  camera::BgraFrame ours;
  std::vector<std::uint8_t> theirs(std::size_t{kWidth} * kHeight * 4);
  return bench::time_in_turn(
      kInTurnSamples,
      [&](std::size_t) {
        camera::convert_yuv420_to_bgra(picture, ours);
        benchmark::DoNotOptimize(ours.pixels.data());
      },
      [&](std::size_t) {
        reference(theirs.data());
        benchmark::DoNotOptimize(theirs.data());
      });
}

void BM_I420AgainstLibyuv(benchmark::State& state) {
  const DecodedPicture& picture = decoded_picture();
  const camera::YuvPicture i420 =
      camera::i420_picture(kWidth, kHeight, {0, 0, kWidth, kHeight}, picture.luma.data(), kWidth,
                           picture.u.data(), picture.v.data(), kWidth / 2);
  for (auto _ : state) {
    findings.i420_against_libyuv = time_conversion(i420, [&](std::uint8_t* out) {
      libyuv::I420ToARGB(picture.luma.data(), kWidth, picture.u.data(), kWidth / 2,
                         picture.v.data(), kWidth / 2, out, kWidth * 4, kWidth, kHeight);
    });
    bench::report_in_turn(state, *findings.i420_against_libyuv, kInTurnSamples);
  }
}
BENCHMARK(BM_I420AgainstLibyuv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Nv12AgainstLibyuv(benchmark::State& state) {
  const DecodedPicture& picture = decoded_picture();
  const camera::YuvPicture nv12 =
      camera::nv12_picture(kWidth, kHeight, {0, 0, kWidth, kHeight}, picture.luma.data(), kWidth,
                           picture.chroma.data(), kWidth);
  for (auto _ : state) {
    findings.nv12_against_libyuv = time_conversion(nv12, [&](std::uint8_t* out) {
      libyuv::NV12ToARGB(picture.luma.data(), kWidth, picture.chroma.data(), kWidth, out,
                         kWidth * 4, kWidth, kHeight);
    });
    bench::report_in_turn(state, *findings.nv12_against_libyuv, kInTurnSamples);
  }
}
BENCHMARK(BM_Nv12AgainstLibyuv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TurnAgainstLibyuv(benchmark::State& state) {
  camera::BgraFrame frame{kWidth, kHeight,
                          std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4)};
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    frame.pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
  }
  camera::BgraFrame ours;
  std::vector<std::uint8_t> reference(frame.pixels.size());
  for (auto _ : state) {
    findings.turn_against_libyuv = bench::time_in_turn(
        kInTurnSamples,
        [&](std::size_t) {
          camera::rotate_bgra_frame_into(frame, kTurn, ours);
          benchmark::DoNotOptimize(ours.pixels.data());
        },
        [&](std::size_t) {
          libyuv::ARGBRotate(frame.pixels.data(), kWidth * 4, reference.data(), kHeight * 4, kWidth,
                             kHeight, libyuv::kRotate90);
          benchmark::DoNotOptimize(reference.data());
        });
    bench::report_in_turn(state, *findings.turn_against_libyuv, kInTurnSamples);
  }
}
BENCHMARK(BM_TurnAgainstLibyuv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The conversion and the turn as the camera makes them, in one pass, against libyuv's conversion
// into a picture and its turn of that picture.
void BM_TurnedConversionAgainstLibyuv(benchmark::State& state) {
  const DecodedPicture& picture = decoded_picture();
  const camera::YuvPicture i420 =
      camera::i420_picture(kWidth, kHeight, {0, 0, kWidth, kHeight}, picture.luma.data(), kWidth,
                           picture.u.data(), picture.v.data(), kWidth / 2);
  camera::BgraFrame ours;
  std::vector<std::uint8_t> strip;
  std::vector<std::uint8_t> converted(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> turned(converted.size());
  for (auto _ : state) {
    findings.turned_conversion_against_libyuv = bench::time_in_turn(
        kInTurnSamples,
        [&](std::size_t) {
          camera::convert_yuv420_to_bgra_turned(i420, kTurn, strip, ours);
          benchmark::DoNotOptimize(ours.pixels.data());
        },
        [&](std::size_t) {
          libyuv::I420ToARGB(picture.luma.data(), kWidth, picture.u.data(), kWidth / 2,
                             picture.v.data(), kWidth / 2, converted.data(), kWidth * 4, kWidth,
                             kHeight);
          libyuv::ARGBRotate(converted.data(), kWidth * 4, turned.data(), kHeight * 4, kWidth,
                             kHeight, libyuv::kRotate90);
          benchmark::DoNotOptimize(turned.data());
        });
    bench::report_in_turn(state, *findings.turned_conversion_against_libyuv, kInTurnSamples);
  }
}
BENCHMARK(BM_TurnedConversionAgainstLibyuv)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- ffmpeg

// How ffmpeg is asked to run: on its own threads or on `threads`, with `filter` between the
// decoder and the null output.
struct FfmpegWay {
  std::optional<int> threads;
  std::string filter;
};

std::vector<std::string> ffmpeg_arguments(const CameraStream& stream, const FfmpegWay& way) {
  std::vector<std::string> arguments;
  if (way.threads) {
    const std::string threads = std::to_string(*way.threads);
    // -threads before -i is the decoder's; the filters have their own setting.
    arguments.insert(arguments.end(), {"-filter_threads", threads, "-threads", threads});
  }
  arguments.insert(arguments.end(), {"-i", stream.file.string()});
  if (!way.filter.empty()) arguments.insert(arguments.end(), {"-vf", way.filter});
  arguments.insert(arguments.end(), {"-f", "null", "-"});
  return arguments;
}

// The median of kRounds whole runs, per frame; it includes ffmpeg's start, some tens of ms over
// the whole stream.
std::expected<double, std::string> ffmpeg_ms_per_frame(const CameraStream& stream,
                                                       const FfmpegWay& way) {
  std::vector<double> runs;
  for (int round = 0; round < kRounds; ++round) {
    const auto started = Clock::now();
    if (auto ran = run_ffmpeg(ffmpeg_arguments(stream, way)); !ran) {
      return std::unexpected(ran.error());
    }
    runs.push_back(ms_between(started, Clock::now()));
  }
  std::ranges::sort(runs);
  return runs[runs.size() / 2] / static_cast<double>(stream.units.size());
}

void run_ffmpeg_benchmark(benchmark::State& state, const FfmpegWay& way,
                          std::optional<double> StreamFindings::*finding) {
  const CameraStream* stream = stream_of(state);
  if (stream == nullptr) return;
  for (auto _ : state) {
    auto per_frame = ffmpeg_ms_per_frame(*stream, way);
    if (!per_frame) {
      state.SkipWithError(per_frame.error().c_str());
      return;
    }
    state.SetIterationTime(*per_frame * static_cast<double>(stream->units.size()) / 1000);
    state.counters["frame_ms"] = *per_frame;
    findings.streams[static_cast<std::size_t>(state.range(0))].*finding = *per_frame;
  }
}

void BM_FfmpegDecode(benchmark::State& state) {
  run_ffmpeg_benchmark(state, {std::nullopt, ""}, &StreamFindings::ffmpeg_ms);
}
BENCHMARK(BM_FfmpegDecode)
    ->Apply(once_per_stream);

void BM_FfmpegDecodeOneThread(benchmark::State& state) {
  run_ffmpeg_benchmark(state, {1, ""}, &StreamFindings::ffmpeg_one_thread_ms);
}
BENCHMARK(BM_FfmpegDecodeOneThread)
    ->Apply(once_per_stream);

// Decode, BGRA and the same quarter turn, on one thread: ffmpeg doing what our path does.
void BM_FfmpegSamePathOneThread(benchmark::State& state) {
  run_ffmpeg_benchmark(state, {1, "format=bgra,transpose=clock"},
                       &StreamFindings::ffmpeg_pipeline_ms);
}
BENCHMARK(BM_FfmpegSamePathOneThread)
    ->Apply(once_per_stream);

void print_stream_summary(const StreamKind& kind, const StreamFindings& found) {
  fmt::print("-- {} profile\n", kind.name);
  if (found.ours) {
    fmt::print(
        "ours, intake + decode + BGRA + turn per frame (each round's first apart): mean {:.2f} ms, p50 {:.2f} ms, p99 {:.2f} "
        "ms, max {:.2f} ms -> aim p99 < {} ms: {}\n",
        found.ours->mean, found.ours->p50, found.ours->p99, found.ours->max, kAimP99Ms,
        found.ours->p99 < kAimP99Ms ? "MET" : "MISSED");
  }
  if (found.ours_cpu) {
    fmt::print(
        "  the thread's processor time per frame: mean {:.2f} ms, p99 {:.2f} ms (the rest of the "
        "wall time it waited for a core)\n",
        found.ours_cpu->mean, found.ours_cpu->p99);
  }
  if (found.ours) {
    fmt::print("  {} keyframes{}; {} ms or longer: {} keyframes and {} other pictures of {}\n",
               found.keyframes,
               found.ours_keyframes ? fmt::format(" (mean {:.2f} ms, max {:.2f} ms)",
                                                  found.ours_keyframes->mean,
                                                  found.ours_keyframes->max)
                                    : std::string(),
               kAimP99Ms, found.slow_keyframes, found.slow_others, found.pictures);
  }
  if (found.ours_intake && found.ours_decode) {
    fmt::print("  of which intake {:.3f} ms, decode + conversion + turn {:.2f} ms\n",
               found.ours_intake->mean, found.ours_decode->mean);
  }
  if (found.decode_alone) {
    fmt::print(
        "  libavcodec alone, set up as the camera's: mean {:.2f} ms, p50 {:.2f} ms, p99 {:.2f} ms{}"
        "; ours less it: {:.2f} ms\n",
        found.decode_alone->mean, found.decode_alone->p50, found.decode_alone->p99,
        found.decode_alone_keyframes
            ? fmt::format(", keyframes mean {:.2f} ms", found.decode_alone_keyframes->mean)
            : std::string(),
        found.ours ? found.ours->mean - found.decode_alone->mean : 0.0);
  }
  if (!found.ours_first_ms.empty()) {
    fmt::print("  each round's first picture (first allocations and page touches): {:.1f} ms\n",
               fmt::join(found.ours_first_ms, " ms, "));
  }
  const auto side_by_side = [&](const char* what, const std::optional<double>& ffmpeg,
                                double aim) {
    if (!found.ours || !ffmpeg) return;
    const double ratio = found.ours->mean / *ffmpeg;
    fmt::print("{}: {:.2f} ms per frame; ratio ours/ffmpeg {:.2f}", what, *ffmpeg, ratio);
    if (aim > 0) fmt::print(" -> aim <= {:.1f}: {}", aim, ratio <= aim ? "MET" : "MISSED");
    fmt::print("\n");
  };
  side_by_side("ffmpeg -f null, its own threads (decode only)", found.ffmpeg_ms, 0);
  side_by_side("ffmpeg -threads 1 -f null (decode only)", found.ffmpeg_one_thread_ms, 0);
  side_by_side("ffmpeg -threads 1, BGRA + transpose (our path)", found.ffmpeg_pipeline_ms,
               kAimRatio);
}

void print_summary() {
  fmt::print("\n---- camera summary ({}x{}, {} frames, turned {} degrees)\n", kWidth, kHeight,
             kFrames, kTurn);
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    print_stream_summary(kKinds[kind], findings.streams[kind]);
  }
  fmt::print("-- the picture steps alone\n");
  if (findings.conversion) {
    fmt::print("  the NV12 conversion alone: mean {:.2f} ms, p99 {:.2f} ms\n",
               findings.conversion->mean, findings.conversion->p99);
  }
  if (findings.i420_against_libyuv) {
    bench::print_in_turn("  1920x1080 I420 -> BGRA", *findings.i420_against_libyuv, kConversionAim);
  }
  if (findings.nv12_against_libyuv) {
    bench::print_in_turn("  1920x1080 NV12 -> BGRA", *findings.nv12_against_libyuv, kConversionAim);
  }
  if (findings.turn_against_libyuv) {
    bench::print_in_turn(fmt::format("  1920x1080 BGRA turned {} degrees", kTurn),
                         *findings.turn_against_libyuv);
  }
  if (findings.turned_conversion_against_libyuv) {
    bench::print_in_turn(
        fmt::format("  1920x1080 I420 -> BGRA turned {} degrees in one pass (libyuv: two)", kTurn),
        *findings.turned_conversion_against_libyuv);
  }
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
