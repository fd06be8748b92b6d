// The media source's pictures: the stream formats, the letterbox against golden sizes and bars,
// the freshness rule on a stepped clock, the buffer rules, and NV12 against values worked out by
// hand from the conversion's equations.
#include "media_source/frame_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/clock.h"

namespace tessarix::media_source::frame_generator_test {
namespace {

using namespace std::chrono_literals;

// Each case is named by its `name`, not by its printed value.
constexpr auto kCaseName = [](const auto& param_info) {
  return std::string(param_info.param.name);
};

constexpr std::uint32_t kW = kStreamWidth;
constexpr std::uint32_t kH = kStreamHeight;
constexpr std::int64_t kNow = 5'000'000'000'000;  // any steady reading well after the epoch

struct Bgra {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

constexpr Bgra kBar{9, 9, 9, 255};

Bgra pixel_at(const std::vector<std::uint8_t>& picture, std::size_t pitch, std::uint32_t x,
              std::uint32_t y) {
  const std::size_t at = pitch * y + std::size_t{x} * 4;
  return {picture[at], picture[at + 1], picture[at + 2], picture[at + 3]};
}

// A frame whose every pixel tells where it came from: B and G the low bytes of x and y, R their
// high nibbles; alpha 0, so that the drawing's alpha of 255 shows. No such pixel is the bar
// colour (that would take x >= 2304).
ReceivedFrame coordinate_frame(std::uint32_t width, std::uint32_t height, std::int64_t arrived) {
  ReceivedFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height,
                      arrived};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 4;
      frame.bgra[at] = static_cast<std::uint8_t>(x);
      frame.bgra[at + 1] = static_cast<std::uint8_t>(y);
      frame.bgra[at + 2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
      frame.bgra[at + 3] = 0;
    }
  }
  return frame;
}

struct Source {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Source&, const Source&) = default;
};

std::optional<Source> source_of(Bgra pixel) {
  if (pixel.a != 255) return std::nullopt;
  const auto low = std::uint32_t{pixel.r} & 0x0F;
  const auto high = std::uint32_t{pixel.r} >> 4;
  return Source{pixel.b | low << 8, pixel.g | high << 8};
}

ReceivedFrame uniform_frame(std::uint32_t width, std::uint32_t height, Bgra colour,
                            std::int64_t arrived) {
  ReceivedFrame frame{{}, width, height, arrived};
  for (std::size_t k = 0; k < std::size_t{width} * height; ++k) {
    frame.bgra.insert(frame.bgra.end(), {colour.b, colour.g, colour.r, colour.a});
  }
  return frame;
}

std::vector<std::uint8_t> drawn(const ReceivedFrame& frame, std::int64_t now,
                                std::uint32_t mask = kFullColourMask) {
  std::vector<std::uint8_t> picture(std::size_t{kW} * kH * 4, 0xAB);
  EXPECT_EQ(draw_rgb32_frame(picture, kW * 4, kW, kH, frame, now, mask), kOk);
  return picture;
}

bool is_all_bar(const std::vector<std::uint8_t>& picture) {
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      if (pixel_at(picture, kW * 4, x, y) != kBar) return false;
    }
  }
  return true;
}

// ---- the stream formats

TEST(StreamFormats, NV12ThenRGB32At1280x720And30FramesASecond) {
  const StreamFormat nv12{SampleFormat::nv12, 1280, 720, 30, 1, true, 1, 1, 331'776'000};
  const StreamFormat rgb32{SampleFormat::rgb32, 1280, 720, 30, 1, true, 1, 1, 884'736'000};
  ASSERT_EQ(kStreamFormats.size(), 2u);
  EXPECT_EQ(kStreamFormats[0], nv12);
  EXPECT_EQ(kStreamFormats[1], rgb32);
  EXPECT_EQ(kSampleDuration, 333'333);
  EXPECT_EQ(sample_size(SampleFormat::nv12, 1280, 720), 1'382'400u);
  EXPECT_EQ(sample_size(SampleFormat::rgb32, 1280, 720), 3'686'400u);
}

// ---- the letterbox

struct LetterboxCase {
  const char* name;
  std::uint32_t frame_width;
  std::uint32_t frame_height;
  std::uint32_t x0, y0, width, height;
  // Drawn pixels and the source pixel each must show, worked out from floor(drawn / scale).
  std::vector<std::pair<Source, Source>> samples;
};

class Letterbox : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(Letterbox, DrawsTheFrameCentredWithExactBars) {
  const LetterboxCase& c = GetParam();
  const LetterboxArea area = letterbox(c.frame_width, c.frame_height, kW, kH);
  EXPECT_EQ(area.x0, c.x0);
  EXPECT_EQ(area.y0, c.y0);
  EXPECT_EQ(area.width, c.width);
  EXPECT_EQ(area.height, c.height);

  const auto picture = drawn(coordinate_frame(c.frame_width, c.frame_height, kNow - 1), kNow);
  std::optional<Source> previous_row;
  for (std::uint32_t y = 0; y < kH; ++y) {
    std::optional<Source> previous;
    for (std::uint32_t x = 0; x < kW; ++x) {
      const Bgra pixel = pixel_at(picture, kW * 4, x, y);
      const bool inside = x >= c.x0 && x < c.x0 + c.width && y >= c.y0 && y < c.y0 + c.height;
      if (!inside) {
        ASSERT_EQ(pixel, kBar) << "bar pixel " << x << "," << y;
        continue;
      }
      const auto source = source_of(pixel);
      ASSERT_TRUE(source) << "drawn pixel " << x << "," << y << " has no alpha 255";
      ASSERT_LT(source->x, c.frame_width);
      ASSERT_LT(source->y, c.frame_height);
      // Nearest neighbour never steps backwards, along a row or down the picture.
      if (previous) {
        ASSERT_GE(source->x, previous->x) << x << "," << y;
        ASSERT_EQ(source->y, previous->y) << x << "," << y;
      }
      if (previous_row && x == c.x0) {
        ASSERT_GE(source->y, previous_row->y) << x << "," << y;
      }
      previous = source;
      if (x == c.x0) previous_row = source;
    }
  }
  for (const auto& [at, expected] : c.samples) {
    EXPECT_EQ(source_of(pixel_at(picture, kW * 4, c.x0 + at.x, c.y0 + at.y)), expected)
        << "drawn " << at.x << "," << at.y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Golden, Letterbox,
    ::testing::Values(
        // scale 2/3: drawn 1 <- 1.5, 2 <- 3, the last column 1279 <- 1918.5, row 719 <- 1078.5
        LetterboxCase{
            "Landscape1080p",
            1920,
            1080,
            0,
            0,
            1280,
            720,
            {{{0, 0}, {0, 0}}, {{1, 1}, {1, 1}}, {{2, 2}, {3, 3}}, {{1279, 719}, {1918, 1078}}}},
        // scale 0.375: 437 bar columns on the left, 438 on the right
        LetterboxCase{"Portrait1080x1920",
                      1080,
                      1920,
                      437,
                      0,
                      405,
                      720,
                      {{{0, 0}, {0, 0}}, {{1, 1}, {2, 2}}, {{404, 719}, {1077, 1917}}}},
        // scale 1.5: drawn 1 <- 0.67, 2 <- 1.33, 959 <- 639.33
        LetterboxCase{
            "FourByThree640x480",
            640,
            480,
            160,
            0,
            960,
            720,
            {{{0, 0}, {0, 0}}, {{1, 1}, {0, 0}}, {{2, 2}, {1, 1}}, {{959, 719}, {639, 479}}}},
        // scale 720: every drawn pixel is the one pixel
        LetterboxCase{"OnePixel", 1, 1, 280, 0, 720, 720, {{{0, 0}, {0, 0}}, {{719, 719}, {0, 0}}}},
        // scale 0.3125: a frame far wider than tall keeps a height of one pixel; 1279 <- 4092.8
        LetterboxCase{"Strip4096x1", 4096, 1, 0, 359, 1280, 1, {{{1279, 0}, {4092, 0}}}}),
    kCaseName);

TEST(Letterbox, OnePixelFrameIsMaskedAndOpaque) {
  const auto picture = drawn(uniform_frame(1, 1, {0x10, 0x20, 0x30, 0x40}, kNow), kNow);
  EXPECT_EQ(pixel_at(picture, kW * 4, 279, 360), kBar);
  EXPECT_EQ(pixel_at(picture, kW * 4, 280, 0), (Bgra{0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(pixel_at(picture, kW * 4, 999, 719), (Bgra{0x10, 0x20, 0x30, 0xFF}));
  EXPECT_EQ(pixel_at(picture, kW * 4, 1000, 719), kBar);

  const auto blue_only = drawn(uniform_frame(1, 1, {0x10, 0x20, 0x30, 0x40}, kNow), kNow, 0xFF);
  EXPECT_EQ(pixel_at(blue_only, kW * 4, 640, 360), (Bgra{0x10, 0, 0, 0xFF}));
}

// ---- freshness

struct AgeCase {
  const char* name;
  std::int64_t age_ns;
  bool drawn;
};

class FrameAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(FrameAge, OnlyAFrameYoungerThanTwoSecondsIsDrawn) {
  const AgeCase& c = GetParam();
  const auto picture = drawn(uniform_frame(1280, 720, {1, 2, 3, 4}, kNow - c.age_ns), kNow);
  EXPECT_EQ(!is_all_bar(picture), c.drawn);
  if (c.drawn) {
    EXPECT_EQ(pixel_at(picture, kW * 4, 0, 0), (Bgra{1, 2, 3, 255}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ages, FrameAge,
                         ::testing::Values(AgeCase{"JustArrived", 0, true},
                                           AgeCase{"OneNanosecondShortOfTwoSeconds", 1'999'999'999,
                                                   true},
                                           AgeCase{"ExactlyTwoSeconds", 2'000'000'000, false},
                                           AgeCase{"TwoAndAHalfSeconds", 2'500'000'000, false}),
                         kCaseName);

TEST(FrameAge, NoFrameYetIsAllBar) {
  EXPECT_TRUE(is_all_bar(drawn(ReceivedFrame{}, kNow)));
  // An arrival stamp of 0 means none, even when the clock itself is near its epoch.
  EXPECT_TRUE(is_all_bar(drawn(uniform_frame(2, 2, {1, 2, 3, 4}, 0), 1)));
}

// ---- the output buffer

TEST(OutputBuffer, TooSmallIsInsufficientAndLeftUntouched) {
  const ReceivedFrame frame = uniform_frame(4, 4, {1, 2, 3, 4}, kNow);
  for (const std::int64_t stride : {std::int64_t{kW} * 4, -std::int64_t{kW} * 4}) {
    std::vector<std::uint8_t> picture(std::size_t{kW} * kH * 4 - 1, 0xAB);
    EXPECT_EQ(draw_rgb32_frame(picture, stride, kW, kH, frame, kNow),
              static_cast<HResult>(0x8007007A));
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xAB),
              static_cast<std::ptrdiff_t>(picture.size()));
  }
  std::vector<std::uint8_t> narrow(std::size_t{kW} * kH * 4, 0xAB);
  EXPECT_EQ(draw_rgb32_frame(narrow, kW * 4 - 4, kW, kH, frame, kNow),
            static_cast<HResult>(0x80070057));
}

TEST(OutputBuffer, PaddedAndNegativeStridesDrawTheSameRows) {
  constexpr std::uint32_t kWidth = 6;
  constexpr std::uint32_t kHeight = 4;
  constexpr std::size_t kPitch = kWidth * 4 + 8;
  const ReceivedFrame frame = coordinate_frame(3, 2, kNow);
  std::vector<std::vector<std::uint8_t>> pictures;
  for (const std::int64_t stride : {std::int64_t{kPitch}, -std::int64_t{kPitch}}) {
    std::vector<std::uint8_t> picture(kPitch * kHeight, 0xAB);
    ASSERT_EQ(draw_rgb32_frame(picture, stride, kWidth, kHeight, frame, kNow), kOk);
    pictures.push_back(std::move(picture));
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  const auto& picture = pictures[0];
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::size_t k = kWidth * 4; k < kPitch; ++k) {
      EXPECT_EQ(picture[kPitch * y + k], 0xAB) << "padding of row " << y;
    }
  }
  // 3x2 into 6x4 at scale 2: the frame fills the picture, each source pixel a 2x2 square.
  EXPECT_EQ(source_of(pixel_at(picture, kPitch, 0, 0)), (Source{0, 0}));
  EXPECT_EQ(source_of(pixel_at(picture, kPitch, 3, 1)), (Source{1, 0}));
  EXPECT_EQ(source_of(pixel_at(picture, kPitch, 5, 3)), (Source{2, 1}));
}

// ---- NV12

struct Nv12Case {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<Bgra> pixels;  // row by row
  std::vector<std::uint8_t> expected;
};

class Nv12 : public ::testing::TestWithParam<Nv12Case> {};

TEST_P(Nv12, MatchesTheHandWorkedValues) {
  const Nv12Case& c = GetParam();
  std::vector<std::uint8_t> rgb;
  for (const Bgra& p : c.pixels) rgb.insert(rgb.end(), {p.b, p.g, p.r, p.a});
  std::vector<std::uint8_t> nv12(c.expected.size(), 0xAB);
  ASSERT_EQ(rgb32_to_nv12(rgb, nv12, c.width, c.height), kOk);
  EXPECT_EQ(nv12, c.expected);
}

constexpr Bgra kWhite{255, 255, 255, 255};
constexpr Bgra kBlack{0, 0, 0, 255};
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kGreen{0, 255, 0, 255};
constexpr Bgra kBlue{255, 0, 0, 255};

// Worked out by hand: white Y 235 U 128 V 128; black 16/128/128; red 82/90/240 (U: -9562 >> 8
// is -38); green 144/54/34; blue 41/240/110.
INSTANTIATE_TEST_SUITE_P(
    Golden, Nv12,
    ::testing::Values(
        Nv12Case{"White", 2, 2, {kWhite, kWhite, kWhite, kWhite}, {235, 235, 235, 235, 128, 128}},
        Nv12Case{"Black", 2, 2, {kBlack, kBlack, kBlack, kBlack}, {16, 16, 16, 16, 128, 128}},
        Nv12Case{"Red", 2, 2, {kRed, kRed, kRed, kRed}, {82, 82, 82, 82, 90, 240}},
        Nv12Case{"Green", 2, 2, {kGreen, kGreen, kGreen, kGreen}, {144, 144, 144, 144, 54, 34}},
        Nv12Case{"Blue", 2, 2, {kBlue, kBlue, kBlue, kBlue}, {41, 41, 41, 41, 240, 110}},
        // The chroma is the lower-left pixel's (blue), not an average nor the top-left's.
        Nv12Case{
            "LowerLeftDecides", 2, 2, {kRed, kGreen, kBlue, kWhite}, {82, 144, 41, 235, 240, 110}},
        // Pairs go block by block along a block row, then down: the lower-left pixels are
        // (0,1) red, (2,1) green, (0,3) blue, (2,3) white; the rest black.
        Nv12Case{"BlockOrder4x4",
                 4,
                 4,
                 {kBlack, kBlack, kBlack, kBlack, kRed, kBlack, kGreen, kBlack,  //
                  kBlack, kBlack, kBlack, kBlack, kBlue, kBlack, kWhite, kBlack},
                 {16, 16,  16, 16, 82,  16,  144, 16, 16, 16, 16, 16, 41, 16, 235, 16,  //
                  90, 240, 54, 34, 240, 110, 128, 128}}),
    kCaseName);

TEST(Nv12Buffers, ShortBuffersAndOddSidesFail) {
  const std::vector<std::uint8_t> rgb(4 * 2 * 4);
  std::vector<std::uint8_t> nv12(4 * 2 * 3 / 2);
  EXPECT_EQ(rgb32_to_nv12(rgb, nv12, 4, 2), kOk);
  EXPECT_EQ(rgb32_to_nv12(std::span(rgb).first(rgb.size() - 1), nv12, 4, 2), kInsufficientBuffer);
  EXPECT_EQ(rgb32_to_nv12(rgb, std::span(nv12).first(nv12.size() - 1), 4, 2), kInsufficientBuffer);
  EXPECT_EQ(rgb32_to_nv12(rgb, nv12, 3, 2), kInvalidArgument);
  EXPECT_EQ(rgb32_to_nv12(rgb, nv12, 2, 3), kInvalidArgument);
}

// ---- the generator

class Generator : public ::testing::Test {
 protected:
  std::int64_t now() const { return steady_nanoseconds(*clock); }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<LatestFrame> latest = std::make_shared<LatestFrame>();
  FrameGenerator generator{latest, clock, [this] { return sample_time; }};
  std::int64_t sample_time = 0;
};

TEST_F(Generator, NV12OfAWhiteFrameThenOfTheBarsOnceItIsStale) {
  const ReceivedFrame white = uniform_frame(640, 360, kWhite, 0);
  latest->replace(white.bgra, 640, 360, now());
  std::vector<std::uint8_t> sample(sample_size(SampleFormat::nv12, kW, kH), 0xAB);
  const std::ptrdiff_t luma_size = std::ptrdiff_t{kW} * kH;

  clock->advance(1999ms);
  ASSERT_EQ(generator.create_frame(sample, 0, SampleFormat::nv12), kOk);
  EXPECT_EQ(std::count(sample.begin(), sample.begin() + luma_size, 235), luma_size);
  EXPECT_EQ(std::count(sample.begin() + luma_size, sample.end(), 128), luma_size / 2);

  // The bar colour 09 09 09 is luma 24 ((2108 >> 8) + 16), chroma 128.
  clock->advance(1ms);
  ASSERT_EQ(generator.create_frame(sample, 0, SampleFormat::nv12), kOk);
  EXPECT_EQ(std::count(sample.begin(), sample.begin() + luma_size, 24), luma_size);
  EXPECT_EQ(std::count(sample.begin() + luma_size, sample.end(), 128), luma_size / 2);

  sample.pop_back();
  EXPECT_EQ(generator.create_frame(sample, 0, SampleFormat::nv12), kInsufficientBuffer);
}

TEST_F(Generator, RGB32DrawsTheLatestFrameWithTheMaskOfTheMoment) {
  latest->replace(uniform_frame(2, 2, {0x10, 0x20, 0x30, 0}, 0).bgra, 2, 2, now());
  std::vector<std::uint8_t> sample(sample_size(SampleFormat::rgb32, kW, kH));
  ASSERT_EQ(generator.create_frame(sample, kW * 4, SampleFormat::rgb32), kOk);
  EXPECT_EQ(pixel_at(sample, kW * 4, 279, 0), kBar);
  EXPECT_EQ(pixel_at(sample, kW * 4, 280, 0), (Bgra{0x10, 0x20, 0x30, 255}));

  generator.set_colour_mask(0x00FF0000);
  ASSERT_EQ(generator.create_frame(sample, kW * 4, SampleFormat::rgb32), kOk);
  EXPECT_EQ(pixel_at(sample, kW * 4, 640, 360), (Bgra{0, 0, 0x30, 255}));

  // A newer frame replaces it whole, size and all.
  latest->replace(uniform_frame(1280, 720, {7, 7, 7, 7}, 0).bgra, 1280, 720, now());
  ASSERT_EQ(generator.create_frame(sample, kW * 4, SampleFormat::rgb32), kOk);
  EXPECT_EQ(pixel_at(sample, kW * 4, 0, 0), (Bgra{0, 0, 7, 255}));
  sample.pop_back();
  EXPECT_EQ(generator.create_frame(sample, kW * 4, SampleFormat::rgb32), kInsufficientBuffer);
}

TEST_F(Generator, EachSampleIsTimedAtDeliveryForOneFrame) {
  sample_time = 123'456'789;
  EXPECT_EQ(generator.sample_timing(), (SampleTiming{123'456'789, 333'333}));
  sample_time += kSampleDuration;
  EXPECT_EQ(generator.sample_timing(), (SampleTiming{123'790'122, 333'333}));

  // Without a clock of its own the samples take the steady reading in 100-ns units.
  const FrameGenerator on_steady(latest, clock);
  EXPECT_EQ(on_steady.sample_timing().time, now() / 100);
  clock->advance(1s);
  EXPECT_EQ(on_steady.sample_timing().time, now() / 100);
}

}  // namespace
}  // namespace tessarix::media_source::frame_generator_test
