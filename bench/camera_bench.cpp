// The phone camera's picture path against ffmpeg's own decoder on one stream. ffmpeg makes a
// 1920x1080 30 Hz stream of 300 frames in a temporary folder (its moving test pattern with a
// camera's grain, libx264 ultrafast zerolatency at a phone's 8 Mbit/s, Annex B), cut into access
// units. Ours takes each unit through the camera's decoder, the BGRA conversion and a quarter turn,
// timed per frame; ffmpeg decodes the same file to its null output with its own threads, with one
// thread, and with one thread through the same conversion and turn, timed as whole runs. The
// conversion and the turn alone are also timed against libyuv in the same run (I420ToARGB,
// NV12ToARGB and ARGBRotate on the same pictures). A summary at the end prints ms per frame side by
// side and the ratios.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <libyuv/convert_argb.h>
#include <libyuv/rotate_argb.h>

#include <algorithm>
#include <chrono>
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
#include "ffmpeg_run.h"
#include "in_turn.h"
#include "runtime/files.h"
#include "sample_spread.h"
#include "test_files.h"

namespace {

using namespace tessarix;
using Clock = std::chrono::steady_clock;
using bench::run_ffmpeg;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kFrames = 300;
constexpr const char* kBitrate = "8M";
// The phone held upright: its landscape sensor's pictures are turned a quarter for the desktop.
constexpr std::uint32_t kTurn = 90;
// Each side is run this many times; ours keeps every frame's time, ffmpeg the median run.
constexpr int kRounds = 3;
constexpr double kAimMs = 15;

// ---- the stream

struct CameraStream {
  std::filesystem::path file;
  std::vector<std::vector<std::uint8_t>> units;
  std::uint64_t bytes = 0;
};

testing_support::TempFolder& folder() {
  static testing_support::TempFolder temporary("camera-bench");
  return temporary;
}

const std::expected<CameraStream, std::string>& camera_stream() {
  static const std::expected<CameraStream, std::string> stream =
      []() -> std::expected<CameraStream, std::string> {
    CameraStream made{folder().path() / "cam.h264", {}, 0};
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
         "ultrafast",
         "-tune",
         "zerolatency",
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
    fmt::print("made {} access units of {}x{} ({:.1f} Mbit/s at 30 Hz) in {:.1f} s\n",
               made.units.size(), kWidth, kHeight,
               static_cast<double>(made.bytes) * 8 * 30 / kFrames / 1e6,
               std::chrono::duration<double>(Clock::now() - started).count());
    return made;
  }();
  return stream;
}

// ---- timing

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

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
  camera::BgraFrame turned;
};

struct StepTimes {
  double intake_ms = 0;  // the keyframe search, the copy, the queue there and back
  double decode_ms = 0;  // the decoder and the BGRA conversion
  double turn_ms = 0;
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
  const std::int32_t code = path.decoder->decode_access_unit(packet->bytes, path.picture);
  const auto decoded = Clock::now();
  if (code == camera::kDecodeNeedsInput) return false;
  if (code != camera::kDecodeFrame) {
    return std::unexpected(fmt::format("decode failed: 0x{:x}", static_cast<std::uint32_t>(code)));
  }
  camera::rotate_bgra_frame_into(path.picture, kTurn, path.turned);
  times.intake_ms = ms_between(started, taken);
  times.decode_ms = ms_between(taken, decoded);
  times.turn_ms = ms_between(decoded, Clock::now());
  return true;
}

struct OursRun {
  std::vector<double> frame_ms;
  // Each round's first picture, which also pays for the decoder's first allocations and the
  // first touch of every frame buffer.
  std::vector<double> first_ms;
  std::vector<double> intake_ms;
  std::vector<double> decode_ms;
  std::vector<double> turn_ms;
  std::size_t pictures = 0;
};

std::expected<void, std::string> run_ours(const CameraStream& stream, OursRun& run) {
  PicturePath path{camera::make_h264_decoder(), {}, {}, {}};
  if (path.decoder == nullptr) return std::unexpected(std::string("no H.264 decoder"));
  bool first = true;
  for (const auto& unit : stream.units) {
    StepTimes times;
    const auto started = Clock::now();
    auto taken = take_access_unit(path, unit, times);
    const auto finished = Clock::now();
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) continue;
    ++run.pictures;
    run.frame_ms.push_back(ms_between(started, finished));
    if (first) run.first_ms.push_back(run.frame_ms.back());
    first = false;
    run.intake_ms.push_back(times.intake_ms);
    run.decode_ms.push_back(times.decode_ms);
    run.turn_ms.push_back(times.turn_ms);
  }
  if (path.turned.width != kHeight || path.turned.height != kWidth) {
    return std::unexpected(
        fmt::format("the last picture came out {}x{}", path.turned.width, path.turned.height));
  }
  return {};
}

// ---- what the summary prints

struct Findings {
  std::optional<Spread> ours;
  std::optional<Spread> ours_intake;
  std::optional<Spread> ours_decode;
  std::optional<Spread> ours_turn;
  std::vector<double> ours_first_ms;
  std::optional<Spread> conversion;
  std::optional<InTurn> i420_against_libyuv;
  std::optional<InTurn> nv12_against_libyuv;
  std::optional<InTurn> turn_against_libyuv;
  std::optional<double> ffmpeg_ms;
  std::optional<double> ffmpeg_one_thread_ms;
  std::optional<double> ffmpeg_pipeline_ms;
};
Findings findings;

void BM_OursDecodeConvertTurn(benchmark::State& state) {
  const auto& stream = camera_stream();
  if (!stream) {
    state.SkipWithError(stream.error().c_str());
    return;
  }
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
    state.counters["turn_ms"] = spread_of(run.turn_ms).mean;
    state.counters["pictures"] = static_cast<double>(run.pictures);
    findings.ours = frame;
    findings.ours_intake = spread_of(run.intake_ms);
    findings.ours_decode = spread_of(run.decode_ms);
    findings.ours_turn = spread_of(run.turn_ms);
    findings.ours_first_ms = run.first_ms;
  }
}
BENCHMARK(BM_OursDecodeConvertTurn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
                          std::optional<double>& finding) {
  const auto& stream = camera_stream();
  if (!stream) {
    state.SkipWithError(stream.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto per_frame = ffmpeg_ms_per_frame(*stream, way);
    if (!per_frame) {
      state.SkipWithError(per_frame.error().c_str());
      return;
    }
    state.SetIterationTime(*per_frame * static_cast<double>(stream->units.size()) / 1000);
    state.counters["frame_ms"] = *per_frame;
    finding = *per_frame;
  }
}

void BM_FfmpegDecode(benchmark::State& state) {
  run_ffmpeg_benchmark(state, {std::nullopt, ""}, findings.ffmpeg_ms);
}
BENCHMARK(BM_FfmpegDecode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegDecodeOneThread(benchmark::State& state) {
  run_ffmpeg_benchmark(state, {1, ""}, findings.ffmpeg_one_thread_ms);
}
BENCHMARK(BM_FfmpegDecodeOneThread)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Decode, BGRA and the same quarter turn, on one thread: ffmpeg doing what our path does.
void BM_FfmpegSamePathOneThread(benchmark::State& state) {
  run_ffmpeg_benchmark(state, {1, "format=bgra,transpose=clock"}, findings.ffmpeg_pipeline_ms);
}
BENCHMARK(BM_FfmpegSamePathOneThread)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void print_summary() {
  fmt::print("\n---- camera summary ({}x{}, {} frames, turned {} degrees)\n", kWidth, kHeight,
             kFrames, kTurn);
  if (findings.ours) {
    fmt::print(
        "ours, intake + decode + BGRA + turn per frame: mean {:.2f} ms, p50 {:.2f} ms, p99 {:.2f} "
        "ms, max "
        "{:.2f} ms -> aim < {} ms: {}\n",
        findings.ours->mean, findings.ours->p50, findings.ours->p99, findings.ours->max, kAimMs,
        findings.ours->p99 < kAimMs ? "MET (p99)" : "MISSED (p99)");
  }
  if (findings.ours_intake && findings.ours_decode && findings.ours_turn) {
    fmt::print("  of which intake {:.3f} ms, decode + conversion {:.2f} ms, turn {:.2f} ms\n",
               findings.ours_intake->mean, findings.ours_decode->mean, findings.ours_turn->mean);
  }
  if (!findings.ours_first_ms.empty()) {
    fmt::print("  each round's first picture (first allocations and page touches): {:.1f} ms\n",
               fmt::join(findings.ours_first_ms, " ms, "));
  }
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
  const auto side_by_side = [](const char* what, const std::optional<double>& ffmpeg) {
    if (!findings.ours || !ffmpeg) return;
    fmt::print("{}: {:.2f} ms per frame; ratio ours/ffmpeg {:.2f}\n", what, *ffmpeg,
               findings.ours->mean / *ffmpeg);
  };
  side_by_side("ffmpeg -f null, its own threads (decode only)", findings.ffmpeg_ms);
  side_by_side("ffmpeg -threads 1 -f null (decode only)", findings.ffmpeg_one_thread_ms);
  side_by_side("ffmpeg -threads 1, BGRA + transpose (our path)", findings.ffmpeg_pipeline_ms);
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
