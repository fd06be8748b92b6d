// The software encoder against the real OpenH264: the colour conversion's values, the size limit,
// keyframes and re-configuration, and a stream decoded by ffmpeg showing the colours that were
// encoded.
#include "video/software_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "decoder_tools.h"
#include "test_files.h"

namespace tessarix::video {
namespace software_encoder_test {
namespace {

using Bgra = std::array<std::uint8_t, 4>;  // B, G, R, ignored

constexpr std::uint32_t kTestBitrate = 4'000'000;
constexpr float kTestFrameRate = 30;
constexpr int kFrameTypeP = 3;

std::vector<std::uint8_t> solid_bgra(std::uint32_t width, std::uint32_t height, Bgra colour) {
  // One row, then copies of it: 4K frames stay quick to build in the sanitizer build.
  std::vector<std::uint8_t> row;
  for (std::uint32_t column = 0; column < width; ++column) {
    row.insert(row.end(), colour.begin(), colour.end());
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(row.size() * height);
  for (std::uint32_t line = 0; line < height; ++line) {
    bytes.insert(bytes.end(), row.begin(), row.end());
  }
  return bytes;
}

// A flat picture built straight in I420, for the tests where the colour does not matter.
I420Frame solid_frame(std::uint32_t width, std::uint32_t height) {
  const std::size_t luma_bytes = std::size_t{width} * height;
  return I420Frame{width, height, std::vector<std::uint8_t>(luma_bytes, 70),
                   std::vector<std::uint8_t>(luma_bytes / 4, 140),
                   std::vector<std::uint8_t>(luma_bytes / 4, 110)};
}

SoftwareEncoder new_encoder() {
  auto encoder = SoftwareEncoder::create(kTestBitrate, kTestFrameRate);
  if (!encoder) ADD_FAILURE() << encoder.error();
  return std::move(encoder).value();
}

// The NAL unit types of an Annex B unit, in order.
std::vector<int> nal_types(const std::vector<std::uint8_t>& bytes) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      types.push_back(bytes[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

bool starts_with_start_code(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 &&
         (bytes[2] == 1 || (bytes[2] == 0 && bytes[3] == 1));
}

// ---- colour conversion

struct SolidColourCase {
  const char* name;
  Bgra bgra;
  std::uint8_t y, u, v;
};

class I420SolidColour : public ::testing::TestWithParam<SolidColourCase> {};

TEST_P(I420SolidColour, GivesTheLimitedRangeValues) {
  const SolidColourCase& c = GetParam();
  I420Frame frame;
  bgra_to_i420(solid_bgra(2, 2, c.bgra), 2, 2, frame);
  EXPECT_EQ(frame.width, 2u);
  EXPECT_EQ(frame.height, 2u);
  EXPECT_EQ(frame.y, std::vector<std::uint8_t>(4, c.y));
  EXPECT_EQ(frame.u, std::vector<std::uint8_t>{c.u});
  EXPECT_EQ(frame.v, std::vector<std::uint8_t>{c.v});
}

INSTANTIATE_TEST_SUITE_P(
    Colours, I420SolidColour,
    ::testing::Values(SolidColourCase{"white", {255, 255, 255, 255}, 235, 128, 128},
                      SolidColourCase{"white_transparent", {255, 255, 255, 0}, 235, 128, 128},
                      SolidColourCase{"black", {0, 0, 0, 255}, 16, 128, 128},
                      SolidColourCase{"red", {0, 0, 255, 255}, 81, 90, 239},
                      SolidColourCase{"green", {0, 255, 0, 255}, 144, 54, 34},
                      SolidColourCase{"blue", {255, 0, 0, 255}, 40, 239, 110},
                      SolidColourCase{"grey", {128, 128, 128, 7}, 126, 128, 128}),
    [](const ::testing::TestParamInfo<SolidColourCase>& param_info) {
      return param_info.param.name;
    });

TEST(I420Conversion, AveragesEachChannelOfABlockWithRoundingBeforeTheChroma) {
  // Chosen so that dropping the rounding term, rounding the shift towards zero or averaging
  // per-pixel chroma instead of the channels each gives U 108 and V 123.
  const std::vector<std::uint8_t> bgra = {130, 144, 140, 255, 9,  180, 80, 255,   // top row
                                          88,  40,  113, 255, 38, 110, 64, 255};  // bottom row
  I420Frame frame;
  bgra_to_i420(bgra, 2, 2, frame);
  EXPECT_EQ(frame.y, (std::vector<std::uint8_t>{137, 128, 73, 91}));
  EXPECT_EQ(frame.u, std::vector<std::uint8_t>{107});
  EXPECT_EQ(frame.v, std::vector<std::uint8_t>{122});
}

TEST(I420Conversion, PlacesEachBlockAtItsPlaneOffsets) {
  // 4 × 4: white and red blocks on top, green and blue below.
  const std::array<Bgra, 4> blocks = {Bgra{255, 255, 255, 255}, Bgra{0, 0, 255, 255},
                                      Bgra{0, 255, 0, 255}, Bgra{255, 0, 0, 255}};
  std::vector<std::uint8_t> bgra;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      const Bgra& colour = blocks[(row / 2) * 2 + column / 2];
      bgra.insert(bgra.end(), colour.begin(), colour.end());
    }
  }
  I420Frame frame;
  bgra_to_i420(bgra, 4, 4, frame);
  EXPECT_EQ(frame.y, (std::vector<std::uint8_t>{235, 235, 81, 81, 235, 235, 81, 81,  //
                                                144, 144, 40, 40, 144, 144, 40, 40}));
  EXPECT_EQ(frame.u, (std::vector<std::uint8_t>{128, 90, 54, 239}));
  EXPECT_EQ(frame.v, (std::vector<std::uint8_t>{128, 239, 34, 110}));
}

TEST(I420Conversion, ReusesThePlanesOfAFrameOfTheSameSize) {
  I420Frame frame;
  bgra_to_i420(solid_bgra(64, 32, {0, 0, 0, 255}), 64, 32, frame);
  const std::uint8_t* y = frame.y.data();
  const std::uint8_t* u = frame.u.data();
  const std::uint8_t* v = frame.v.data();
  bgra_to_i420(solid_bgra(64, 32, {255, 255, 255, 255}), 64, 32, frame);
  EXPECT_EQ(frame.y.data(), y);
  EXPECT_EQ(frame.u.data(), u);
  EXPECT_EQ(frame.v.data(), v);
  EXPECT_EQ(frame.y, std::vector<std::uint8_t>(64 * 32, 235));
  EXPECT_EQ(frame.u, std::vector<std::uint8_t>(32 * 16, 128));

  // A smaller frame after a larger one shrinks the planes to fit.
  bgra_to_i420(solid_bgra(2, 4, {0, 0, 255, 255}), 2, 4, frame);
  EXPECT_EQ(frame.width, 2u);
  EXPECT_EQ(frame.height, 4u);
  EXPECT_EQ(frame.y, std::vector<std::uint8_t>(8, 81));
  EXPECT_EQ(frame.u, std::vector<std::uint8_t>(2, 90));
  EXPECT_EQ(frame.v, std::vector<std::uint8_t>(2, 239));
}

// The formulas applied block by block, as plainly as they are written: what the conversion's vector
// steps and its block-by-block rest must both give.
I420Frame formula_i420(const std::vector<std::uint8_t>& bgra, std::uint32_t width,
                       std::uint32_t height) {
  const std::size_t w = width;
  I420Frame frame{width, height, std::vector<std::uint8_t>(w * height),
                  std::vector<std::uint8_t>(w / 2 * (height / 2)),
                  std::vector<std::uint8_t>(w / 2 * (height / 2))};
  const auto channel = [&](std::size_t x, std::size_t y, int c) {
    return bgra[(y * w + x) * 4 + c];
  };
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      frame.y[y * w + x] = static_cast<std::uint8_t>(
          ((66 * channel(x, y, 2) + 129 * channel(x, y, 1) + 25 * channel(x, y, 0)) >> 8) + 16);
    }
  }
  for (std::size_t y = 0; y < height; y += 2) {
    for (std::size_t x = 0; x < w; x += 2) {
      int average[3];
      for (int c = 0; c < 3; ++c) {
        average[c] = (channel(x, y, c) + channel(x + 1, y, c) + channel(x, y + 1, c) +
                      channel(x + 1, y + 1, c) + 2) >>
                     2;
      }
      const int b = average[0];
      const int g = average[1];
      const int r = average[2];
      const std::size_t at = y / 2 * (w / 2) + x / 2;
      frame.u[at] = static_cast<std::uint8_t>(((112 * b - 38 * r - 74 * g) >> 8) + 128);
      frame.v[at] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
    }
  }
  return frame;
}

// How many values of `plane` differ from `expected`, the first of them added as a failure.
std::size_t differences(const char* plane, const std::vector<std::uint8_t>& actual,
                        const std::vector<std::uint8_t>& expected, std::uint32_t plane_width) {
  if (actual.size() != expected.size()) {
    ADD_FAILURE() << plane << " has " << actual.size() << " values, not " << expected.size();
    return expected.size();
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    if (count++ == 0) {
      ADD_FAILURE() << plane << " at (" << i % plane_width << ", " << i / plane_width
                    << "): " << +actual[i] << " instead of " << +expected[i];
    }
  }
  return count;
}

// What bgra_to_i420 gives, and each vector width whatever this machine has.
void expect_formula_values(const std::vector<std::uint8_t>& bgra, std::uint32_t width,
                           std::uint32_t height) {
  const I420Frame expected = formula_i420(bgra, width, height);
  for (const std::size_t step_bytes : {0, 16, 32}) {
    SCOPED_TRACE(step_bytes == 0 ? std::string("this machine's widest")
                                 : std::to_string(step_bytes) + "-byte steps");
    I420Frame frame;
    if (step_bytes == 0) {
      bgra_to_i420(bgra, width, height, frame);
    } else {
      bgra_to_i420_in_steps_of(step_bytes, bgra, width, height, frame);
    }
    EXPECT_EQ(differences("Y", frame.y, expected.y, width), 0u);
    EXPECT_EQ(differences("U", frame.u, expected.u, width / 2), 0u);
    EXPECT_EQ(differences("V", frame.v, expected.v, width / 2), 0u);
  }
}

// Which bytes a picture is made of: any value, or only values next to the ends of the range, where
// a sum or a product that leaves its 16 bits would show.
enum class Bytes { any, extremes };

struct FormulaCase {
  const char* name;
  std::uint32_t width, height;
  Bytes bytes;
};

void PrintTo(const FormulaCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

std::vector<std::uint8_t> pseudo_random_bgra(std::uint32_t width, std::uint32_t height, Bytes bytes,
                                             std::uint32_t seed) {
  constexpr std::array<std::uint8_t, 8> kExtremes = {0, 1, 2, 3, 252, 253, 254, 255};
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
  std::uint64_t state = seed;
  for (std::uint8_t& byte : bgra) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const auto drawn = static_cast<std::uint8_t>(state >> 56);
    byte = bytes == Bytes::any ? drawn : kExtremes[drawn % kExtremes.size()];
  }
  return bgra;
}

class I420Formulas : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(I420Formulas, EveryBlockGetsTheFormulasValues) {
  const FormulaCase& c = GetParam();
  expect_formula_values(pseudo_random_bgra(c.width, c.height, c.bytes, c.width * 31 + c.height),
                        c.width, c.height);
}

// A row is converted 32 pixels at a time and block by block after that: rows shorter than a
// step, exactly a step, a step and one block, a step and fifteen, and the encoder's largest frames
// in both orientations (2160 leaves a rest of 16).
INSTANTIATE_TEST_SUITE_P(
    Sizes, I420Formulas,
    ::testing::Values(FormulaCase{"one_block", 2, 2, Bytes::any},
                      FormulaCase{"short_of_a_step", 30, 2, Bytes::any},
                      FormulaCase{"one_step", 32, 2, Bytes::any},
                      FormulaCase{"a_step_and_a_block", 34, 4, Bytes::any},
                      FormulaCase{"a_step_and_fifteen_blocks", 62, 6, Bytes::any},
                      FormulaCase{"two_steps_extremes", 64, 64, Bytes::extremes},
                      FormulaCase{"odd_rest_extremes", 98, 10, Bytes::extremes},
                      FormulaCase{"row_of_1080p", 1920, 8, Bytes::any},
                      FormulaCase{"largest_landscape", 3840, 2160, Bytes::any},
                      FormulaCase{"largest_portrait", 2160, 3840, Bytes::extremes}),
    [](const ::testing::TestParamInfo<FormulaCase>& param_info) { return param_info.param.name; });

TEST(I420Conversion, ABlockOfEachOfTheRangesEndsGetsTheFormulasValues) {
  // Every combination of 0 and 255 over the twelve channel values of a block, one block each,
  // laid out along two rows so that whole steps and the rest both meet them.
  constexpr std::uint32_t kBlocks = 1u << 12;
  std::vector<std::uint8_t> bgra(std::size_t{kBlocks} * 2 * 2 * 4, 77);
  for (std::uint32_t block = 0; block < kBlocks; ++block) {
    for (std::uint32_t bit = 0; bit < 12; ++bit) {
      const std::uint32_t pixel = bit / 3;  // top left, top right, bottom left, bottom right
      const std::size_t x = block * 2 + pixel % 2;
      const std::size_t y = pixel / 2;
      bgra[(y * kBlocks * 2 + x) * 4 + bit % 3] = (block >> bit) & 1 ? 255 : 0;
    }
  }
  expect_formula_values(bgra, kBlocks * 2, 2);
}

TEST(I420ConversionDeathTest, StopsTheProgramOnAnOddSizeOrAShortBuffer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  I420Frame frame;
  EXPECT_EXIT(bgra_to_i420(solid_bgra(3, 2, {}), 3, 2, frame), ::testing::ExitedWithCode(1),
              "even");
  EXPECT_EXIT(bgra_to_i420(solid_bgra(2, 1, {}), 2, 2, frame), ::testing::ExitedWithCode(1),
              "8 bytes for a 2x2 frame");
}

// ---- the encoder

TEST(SoftwareEncoder, TheFirstFrameIsAnIdrUnitCarryingItsParameterSets) {
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced" : "not forced");
    SoftwareEncoder encoder = new_encoder();
    EXPECT_EQ(encoder.initialised_size(), std::nullopt);
    if (forced) encoder.force_intra_frame();
    EncodedUnit unit;
    ASSERT_TRUE(encoder.encode_frame(solid_frame(64, 64), unit).has_value());
    EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
    EXPECT_TRUE(unit.keyframe);
    EXPECT_TRUE(starts_with_start_code(unit.bytes));
    // The parameter sets and the picture come from different layers of the library's output.
    EXPECT_EQ(nal_types(unit.bytes), (std::vector<int>{7, 8, 5}));
    EXPECT_EQ(encoder.initialised_size(), (FrameSize{64, 64}));
  }
}

TEST(SoftwareEncoder, KeyframesOnlyWhenForcedOrWhenTheSizeChanges) {
  SoftwareEncoder encoder = new_encoder();
  EncodedUnit unit;
  const I420Frame small = solid_frame(64, 64);
  const I420Frame large = solid_frame(128, 96);
  const auto encode = [&](const I420Frame& frame) {
    unit.bytes.assign(3, 0xee);  // the encoder replaces what was there
    const auto encoded = encoder.encode_frame(frame, unit);
    EXPECT_TRUE(encoded.has_value()) << encoded.error();
    EXPECT_TRUE(starts_with_start_code(unit.bytes));
  };

  encode(small);
  EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
  // A static picture with no periodic IDR frames: predicted frames only, past a second's worth.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    encode(small);
    EXPECT_EQ(unit.frame_type, kFrameTypeP);
    EXPECT_FALSE(unit.keyframe);
    EXPECT_EQ(nal_types(unit.bytes), std::vector<int>{1});
  }

  encoder.force_intra_frame();
  encode(small);
  EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
  EXPECT_TRUE(unit.keyframe);
  encode(small);
  EXPECT_EQ(unit.frame_type, kFrameTypeP);

  encode(large);
  EXPECT_EQ(encoder.initialised_size(), (FrameSize{128, 96}));
  EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
  EXPECT_EQ(nal_types(unit.bytes), (std::vector<int>{7, 8, 5}));
  encode(large);
  EXPECT_EQ(unit.frame_type, kFrameTypeP);

  encode(small);
  EXPECT_EQ(encoder.initialised_size(), (FrameSize{64, 64}));
  EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
}

struct SizeLimitCase {
  const char* name;
  std::uint32_t width, height;
  bool accepted;
};

class SoftwareEncoderSizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(SoftwareEncoderSizeLimit, RefusesFramesBeyond3840By2160InEitherOrientation) {
  const SizeLimitCase& c = GetParam();
  const I420Frame frame = solid_frame(c.width, c.height);
  const I420Frame small = solid_frame(64, 64);
  SoftwareEncoder encoder = new_encoder();
  EncodedUnit unit;

  const auto first = encoder.encode_frame(frame, unit);
  if (c.accepted) {
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
    EXPECT_EQ(encoder.initialised_size(), (FrameSize{c.width, c.height}));
    return;
  }
  ASSERT_FALSE(first.has_value());
  EXPECT_NE(first.error().find("3840x2160"), std::string::npos) << first.error();
  EXPECT_TRUE(unit.bytes.empty());
  EXPECT_EQ(encoder.initialised_size(), std::nullopt);

  // Refused again once configured: the encoder keeps its size and carries on with predicted
  // frames, so nothing was re-configured.
  ASSERT_TRUE(encoder.encode_frame(small, unit).has_value());
  EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
  EXPECT_FALSE(encoder.encode_frame(frame, unit).has_value());
  EXPECT_TRUE(unit.bytes.empty());
  EXPECT_EQ(encoder.initialised_size(), (FrameSize{64, 64}));
  ASSERT_TRUE(encoder.encode_frame(small, unit).has_value());
  EXPECT_EQ(unit.frame_type, kFrameTypeP);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SoftwareEncoderSizeLimit,
                         ::testing::Values(SizeLimitCase{"landscape_4k", 3840, 2160, true},
                                           SizeLimitCase{"portrait_4k", 2160, 3840, true},
                                           SizeLimitCase{"longer_side_3842", 3842, 2160, false},
                                           SizeLimitCase{"portrait_longer_side_3842", 2160, 3842,
                                                         false},
                                           SizeLimitCase{"square_2162", 2162, 2162, false},
                                           SizeLimitCase{"shorter_side_2162", 3840, 2162, false}),
                         [](const ::testing::TestParamInfo<SizeLimitCase>& param_info) {
                           return param_info.param.name;
                         });

TEST(SoftwareEncoder, RefusesAFrameWhosePlanesDoNotMatchItsSize) {
  SoftwareEncoder encoder = new_encoder();
  EncodedUnit unit;
  I420Frame frame = solid_frame(64, 64);
  frame.v.pop_back();
  EXPECT_FALSE(encoder.encode_frame(frame, unit).has_value());
  frame = solid_frame(64, 64);
  frame.height = 66;
  EXPECT_FALSE(encoder.encode_frame(frame, unit).has_value());
  EXPECT_EQ(encoder.initialised_size(), std::nullopt);
  ASSERT_TRUE(encoder.encode_frame(solid_frame(64, 64), unit).has_value());
  EXPECT_EQ(unit.frame_type, kFrameTypeIdr);
}

TEST(SoftwareEncoder, AnEncoderThatNeverEncodedIsReleasedCleanly) {
  for (int i = 0; i < 3; ++i) {
    SoftwareEncoder encoder = new_encoder();
    encoder.force_intra_frame();
    EncodedUnit unit;
    EXPECT_FALSE(encoder.encode_frame(solid_frame(3842, 2160), unit).has_value());
  }
}

TEST(SoftwareEncoder, AMovedEncoderCarriesOnWithItsStream) {
  SoftwareEncoder first = new_encoder();
  EncodedUnit unit;
  ASSERT_TRUE(first.encode_frame(solid_frame(64, 64), unit).has_value());
  SoftwareEncoder second(std::move(first));
  ASSERT_TRUE(second.encode_frame(solid_frame(64, 64), unit).has_value());
  EXPECT_EQ(unit.frame_type, kFrameTypeP);

  // Assigning over a running encoder releases the old library instance (the leak checker of the
  // sanitizer build watches this).
  SoftwareEncoder third = new_encoder();
  ASSERT_TRUE(third.encode_frame(solid_frame(32, 32), unit).has_value());
  third = std::move(second);
  EXPECT_EQ(third.initialised_size(), (FrameSize{64, 64}));
  ASSERT_TRUE(third.encode_frame(solid_frame(64, 64), unit).has_value());
  EXPECT_EQ(unit.frame_type, kFrameTypeP);
}

// ---- what a decoder makes of the stream

using namespace decoder_tools;

struct Bar {
  const char* name;
  Bgra bgra;
  std::array<int, 3> yuv;  // what bgra_to_i420 gives
  std::array<int, 3> rgb;  // what the colour looks like on a screen
};

// Five vertical bars of 64 pixels, a whole number of macroblocks each, at full 8-bit values.
constexpr std::uint32_t kBarsWidth = 320;
constexpr std::uint32_t kBarsHeight = 240;
constexpr std::uint32_t kBarWidth = 64;
constexpr std::array<Bar, 5> kBars = {
    Bar{"white", {255, 255, 255, 255}, {235, 128, 128}, {255, 255, 255}},
    Bar{"red", {0, 0, 255, 255}, {81, 90, 239}, {255, 0, 0}},
    Bar{"green", {0, 255, 0, 255}, {144, 54, 34}, {0, 255, 0}},
    Bar{"blue", {255, 0, 0, 255}, {40, 239, 110}, {0, 0, 255}},
    Bar{"black", {0, 0, 0, 255}, {16, 128, 128}, {0, 0, 0}},
};

std::vector<std::uint8_t> colour_bars_bgra() {
  std::vector<std::uint8_t> bgra;
  bgra.reserve(std::size_t{kBarsWidth} * kBarsHeight * 4);
  for (std::uint32_t row = 0; row < kBarsHeight; ++row) {
    for (std::uint32_t column = 0; column < kBarsWidth; ++column) {
      const Bgra& colour = kBars[column / kBarWidth].bgra;
      bgra.insert(bgra.end(), colour.begin(), colour.end());
    }
  }
  return bgra;
}

class SoftwareEncoderDecoded : public ::testing::Test {
 protected:
  void SetUp() override {
    if (decoders_missing()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  testing_support::TempFolder folder_{"software-encoder"};
};

TEST_F(SoftwareEncoderDecoded, ColourBarsDecodeToTheColoursThatWereEncoded) {
  constexpr int kFrames = 5;
  I420Frame frame;
  bgra_to_i420(colour_bars_bgra(), kBarsWidth, kBarsHeight, frame);
  SoftwareEncoder encoder = new_encoder();
  std::vector<std::uint8_t> stream;
  EncodedUnit unit;
  for (int i = 0; i < kFrames; ++i) {
    if (i == 0) encoder.force_intra_frame();
    ASSERT_TRUE(encoder.encode_frame(frame, unit).has_value());
    stream.insert(stream.end(), unit.bytes.begin(), unit.bytes.end());
  }
  const auto h264 = folder_.path() / "bars.264";
  write_stream(h264, stream);

  const auto probed =
      run_tool(kFfprobe, {"-v", "error", "-f", "h264", "-show_streams", h264.string()});
  ASSERT_TRUE(probed.has_value());
  const auto fields = probe_fields(*probed);
  EXPECT_EQ(fields.at("width"), "320");
  EXPECT_EQ(fields.at("height"), "240");
  EXPECT_EQ(fields.at("color_range"), "tv");
  EXPECT_EQ(fields.at("color_space"), "smpte170m");
  EXPECT_EQ(fields.at("color_primaries"), "smpte170m");
  EXPECT_EQ(fields.at("color_transfer"), "smpte170m");

  const auto yuv_file = folder_.path() / "bars.yuv";
  ASSERT_TRUE(run_tool(kFfmpeg, {"-v", "error", "-f", "h264", "-i", h264.string(), "-f", "rawvideo",
                                 "-pix_fmt", "yuv420p", yuv_file.string()}));
  const std::vector<std::uint8_t> yuv = read_bytes(yuv_file);
  const std::size_t luma_bytes = std::size_t{kBarsWidth} * kBarsHeight;
  const std::size_t picture_bytes = luma_bytes * 3 / 2;
  ASSERT_EQ(yuv.size(), picture_bytes * kFrames);

  const auto rgb_file = folder_.path() / "bars.rgb";
  ASSERT_TRUE(run_tool(kFfmpeg, {"-v", "error", "-f", "h264", "-i", h264.string(), "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", rgb_file.string()}));
  const std::vector<std::uint8_t> rgb = read_bytes(rgb_file);
  ASSERT_EQ(rgb.size(), luma_bytes * 3 * kFrames);

  for (int picture = 0; picture < kFrames; ++picture) {
    const std::size_t base = picture_bytes * static_cast<std::size_t>(picture);
    const std::uint8_t* y = yuv.data() + base;
    const std::uint8_t* u = y + luma_bytes;
    const std::uint8_t* v = u + luma_bytes / 4;
    const std::uint8_t* pixels = rgb.data() + luma_bytes * 3 * static_cast<std::size_t>(picture);
    for (std::size_t bar = 0; bar < kBars.size(); ++bar) {
      SCOPED_TRACE(::testing::Message() << "picture " << picture << ", " << kBars[bar].name);
      const std::size_t x = bar * kBarWidth + kBarWidth / 2;
      const std::size_t row = kBarsHeight / 2;
      const std::array<int, 3> decoded_yuv = {y[row * kBarsWidth + x],
                                              u[row / 2 * (kBarsWidth / 2) + x / 2],
                                              v[row / 2 * (kBarsWidth / 2) + x / 2]};
      EXPECT_NEAR(decoded_yuv[0], kBars[bar].yuv[0], 6);
      EXPECT_NEAR(decoded_yuv[1], kBars[bar].yuv[1], 8);
      EXPECT_NEAR(decoded_yuv[2], kBars[bar].yuv[2], 8);
      // Read as full range or with the BT.709 matrix, white would come out near 235 and red
      // near (255, 36, 10).
      const std::uint8_t* pixel = pixels + (row * kBarsWidth + x) * 3;
      for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(pixel[channel], kBars[bar].rgb[channel], 10) << "channel " << channel;
      }
    }
  }
}

// A camera-like picture (ffmpeg's moving test pattern with grain) at 1080p as a capture hands it
// over: every value the formulas' values.
TEST_F(SoftwareEncoderDecoded, ARealPictureGetsTheFormulasValues) {
  constexpr std::uint32_t kWidth = 1920;
  constexpr std::uint32_t kHeight = 1080;
  const auto file = folder_.path() / "picture.bgra";
  ASSERT_TRUE(run_tool(
      kFfmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080,noise=alls=12:allf=t",
                "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", file.string()}));
  const std::vector<std::uint8_t> bgra = read_bytes(file);
  ASSERT_EQ(bgra.size(), std::size_t{kWidth} * kHeight * 4);
  expect_formula_values(bgra, kWidth, kHeight);
}

TEST_F(SoftwareEncoderDecoded, AStreamThatChangesSizeDecodesAtBothSizes) {
  SoftwareEncoder encoder = new_encoder();
  std::vector<std::uint8_t> stream;
  EncodedUnit unit;
  for (const FrameSize size : {FrameSize{64, 64}, FrameSize{128, 96}}) {
    const I420Frame frame = solid_frame(size.width, size.height);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(encoder.encode_frame(frame, unit).has_value());
      stream.insert(stream.end(), unit.bytes.begin(), unit.bytes.end());
    }
  }
  const auto h264 = folder_.path() / "resized.264";
  write_stream(h264, stream);
  const auto frames = run_tool(kFfprobe, {"-v", "error", "-f", "h264", "-show_entries",
                                          "frame=width,height", "-of", "csv=p=0", h264.string()});
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(*frames, "64,64\n64,64\n64,64\n128,96\n128,96\n128,96\n");
}

}  // namespace
}  // namespace software_encoder_test
}  // namespace tessarix::video
