// OpenH264 against libavcodec as the camera's H.264 decoder, side by side in one run on the streams
// a phone sends: Constrained Baseline (CAVLC) and High profile (CABAC, 8x8 transform), 720p and
// 1080p, no B-frames, one slice per picture, and a High 1080p stream of four slices per picture
// for libavcodec's slice threads. ffmpeg's libx264 makes the streams in a temporary folder
// (its moving test pattern with a camera's grain, at a phone's bit rate, Annex B), cut into access
// units. Each decoder takes one unit at a time and must give its picture before the next unit
// (the camera's no-delay decoding), timed per unit; the BGRA conversion after it is the camera's
// own whichever decoder runs, and is not timed here. libavcodec runs with one thread and with
// slice threads (they add no delay; frame threads would hold pictures back and are not measured):
// run the program on one core for the one-thread figures and on several for the slice threads.
// Both decoders then meet the camera tests' damaged units on one decoder, a picture without its
// keyframe on a fresh one, and must decode the whole stream after the damage; and their pictures
// are compared plane by plane, in the order they came out. It prints ms per picture, the unit
// whose decode gave the first picture (0 when no picture is held back) and the ratios.
//
// The camera decodes with libavcodec, as the one-thread column here; OpenH264 stays the second
// screen's encoder only.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "camera/annexb_units.h"
#include "camera/damaged_units.h"
#include "camera/libavcodec_decoding.h"
#include "ffmpeg_run.h"
#include "runtime/files.h"
#include "sample_spread.h"
#include "test_files.h"

namespace {

using namespace tessarix;
using Clock = std::chrono::steady_clock;
using Units = std::vector<std::vector<std::uint8_t>>;
using bench::ms_between;
using bench::run_ffmpeg;

constexpr int kFrames = 150;
constexpr int kRounds = 3;
constexpr int kSliceThreads = 4;

// ---- the streams

struct StreamKind {
  const char* name;
  const char* profile;  // x264's profile name
  std::uint32_t width;
  std::uint32_t height;
  const char* bitrate;
  int slices;
};

constexpr StreamKind kKinds[] = {
    {"baseline-720p", "baseline", 1280, 720, "4M", 1},
    {"baseline-1080p", "baseline", 1920, 1080, "8M", 1},
    {"high-720p", "high", 1280, 720, "4M", 1},
    {"high-1080p", "high", 1920, 1080, "8M", 1},
    {"high-1080p-4-slices", "high", 1920, 1080, "8M", 4},
};

struct Stream {
  StreamKind kind;
  Units units;
  int profile_idc = 0;  // as the sequence parameter set says
  double megabits_per_second = 0;
};

testing_support::TempFolder& folder() {
  static testing_support::TempFolder temporary("h264-decoders-bench");
  return temporary;
}

int profile_of(const Units& units) {
  for (const auto& unit : units) {
    for (const auto& nal : camera::annexb::nal_units(unit)) {
      if (nal.type == 7 && nal.payload + 1 < unit.size()) return unit[nal.payload + 1];
    }
  }
  return 0;
}

std::expected<Stream, std::string> make_stream(const StreamKind& kind) {
  const std::filesystem::path file = folder().path() / fmt::format("{}.h264", kind.name);
  // No B-frames and a keyframe every two seconds, as a phone's real-time encoder sends; veryfast
  // keeps High profile's CABAC and 8x8 transform (ultrafast would turn both off).
  auto encoded = run_ffmpeg(
      {"-f",
       "lavfi",
       "-i",
       fmt::format("testsrc2=size={}x{}:rate=30,noise=alls=10:allf=t", kind.width, kind.height),
       "-frames:v",
       std::to_string(kFrames),
       "-c:v",
       "libx264",
       "-preset",
       "veryfast",
       "-profile:v",
       kind.profile,
       "-bf",
       "0",
       "-g",
       "60",
       "-pix_fmt",
       "yuv420p",
       "-b:v",
       kind.bitrate,
       "-maxrate",
       kind.bitrate,
       "-bufsize",
       kind.bitrate,
       "-x264-params",
       fmt::format("slices={}", kind.slices),
       "-bsf:v",
       "h264_mp4toannexb",
       "-f",
       "h264",
       file.string()});
  if (!encoded) return std::unexpected(encoded.error());
  const auto bytes = runtime::read_whole_file(file);
  if (!bytes) return std::unexpected(std::string("cannot read the stream ffmpeg made"));
  Stream stream{kind, {}, 0, static_cast<double>(bytes->size()) * 8 * 30 / kFrames / 1e6};
  stream.units = camera::annexb::access_units(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  stream.profile_idc = profile_of(stream.units);
  return stream;
}

// ---- the decoders, behind one face

enum class Outcome { picture, none, failure };

struct Planes {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::size_t y_stride = 0;
  std::size_t uv_stride = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // The planes stay the decoder's, valid until the next call.
  virtual Outcome decode(std::span<const std::uint8_t> unit, Planes& planes) = 0;
};

struct WelsRelease {
  void operator()(ISVCDecoder* decoder) const {
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
};

// Set up as the camera's decoder is: quiet, no error concealment, on the calling thread.
class OpenH264 final : public Decoder {
 public:
  static std::unique_ptr<Decoder> make() {
    ISVCDecoder* created = nullptr;
    if (WelsCreateDecoder(&created) != 0 || created == nullptr) return nullptr;
    std::unique_ptr<ISVCDecoder, WelsRelease> decoder(created);
    int trace_level = WELS_LOG_QUIET;
    decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace_level);
    SDecodingParam parameters{};
    parameters.sVideoProperty.size = sizeof parameters.sVideoProperty;
    parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    parameters.eEcActiveIdc = ERROR_CON_DISABLE;
    if (decoder->Initialize(&parameters) != 0) return nullptr;
    auto made = std::make_unique<OpenH264>();
    made->decoder_ = std::move(decoder);
    return made;
  }

  Outcome decode(std::span<const std::uint8_t> unit, Planes& planes) override {
    unsigned char* data[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    const DECODING_STATE state =
        decoder_->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), data, &info);
    if ((state & ~dsFramePending) != 0) return Outcome::failure;
    if (info.iBufferStatus != 1) return Outcome::none;
    const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
    planes = {static_cast<std::uint32_t>(buffer.iWidth),
              static_cast<std::uint32_t>(buffer.iHeight),
              data[0],
              data[1],
              data[2],
              static_cast<std::size_t>(buffer.iStride[0]),
              static_cast<std::size_t>(buffer.iStride[1])};
    return Outcome::picture;
  }

 private:
  std::unique_ptr<ISVCDecoder, WelsRelease> decoder_;
};

// libavcodec's H.264 decoder as the camera sets it up (camera/libavcodec_decoding.h): each
// unit's picture comes out before the next unit goes in; damage is reported, not concealed, and
// a picture with decode errors or missing references counts as a failure.
class Libavcodec final : public Decoder {
 public:
  static std::unique_ptr<Decoder> make(int threads) {
    camera::libav::Decoder decoder = camera::libav::make_decoder(threads);
    if (!decoder.context) return nullptr;
    auto made = std::make_unique<Libavcodec>();
    made->decoder_ = std::move(decoder);
    return made;
  }

  Outcome decode(std::span<const std::uint8_t> unit, Planes& planes) override {
    const int decoded = camera::libav::decode_unit(decoder_, unit);
    if (decoded == AVERROR(EAGAIN)) return Outcome::none;
    if (decoded < 0) return Outcome::failure;
    const AVFrame& frame = *decoder_.frame;
    if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) {
      return Outcome::failure;
    }
    planes = {static_cast<std::uint32_t>(frame.width),
              static_cast<std::uint32_t>(frame.height),
              frame.data[0],
              frame.data[1],
              frame.data[2],
              static_cast<std::size_t>(frame.linesize[0]),
              static_cast<std::size_t>(frame.linesize[1])};
    return Outcome::picture;
  }

 private:
  camera::libav::Decoder decoder_;
};

struct DecoderKind {
  const char* name;
  std::unique_ptr<Decoder> (*make)();
};

const DecoderKind kDecoders[] = {
    {"openh264", [] { return OpenH264::make(); }},
    {"libavcodec-1-thread", [] { return Libavcodec::make(1); }},
    {"libavcodec-slice-threads", [] { return Libavcodec::make(kSliceThreads); }},
};

// ---- timing

struct Timing {
  bench::Spread decode;      // ms per picture
  std::size_t pictures = 0;  // of one round
  std::size_t first_at = 0;  // the unit whose decode gave the first picture
  std::string failure;
};

Timing time_decoder(const DecoderKind& kind, const Stream& stream) {
  Timing timing;
  std::vector<double> decode_ms;
  for (int round = 0; round < kRounds; ++round) {
    auto decoder = kind.make();
    if (!decoder) {
      timing.failure = "cannot make the decoder";
      return timing;
    }
    std::size_t pictures = 0;
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
      Planes planes;
      const auto started = Clock::now();
      const Outcome outcome = decoder->decode(stream.units[i], planes);
      const double ms = ms_between(started, Clock::now());
      if (outcome == Outcome::failure) {
        timing.failure = fmt::format("unit {} failed", i);
        return timing;
      }
      if (outcome != Outcome::picture) continue;
      benchmark::DoNotOptimize(planes.y);
      if (++pictures == 1) {
        timing.first_at = i;
        // Each round's first picture also pays for the decoder's first allocations.
        continue;
      }
      decode_ms.push_back(ms);
    }
    timing.pictures = pictures;
  }
  timing.decode = bench::spread_of(std::move(decode_ms));
  return timing;
}

// ---- the same pictures

// A decoder's pictures of `units`, their planes copied without padding, in the order they came
// out.
std::vector<std::vector<std::uint8_t>> pictures_of(const DecoderKind& kind, const Units& units) {
  std::vector<std::vector<std::uint8_t>> pictures;
  auto decoder = kind.make();
  for (const auto& unit : units) {
    Planes planes;
    if (decoder->decode(unit, planes) != Outcome::picture) continue;
    std::vector<std::uint8_t>& copy = pictures.emplace_back();
    for (std::uint32_t row = 0; row < planes.height; ++row) {
      const std::uint8_t* line = planes.y + row * planes.y_stride;
      copy.insert(copy.end(), line, line + planes.width);
    }
    for (const std::uint8_t* chroma : {planes.u, planes.v}) {
      for (std::uint32_t row = 0; row < planes.height / 2; ++row) {
        const std::uint8_t* line = chroma + row * planes.uv_stride;
        copy.insert(copy.end(), line, line + planes.width / 2);
      }
    }
  }
  return pictures;
}

// How many of the pictures that both decoders gave differ, the first against the first and so on.
std::size_t differing_pictures(const DecoderKind& first, const DecoderKind& second,
                               const Units& units) {
  const auto a = pictures_of(first, units);
  const auto b = pictures_of(second, units);
  std::size_t differing = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) differing += a[k] != b[k];
  return differing;
}

// ---- damage, as the camera tests make it

struct DamageReport {
  std::size_t failures = 0;  // damaged units answered with a failure
  std::size_t none = 0;      // ... with no picture
  std::size_t pictures = 0;  // ... with a picture (a concealed guess, or a whole one)
  std::size_t after = 0;     // pictures of the whole stream decoded after the damage
  Outcome without_keyframe = Outcome::none;  // a later picture to a fresh decoder
};

DamageReport damage(const DecoderKind& kind, const Units& stream) {
  DamageReport report;
  auto decoder = kind.make();
  Planes planes;
  for (const auto& unit : camera::damage::damaged_units(stream[0])) {
    switch (decoder->decode(unit, planes)) {
      case Outcome::picture:
        ++report.pictures;
        break;
      case Outcome::none:
        ++report.none;
        break;
      case Outcome::failure:
        ++report.failures;
        break;
    }
  }
  for (const auto& unit : stream) report.after += decoder->decode(unit, planes) == Outcome::picture;
  auto fresh = kind.make();
  report.without_keyframe = fresh->decode(stream[3], planes);
  return report;
}

const char* word(Outcome outcome) {
  switch (outcome) {
    case Outcome::picture:
      return "a picture";
    case Outcome::none:
      return "no picture";
    case Outcome::failure:
      return "a failure";
  }
  return "";
}

}  // namespace

int main() {
  fmt::print("camera H.264 decoders: {} pictures per stream, {} rounds, ms per picture\n", kFrames,
             kRounds);
  std::vector<Stream> streams;
  for (const auto& kind : kKinds) {
    auto stream = make_stream(kind);
    if (!stream) {
      fmt::print("cannot make {}: {}\n", kind.name, stream.error());
      return 1;
    }
    fmt::print("{}: {} units, profile_idc {}, {:.1f} Mbit/s\n", kind.name, stream->units.size(),
               stream->profile_idc, stream->megabits_per_second);
    streams.push_back(std::move(*stream));
  }

  fmt::print("\n{:<22} {:<26} {:>9} {:>9} {:>9} {:>14}\n", "stream", "decoder", "p50 ms", "p99 ms",
             "pictures", "first at unit");
  bool all_decoded = true;  // no decoder failed on an undamaged stream
  for (const auto& stream : streams) {
    std::vector<Timing> timings;
    for (const auto& kind : kDecoders) {
      Timing timing = time_decoder(kind, stream);
      if (!timing.failure.empty()) {
        fmt::print("{:<22} {:<26} {}\n", stream.kind.name, kind.name, timing.failure);
        all_decoded = false;
      } else {
        fmt::print("{:<22} {:<26} {:>9.2f} {:>9.2f} {:>5}/{:<3} {:>14}\n", stream.kind.name,
                   kind.name, timing.decode.p50, timing.decode.p99, timing.pictures,
                   stream.units.size(), timing.first_at);
      }
      timings.push_back(std::move(timing));
    }
    if (timings[1].decode.p50 > 0 && timings[2].decode.p50 > 0) {
      fmt::print("{:<22} openh264 / libavcodec, p50: {:.2f}x (1 thread), {:.2f}x (slice threads)\n",
                 "", timings[0].decode.p50 / timings[1].decode.p50,
                 timings[0].decode.p50 / timings[2].decode.p50);
    }
    fmt::print("{:<22} pictures in turn that differ, openh264 against libavcodec: {}\n", "",
               differing_pictures(kDecoders[0], kDecoders[1], stream.units));
  }

  fmt::print(
      "\ndamage (the camera tests' 15 damaged units on one decoder, then the whole "
      "stream; a later picture to a fresh decoder):\n");
  for (const auto& stream : streams) {
    for (const auto& kind : kDecoders) {
      const DamageReport report = damage(kind, stream.units);
      fmt::print(
          "{:<22} {:<26} failures {:>2}, no picture {:>2}, pictures {:>2}; after: {}/{}; "
          "without its keyframe: {}\n",
          stream.kind.name, kind.name, report.failures, report.none, report.pictures, report.after,
          stream.units.size(), word(report.without_keyframe));
    }
  }
  return all_decoded ? 0 : 1;
}
