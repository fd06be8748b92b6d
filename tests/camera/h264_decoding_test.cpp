// The decode bridge: the camera side's texts for each result code (over the scripted decoder),
// and the decoder itself on streams that ffmpeg makes at test time, checked against ffmpeg's own
// decoding, with the unit-length limits and damaged input.
#include "camera/h264_decoding.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/annexb_units.h"
#include "camera/damaged_units.h"
#include "camera/scripted_h264_decoder.h"
#include "test_files.h"
#include "video/decoder_tools.h"

namespace tessarix::camera {
namespace h264_decoding_test {
namespace {

namespace tools = video::decoder_tools;
using scripted::decode_into_new_picture;
using scripted::DecodeOutcome;
using Units = std::vector<std::vector<std::uint8_t>>;

// ---- the camera side's reading of the codes

struct PacketCase {
  const char* name;
  DecodeOutcome outcome;
  std::string error;  // empty: a frame or nothing is expected
};

class CameraPacket : public testing::TestWithParam<PacketCase> {};

TEST_P(CameraPacket, CodeBecomesTheDesktopsText) {
  const PacketCase& packet = GetParam();
  auto script = std::make_shared<scripted::DecoderScript>();
  script->push(packet.outcome);
  scripted::ScriptedH264Decoder decoder(script);
  const std::vector<std::uint8_t> bytes{0, 0, 0, 1, 0x65, 0x88};

  BgraFrame picture;
  const auto decoded = decode_camera_packet(&decoder, bytes, picture);
  EXPECT_EQ(script->units(), Units{bytes});
  if (!packet.error.empty()) {
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), packet.error);
    return;
  }
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  if (packet.outcome.code == kDecodeNeedsInput) {
    EXPECT_FALSE(*decoded);
    return;
  }
  ASSERT_TRUE(*decoded);
  EXPECT_EQ(picture.width, packet.outcome.frame.width);
  EXPECT_EQ(picture.height, packet.outcome.frame.height);
  EXPECT_EQ(picture.pixels, packet.outcome.frame.pixels);
}

constexpr const char* kInvalidFrameText = "VideoToolbox returned an invalid BGRA camera frame";

BgraFrame sized(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  return BgraFrame{width, height, std::vector<std::uint8_t>(bytes, 0x5a)};
}

INSTANTIATE_TEST_SUITE_P(
    Camera, CameraPacket,
    testing::Values(
        PacketCase{"frame", scripted::frame_outcome(scripted::solid_frame(4, 2, 10, 20, 30)), ""},
        PacketCase{"needs_input", scripted::code_outcome(kDecodeNeedsInput), ""},
        PacketCase{"invalid_argument", scripted::code_outcome(kInvalidArgument),
                   "Native camera decode failed: 0x80070057"},
        PacketCase{"out_of_memory", scripted::code_outcome(kOutOfMemory),
                   "Native camera decode failed: 0x8007000e"},
        PacketCase{"decode_fail", scripted::code_outcome(kDecodeFail),
                   "Native camera decode failed: 0x80004005"},
        PacketCase{"other_success_code", scripted::code_outcome(2),
                   "Native camera decode failed: 0x2"},
        PacketCase{"zero_width", {kDecodeFrame, sized(0, 2, 0)}, kInvalidFrameText},
        PacketCase{"zero_height", {kDecodeFrame, sized(2, 0, 0)}, kInvalidFrameText},
        PacketCase{"short_pixels", {kDecodeFrame, sized(2, 2, 15)}, kInvalidFrameText},
        PacketCase{"long_pixels", {kDecodeFrame, sized(2, 2, 17)}, kInvalidFrameText},
        PacketCase{"no_pixels", {kDecodeFrame, sized(2, 2, 0)}, kInvalidFrameText},
        PacketCase{"area_past_64_bits",
                   {kDecodeFrame, sized(0xffffffffu, 0xffffffffu, 4)},
                   kInvalidFrameText}),
    [](const testing::TestParamInfo<PacketCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(CameraPacket, MissingDecoderIsReportedWithoutDecoding) {
  const std::vector<std::uint8_t> bytes{0, 0, 1, 0x65};
  BgraFrame picture;
  const auto decoded = decode_camera_packet(nullptr, bytes, picture);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "Could not allocate the camera decoder");
}

TEST(ScriptedDecoder, FactoryFailsAsScriptedAndCountsItsDecoders) {
  auto script = std::make_shared<scripted::DecoderScript>();
  const H264DecoderFactory factory = scripted::scripted_decoder_factory(script);
  script->fail_creations(1);
  EXPECT_EQ(factory(), nullptr);
  {
    auto decoder = factory();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(script->decoders_alive(), 1u);
    EXPECT_EQ(decode_into_new_picture(*decoder, {}).code, kDecodeNeedsInput);
  }
  EXPECT_EQ(script->creation_attempts(), 2u);
  EXPECT_EQ(script->decoders_made(), 1u);
  EXPECT_EQ(script->decoders_alive(), 0u);
  EXPECT_EQ(script->calls(), 1u);
}

// ---- the decoder on real streams

struct TestStream {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Units units;
  std::vector<std::uint8_t> reference;  // ffmpeg's own decoding, BGRA frames one after another
};

constexpr int kStreamFrames = 10;

// The two profiles phones send: Constrained Baseline (CAVLC), and High (CABAC, 8x8 transform).
enum class Profile { baseline, high };

// ffmpeg's test picture (colour bars, a gradient, a moving counter), encoded as the phone's
// encoder is set up: no B-frames, Annex B. `delimiters` asks x264 for access unit delimiters, so
// both ways of finding the units' borders are exercised.
std::optional<TestStream> make_stream(const std::filesystem::path& folder, std::uint32_t width,
                                      std::uint32_t height, bool delimiters,
                                      int frames = kStreamFrames,
                                      Profile profile = Profile::baseline) {
  const bool high = profile == Profile::high;
  const std::string name = fmt::format("testsrc-{}x{}{}", width, height, high ? "-high" : "");
  const std::filesystem::path stream_file = folder / (name + ".h264");
  const std::filesystem::path reference_file = folder / (name + ".bgra");
  std::vector<std::string> encode{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
                                  "lavfi", "-i",
                                  fmt::format("testsrc=size={}x{}:rate=30", width, height),
                                  "-frames:v", std::to_string(frames), "-c:v", "libx264",
                                  // The test source is RGB, which x264 would keep as 4:4:4.
                                  "-pix_fmt", "yuv420p"};
  if (high) {
    // veryfast keeps CABAC and the 8x8 transform, which ultrafast turns off.
    encode.insert(encode.end(), {"-preset", "veryfast", "-profile:v", "high", "-bf", "0"});
  } else {
    encode.insert(encode.end(), {"-preset", "ultrafast", "-tune", "zerolatency"});
  }
  if (delimiters) encode.insert(encode.end(), {"-x264-params", "aud=1"});
  encode.insert(encode.end(), {"-bsf:v", "h264_mp4toannexb", "-f", "h264", stream_file.string()});
  if (!tools::run_tool(tools::kFfmpeg, encode)) return std::nullopt;
  if (!tools::run_tool(tools::kFfmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                        "-i", stream_file.string(), "-f", "rawvideo", "-pix_fmt",
                                        "bgra", reference_file.string()})) {
    return std::nullopt;
  }
  TestStream stream{width, height, {}, tools::read_bytes(reference_file)};
  stream.units = annexb::access_units(tools::read_bytes(stream_file));
  return stream;
}

class DecoderStreams : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (tools::decoders_missing()) return;
    folder_ = new testing_support::TempFolder("camera-h264");
    landscape_ = make_stream(folder_->path(), 640, 480, true);
    portrait_ = make_stream(folder_->path(), 480, 640, false);
    high_ = make_stream(folder_->path(), 640, 480, false, kStreamFrames, Profile::high);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (tools::decoders_missing()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(landscape_.has_value() && portrait_.has_value() && high_.has_value())
        << "ffmpeg made no stream";
  }

  static const TestStream& landscape() { return *landscape_; }
  static const TestStream& portrait() { return *portrait_; }
  static const TestStream& high_profile() { return *high_; }
  static const std::filesystem::path& folder() { return folder_->path(); }

 private:
  static inline testing_support::TempFolder* folder_ = nullptr;
  static inline std::optional<TestStream> landscape_;
  static inline std::optional<TestStream> portrait_;
  static inline std::optional<TestStream> high_;
};

// How far our picture is from ffmpeg's: ffmpeg's own YUV to RGB conversion rounds a little
// differently, so the two agree closely but not exactly.
struct Difference {
  double mean = 0;        // over every colour byte
  double worst_tile = 0;  // the largest difference of a 16 × 16 tile's mean colour
};

Difference difference(const BgraFrame& ours, const std::uint8_t* reference) {
  Difference result;
  double sum = 0;
  for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    sum += std::abs(int{ours.pixels[i]} - int{reference[i]});
  }
  result.mean = sum / (static_cast<double>(ours.pixels.size()) * 3 / 4);
  for (std::size_t tile_y = 0; tile_y + 16 <= ours.height; tile_y += 16) {
    for (std::size_t tile_x = 0; tile_x + 16 <= ours.width; tile_x += 16) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        long difference_sum = 0;
        for (std::size_t y = tile_y; y < tile_y + 16; ++y) {
          for (std::size_t x = tile_x; x < tile_x + 16; ++x) {
            const std::size_t at = (y * ours.width + x) * 4 + channel;
            difference_sum += int{ours.pixels[at]} - int{reference[at]};
          }
        }
        result.worst_tile =
            std::max(result.worst_tile, std::abs(static_cast<double>(difference_sum)) / 256);
      }
    }
  }
  return result;
}

void expect_decodes_like_ffmpeg(const TestStream& stream) {
  ASSERT_EQ(stream.units.size(), static_cast<std::size_t>(kStreamFrames));
  const std::size_t frame_bytes = std::size_t{stream.width} * stream.height * 4;
  ASSERT_EQ(stream.reference.size(), frame_bytes * kStreamFrames);
  auto decoder = make_h264_decoder();
  ASSERT_NE(decoder, nullptr);
  for (std::size_t i = 0; i < stream.units.size(); ++i) {
    DecodeOutcome outcome = decode_into_new_picture(*decoder, stream.units[i]);
    ASSERT_EQ(outcome.code, kDecodeFrame) << "unit " << i;
    ASSERT_EQ(outcome.frame.width, stream.width);
    ASSERT_EQ(outcome.frame.height, stream.height);
    ASSERT_EQ(outcome.frame.pixels.size(), frame_bytes);
    const Difference off = difference(outcome.frame, stream.reference.data() + i * frame_bytes);
    EXPECT_LT(off.mean, 1.5) << "unit " << i;
    EXPECT_LT(off.worst_tile, 3.0) << "unit " << i;
    std::size_t translucent = 0;
    for (std::size_t at = 3; at < frame_bytes; at += 4)
      translucent += outcome.frame.pixels[at] != 255;
    EXPECT_EQ(translucent, 0u) << "unit " << i;
  }
}

TEST_F(DecoderStreams, LandscapeStreamDecodesFrameForFrameLikeFfmpeg) {
  expect_decodes_like_ffmpeg(landscape());
}

TEST_F(DecoderStreams, PortraitStreamDecodesFrameForFrameLikeFfmpeg) {
  expect_decodes_like_ffmpeg(portrait());
}

// Each unit's picture comes out of its own decode, none held back for reordering.
TEST_F(DecoderStreams, HighProfileStreamDecodesFrameForFrameLikeFfmpeg) {
  expect_decodes_like_ffmpeg(high_profile());
}

TEST_F(DecoderStreams, PictureWiderThanTheLimitIsAnInvalidArgument) {
  const auto widest = make_stream(folder(), 4096, 64, false, 2);
  const auto wider = make_stream(folder(), 4112, 64, false, 2);
  ASSERT_TRUE(widest && wider);
  auto decoder = make_h264_decoder();
  ASSERT_NE(decoder, nullptr);
  for (const auto& unit : widest->units) {
    const DecodeOutcome outcome = decode_into_new_picture(*decoder, unit);
    EXPECT_EQ(outcome.code, kDecodeFrame);
    EXPECT_EQ(outcome.frame.width, 4096u);
  }
  // The keyframe's parameter sets announce a picture the bridge cannot convert: it is refused
  // before the library sees it, and the picture after it, whose sequence the library never got,
  // fails as well.
  auto wider_decoder = make_h264_decoder();
  ASSERT_NE(wider_decoder, nullptr);
  ASSERT_EQ(wider->units.size(), 2u);
  const DecodeOutcome keyframe = decode_into_new_picture(*wider_decoder, wider->units[0]);
  EXPECT_EQ(keyframe.code, kInvalidArgument);
  EXPECT_TRUE(keyframe.frame.pixels.empty());
  const DecodeOutcome next = decode_into_new_picture(*wider_decoder, wider->units[1]);
  EXPECT_LT(next.code, 0);
  EXPECT_TRUE(next.frame.pixels.empty());
}

TEST_F(DecoderStreams, CameraPacketsCarryTheDecodedFrames) {
  auto decoder = make_h264_decoder();
  ASSERT_NE(decoder, nullptr);
  std::size_t frames = 0;
  BgraFrame picture;
  const std::uint8_t* first_buffer = nullptr;
  for (const auto& unit : portrait().units) {
    const auto decoded = decode_camera_packet(decoder.get(), unit, picture);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_TRUE(*decoded);
    EXPECT_EQ(picture.width, 480u);
    EXPECT_EQ(picture.height, 640u);
    // Every frame of the stream lands in the buffer that the first one made.
    if (first_buffer == nullptr) first_buffer = picture.pixels.data();
    EXPECT_EQ(picture.pixels.data(), first_buffer) << "frame " << frames;
    ++frames;
  }
  EXPECT_EQ(frames, static_cast<std::size_t>(kStreamFrames));

  // A failure leaves the last picture as it was.
  const std::vector<std::uint8_t> last = picture.pixels;
  const auto failed =
      decode_camera_packet(decoder.get(), std::vector<std::uint8_t>{0, 0, 1}, picture);
  EXPECT_FALSE(failed.has_value() && *failed);
  EXPECT_EQ(picture.width, 480u);
  EXPECT_EQ(picture.pixels, last);
}

// The library's decoder turns as it converts, the scripted one (the interface's own turning)
// after it decodes; both give the decoded picture turned, in the buffer the first picture made.
TEST_F(DecoderStreams, TurnedPicturesAreTheDecodedPicturesTurned) {
  auto plain = make_h264_decoder();
  auto turning = make_h264_decoder();
  ASSERT_TRUE(plain && turning);
  BgraFrame turned;
  const std::uint8_t* first_buffer = nullptr;
  constexpr std::uint32_t kTurns[] = {90, 180, 270, 0, 45};
  for (std::size_t i = 0; i < high_profile().units.size(); ++i) {
    const std::uint32_t degrees = kTurns[i % std::size(kTurns)];
    SCOPED_TRACE(testing::Message() << "unit " << i << " turned " << degrees);
    const DecodeOutcome decoded = decode_into_new_picture(*plain, high_profile().units[i]);
    ASSERT_EQ(decoded.code, kDecodeFrame);
    const BgraFrame expected =
        degrees % 90 == 0 ? rotate_bgra_frame(decoded.frame, degrees) : decoded.frame;
    const auto result =
        decode_camera_packet(turning.get(), high_profile().units[i], degrees, turned);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_EQ(turned.width, expected.width);
    EXPECT_EQ(turned.height, expected.height);
    EXPECT_TRUE(turned.pixels == expected.pixels);
    if (first_buffer == nullptr) first_buffer = turned.pixels.data();
    EXPECT_EQ(turned.pixels.data(), first_buffer);

    auto script = std::make_shared<scripted::DecoderScript>();
    script->push(decoded);
    scripted::ScriptedH264Decoder scripted_decoder(script);
    BgraFrame scripted_turned;
    ASSERT_EQ(scripted_decoder.decode_turned_access_unit(high_profile().units[i], degrees,
                                                         scripted_turned),
              kDecodeFrame);
    EXPECT_TRUE(scripted_turned.pixels == expected.pixels);
    EXPECT_EQ(scripted_turned.width, expected.width);
  }
}

bool is_known_outcome(const DecodeOutcome& outcome) {
  if (outcome.code == kDecodeNeedsInput) return outcome.frame.pixels.empty();
  if (outcome.code == kDecodeFrame) {
    return outcome.frame.width > 0 &&
           outcome.frame.pixels.size() ==
               std::size_t{outcome.frame.width} * outcome.frame.height * 4;
  }
  return outcome.code == kInvalidArgument || outcome.code == kOutOfMemory ||
         outcome.code == kDecodeFail;
}

TEST_F(DecoderStreams, UnitLengthOutsideTheLimitIsRefusedBeforeDecoding) {
  auto decoder = make_h264_decoder();
  ASSERT_NE(decoder, nullptr);
  // The keyframe padded with trailing zero bytes (which a stream may carry) to one byte past the
  // limit, and to the limit itself.
  std::vector<std::uint8_t> past_limit = landscape().units[0];
  past_limit.resize(kMaxAccessUnitBytes + 1, 0);
  EXPECT_EQ(decode_into_new_picture(*decoder, {}).code, kInvalidArgument);
  EXPECT_EQ(decode_into_new_picture(*decoder, past_limit).code, kInvalidArgument);
  // Refused before the library saw them: the stream decodes from its first unit as if they had
  // never come.
  for (std::size_t i = 0; i < landscape().units.size(); ++i) {
    EXPECT_EQ(decode_into_new_picture(*decoder, landscape().units[i]).code, kDecodeFrame) << i;
  }

  std::vector<std::uint8_t> at_limit = std::move(past_limit);
  at_limit.pop_back();
  ASSERT_EQ(at_limit.size(), 12'582'912u);
  // A unit this long reaches the library, whose own answer is that it has no room for it.
  const DecodeOutcome outcome = decode_into_new_picture(*decoder, at_limit);
  EXPECT_TRUE(is_known_outcome(outcome));
  EXPECT_NE(outcome.code, kInvalidArgument);
}

// Both profiles: damage in each way the tests make it, and the stream after it.
TEST_F(DecoderStreams, DamagedInputFailsOrWaitsAndTheNextKeyframeDecodes) {
  for (const TestStream* stream : {&landscape(), &high_profile()}) {
    auto decoder = make_h264_decoder();
    ASSERT_NE(decoder, nullptr);
    const auto damaged = damage::damaged_units(stream->units[0]);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
      EXPECT_TRUE(is_known_outcome(decode_into_new_picture(*decoder, damaged[i])))
          << "damaged unit " << i;
    }
    for (std::size_t i = 0; i < stream->units.size(); ++i) {
      const DecodeOutcome outcome = decode_into_new_picture(*decoder, stream->units[i]);
      EXPECT_EQ(outcome.code, kDecodeFrame) << "unit " << i;
      EXPECT_EQ(outcome.frame.width, 640u);
    }
  }
}

TEST_F(DecoderStreams, PictureWithoutItsKeyframeGivesNoFrame) {
  for (const TestStream* stream : {&landscape(), &high_profile()}) {
    auto decoder = make_h264_decoder();
    ASSERT_NE(decoder, nullptr);
    const DecodeOutcome outcome = decode_into_new_picture(*decoder, stream->units[3]);
    EXPECT_NE(outcome.code, kDecodeFrame);
    EXPECT_TRUE(is_known_outcome(outcome));
  }
}

}  // namespace
}  // namespace h264_decoding_test
}  // namespace tessarix::camera
