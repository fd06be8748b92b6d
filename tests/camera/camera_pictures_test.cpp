// The camera's pictures: golden BGRA values of the YUV conversion, every Y, U, V against the
// 32-bit formulas, crops (a padded 1080p picture, odd offsets), NV12, I420 and other chroma
// layouts reading the same samples, and the quarter turns with their bad inputs.
#include "camera/camera_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tessarix::camera {
namespace camera_pictures_test {
namespace {

using Bgra = std::array<std::uint8_t, 4>;

// The formulas exactly as the conversion documents them, in plain 32-bit arithmetic.
Bgra reference_pixel(int y, int u, int v) {
  const int luma = 298 * (y < 17 ? 16 : y);
  const auto channel = [](int scaled) {
    return static_cast<std::uint8_t>(std::clamp(scaled >> 8, 0, 255));
  };
  return {channel(luma + 516 * u - 70688), channel(luma - 100 * u - 208 * v + 34784),
          channel(luma + 409 * v - 56992), 255};
}

Bgra pixel_of(const BgraFrame& frame, std::size_t x, std::size_t y) {
  const std::size_t at = (y * frame.width + x) * 4;
  return {frame.pixels[at], frame.pixels[at + 1], frame.pixels[at + 2], frame.pixels[at + 3]};
}

// One set of 4:2:0 samples, viewable as NV12, as I420 and with chroma samples spread further
// apart.
struct Samples {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t luma_stride = 0;
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> u;  // (width + 1) / 2 per row, rows of chroma_width
  std::vector<std::uint8_t> v;

  std::size_t chroma_width() const { return (width + 1) / 2; }
  std::size_t chroma_height() const { return (height + 1) / 2; }
  std::uint8_t y_at(std::size_t x, std::size_t y) const { return luma[y * luma_stride + x]; }
  std::uint8_t u_at(std::size_t cx, std::size_t cy) const { return u[cy * chroma_width() + cx]; }
  std::uint8_t v_at(std::size_t cx, std::size_t cy) const { return v[cy * chroma_width() + cx]; }
};

Samples random_samples(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Samples samples{width, height, std::size_t{width} + 3, {}, {}, {}};
  samples.luma.resize(samples.luma_stride * height);
  samples.u.resize(samples.chroma_width() * samples.chroma_height());
  samples.v.resize(samples.u.size());
  for (auto& value : samples.luma) value = static_cast<std::uint8_t>(byte(random));
  for (auto& value : samples.u) value = static_cast<std::uint8_t>(byte(random));
  for (auto& value : samples.v) value = static_cast<std::uint8_t>(byte(random));
  return samples;
}

// The chroma plane of NV12: U and V side by side, with a few bytes of padding per row.
struct Nv12Chroma {
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;
};

Nv12Chroma interleaved(const Samples& samples) {
  Nv12Chroma chroma{samples.chroma_width() * 2 + 6, {}};
  chroma.bytes.resize(chroma.stride * samples.chroma_height());
  for (std::size_t cy = 0; cy < samples.chroma_height(); ++cy) {
    for (std::size_t cx = 0; cx < samples.chroma_width(); ++cx) {
      chroma.bytes[cy * chroma.stride + 2 * cx] = samples.u_at(cx, cy);
      chroma.bytes[cy * chroma.stride + 2 * cx + 1] = samples.v_at(cx, cy);
    }
  }
  return chroma;
}

YuvPicture nv12_view(const Samples& samples, const Nv12Chroma& chroma, PictureRectangle crop) {
  return nv12_picture(samples.width, samples.height, crop, samples.luma.data(), samples.luma_stride,
                      chroma.bytes.data(), chroma.stride);
}

YuvPicture i420_view(const Samples& samples, PictureRectangle crop) {
  return i420_picture(samples.width, samples.height, crop, samples.luma.data(), samples.luma_stride,
                      samples.u.data(), samples.v.data(), samples.chroma_width());
}

// What the conversion must give for output pixel (x, y) of `crop`: luma at the crop's position,
// chroma of that column's pair and that row's pair of rows.
Bgra expected_at(const Samples& samples, PictureRectangle crop, std::size_t x, std::size_t y) {
  const std::size_t column = crop.x + x;
  const std::size_t row = crop.y + y;
  return reference_pixel(samples.y_at(column, row), samples.u_at(column / 2, row / 2),
                         samples.v_at(column / 2, row / 2));
}

void expect_matches_reference(const BgraFrame& frame, const Samples& samples,
                              PictureRectangle crop) {
  ASSERT_EQ(frame.width, crop.width);
  ASSERT_EQ(frame.height, crop.height);
  ASSERT_EQ(frame.pixels.size(), std::size_t{crop.width} * crop.height * 4);
  std::size_t wrong = 0;
  for (std::size_t y = 0; y < crop.height; ++y) {
    for (std::size_t x = 0; x < crop.width; ++x) {
      if (pixel_of(frame, x, y) == expected_at(samples, crop, x, y)) continue;
      if (wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The vector widths the conversion is run with: 0 for convert_yuv420_to_bgra itself (the widest
// this machine has), then each width whatever the machine has.
constexpr std::array<std::size_t, 3> kStepWidths = {0, 16, 32};

void convert(std::size_t step_bytes, const YuvPicture& picture, BgraFrame& out) {
  if (step_bytes == 0) {
    convert_yuv420_to_bgra(picture, out);
    return;
  }
  convert_yuv420_to_bgra_in_steps_of(step_bytes, picture, out);
}

// ---- golden values

struct GoldenCase {
  const char* name;
  std::uint8_t y, u, v;
  Bgra bgra;
};

class GoldenPixels : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenPixels, ConvertToTheHandComputedColour) {
  const GoldenCase& golden = GetParam();
  // A 2 × 2 picture of one sample, seen both ways.
  const std::vector<std::uint8_t> luma(4, golden.y);
  const std::vector<std::uint8_t> nv12_chroma{golden.u, golden.v};
  const std::vector<std::uint8_t> u{golden.u};
  const std::vector<std::uint8_t> v{golden.v};
  BgraFrame from_nv12;
  BgraFrame from_i420;
  convert_yuv420_to_bgra(nv12_picture(2, 2, {0, 0, 2, 2}, luma.data(), 2, nv12_chroma.data(), 2),
                         from_nv12);
  convert_yuv420_to_bgra(i420_picture(2, 2, {0, 0, 2, 2}, luma.data(), 2, u.data(), v.data(), 1),
                         from_i420);
  ASSERT_EQ(from_nv12.pixels.size(), 16u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pixel_of(from_nv12, i % 2, i / 2), golden.bgra) << "NV12 pixel " << i;
    EXPECT_EQ(pixel_of(from_i420, i % 2, i / 2), golden.bgra) << "I420 pixel " << i;
  }
}

// Worked by hand from the formulas (blue, green, red, alpha).
INSTANTIATE_TEST_SUITE_P(
    Camera, GoldenPixels,
    testing::Values(GoldenCase{"black_below_range", 0, 128, 128, {0, 0, 0, 255}},
                    GoldenCase{"black", 16, 128, 128, {0, 0, 0, 255}},
                    GoldenCase{"white", 235, 128, 128, {255, 255, 255, 255}},
                    GoldenCase{"red", 81, 90, 240, {0, 0, 255, 255}},
                    GoldenCase{"green", 145, 54, 34, {1, 255, 0, 255}},
                    GoldenCase{"blue", 41, 240, 110, {255, 0, 0, 255}},
                    GoldenCase{"mid_tone", 100, 150, 100, {142, 112, 53, 255}},
                    GoldenCase{"luma_10_taken_as_16", 10, 200, 60, {145, 27, 0, 255}},
                    GoldenCase{"luma_16", 16, 200, 60, {145, 27, 0, 255}},
                    GoldenCase{"luma_17", 17, 200, 60, {146, 28, 0, 255}},
                    GoldenCase{"everything_full", 255, 255, 255, {255, 125, 255, 255}},
                    GoldenCase{"green_only_clamped", 128, 0, 0, {0, 255, 0, 255}}),
    [](const testing::TestParamInfo<GoldenCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(CameraConversion, EveryLumaAndChromaValueMatchesTheFormulas) {
  // 256 × 256 chroma samples, each U, V pair once; four luma samples per chroma sample, so that
  // 64 pictures take every luma value past every pair.
  constexpr std::uint32_t kSide = 512;
  std::vector<std::uint8_t> u(256 * 256);
  std::vector<std::uint8_t> v(256 * 256);
  for (std::size_t cy = 0; cy < 256; ++cy) {
    for (std::size_t cx = 0; cx < 256; ++cx) {
      u[cy * 256 + cx] = static_cast<std::uint8_t>(cx);
      v[cy * 256 + cx] = static_cast<std::uint8_t>(cy);
    }
  }
  // The same samples as NV12, whose rows the conversion reads another way.
  std::vector<std::uint8_t> pairs(256 * 512);
  for (std::size_t i = 0; i < u.size(); ++i) {
    pairs[2 * i] = u[i];
    pairs[2 * i + 1] = v[i];
  }
  std::vector<std::uint8_t> luma(std::size_t{kSide} * kSide);
  BgraFrame out;
  std::size_t wrong = 0;
  for (int base = 0; base < 256; base += 4) {
    for (std::size_t y = 0; y < kSide; ++y) {
      for (std::size_t x = 0; x < kSide; ++x) {
        luma[y * kSide + x] = static_cast<std::uint8_t>(base + (y % 2) * 2 + x % 2);
      }
    }
    for (const YuvPicture& picture : {i420_picture(kSide, kSide, {0, 0, kSide, kSide}, luma.data(),
                                                   kSide, u.data(), v.data(), 256),
                                      nv12_picture(kSide, kSide, {0, 0, kSide, kSide}, luma.data(),
                                                   kSide, pairs.data(), 512)}) {
      for (const std::size_t step_bytes : kStepWidths) {
        convert(step_bytes, picture, out);
        ASSERT_EQ(out.pixels.size(), std::size_t{kSide} * kSide * 4);
        for (std::size_t y = 0; y < kSide; ++y) {
          for (std::size_t x = 0; x < kSide; ++x) {
            const Bgra expected = reference_pixel(luma[y * kSide + x], static_cast<int>(x / 2),
                                                  static_cast<int>(y / 2));
            if (pixel_of(out, x, y) != expected && wrong++ < 5) {
              ADD_FAILURE() << "chroma step " << picture.chroma_step << ", " << step_bytes
                            << "-byte vectors: Y " << int{luma[y * kSide + x]} << " U " << x / 2
                            << " V " << y / 2;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// ---- crops and layouts

TEST(CameraConversion, PaddedFullHdPictureIsCroppedToItsShownRows) {
  const Samples samples = random_samples(1920, 1088, 1);
  const Nv12Chroma chroma = interleaved(samples);
  const PictureRectangle crop{0, 0, 1920, 1080};
  BgraFrame out;
  convert_yuv420_to_bgra(nv12_view(samples, chroma, crop), out);
  EXPECT_EQ(out.width, 1920u);
  EXPECT_EQ(out.height, 1080u);
  expect_matches_reference(out, samples, crop);
}

struct CropCase {
  const char* name;
  std::uint32_t width, height;
  PictureRectangle crop;
};

// Widths around the conversion's steps of 16 pixels (short of one, one, an odd first column
// before whole steps), heights around the strip of rows a turn goes through (short of one, one,
// one and a bit), odd and even offsets and sizes, a single pixel, row and column, and the largest
// side either way.
const CropCase kCrops[] = {
    {"whole", 64, 4, {0, 0, 64, 4}},
    {"single_pixel", 1, 1, {0, 0, 1, 1}},
    {"short_of_a_step", 15, 2, {0, 0, 15, 2}},
    {"one_step", 16, 2, {0, 0, 16, 2}},
    {"odd_x_then_steps", 50, 4, {1, 0, 49, 4}},
    {"largest_side", 4096, 2, {0, 0, 4096, 2}},
    {"largest_height", 2, 4096, {0, 0, 2, 4096}},
    {"odd_x", 70, 6, {1, 0, 68, 6}},
    {"odd_x_odd_width", 70, 6, {3, 1, 33, 5}},
    {"even_x_odd_width", 70, 7, {2, 2, 31, 5}},
    {"one_column", 8, 8, {5, 3, 1, 4}},
    {"one_tall_column", 8, 70, {5, 3, 1, 65}},
    {"one_row", 37, 1, {0, 0, 37, 1}},
    {"odd_frame", 99, 51, {7, 9, 91, 41}},
    {"wide", 1000, 3, {17, 1, 965, 2}},
    {"short_of_a_strip", 20, 63, {0, 0, 20, 63}},
    {"one_strip", 18, 64, {0, 0, 18, 64}},
    {"past_a_strip", 34, 140, {1, 2, 33, 73}},
    {"tall_odd_frame", 99, 201, {7, 9, 91, 187}},
};

std::string crop_case_name(const testing::TestParamInfo<CropCase>& case_info) {
  return case_info.param.name;
}

class CameraCrops : public testing::TestWithParam<CropCase> {};

TEST_P(CameraCrops, EveryLayoutReadsTheSamplesTheCropNames) {
  const CropCase& c = GetParam();
  const Samples samples = random_samples(c.width, c.height, c.width * 31 + c.crop.x);
  const Nv12Chroma chroma = interleaved(samples);
  // U and V one sample every four bytes (U, pad, V, pad), as a layout with gaps would have them.
  std::vector<std::uint8_t> spread(samples.chroma_width() * 4 * samples.chroma_height());
  for (std::size_t cy = 0; cy < samples.chroma_height(); ++cy) {
    for (std::size_t cx = 0; cx < samples.chroma_width(); ++cx) {
      spread[(cy * samples.chroma_width() + cx) * 4] = samples.u_at(cx, cy);
      spread[(cy * samples.chroma_width() + cx) * 4 + 2] = samples.v_at(cx, cy);
    }
  }
  YuvPicture spread_view = i420_view(samples, c.crop);
  spread_view.u = spread.data();
  spread_view.v = spread.data() + 2;
  spread_view.chroma_stride = samples.chroma_width() * 4;
  spread_view.chroma_step = 4;

  BgraFrame from_nv12;
  BgraFrame from_i420;
  BgraFrame from_spread;
  convert_yuv420_to_bgra(spread_view, from_spread);
  for (const std::size_t step_bytes : kStepWidths) {
    SCOPED_TRACE(step_bytes);
    convert(step_bytes, nv12_view(samples, chroma, c.crop), from_nv12);
    convert(step_bytes, i420_view(samples, c.crop), from_i420);
    expect_matches_reference(from_nv12, samples, c.crop);
    EXPECT_EQ(from_i420.pixels, from_nv12.pixels);
    EXPECT_EQ(from_spread.pixels, from_nv12.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraCrops, testing::ValuesIn(kCrops), crop_case_name);

TEST(CameraConversion, OddCropXSharesTheChromaPairOnItsLeft) {
  // Columns 0..3 of one row pair; chroma pair 0 is dark blue-ish, pair 1 dark red-ish.
  const std::vector<std::uint8_t> luma(8, 120);
  const std::vector<std::uint8_t> chroma{200, 100, 60, 220};
  BgraFrame out;
  convert_yuv420_to_bgra(nv12_picture(4, 2, {1, 0, 2, 2}, luma.data(), 4, chroma.data(), 4), out);
  ASSERT_EQ(out.width, 2u);
  ASSERT_EQ(out.height, 2u);
  EXPECT_EQ(pixel_of(out, 0, 0), reference_pixel(120, 200, 100));  // column 1: pair 0
  EXPECT_EQ(pixel_of(out, 1, 0), reference_pixel(120, 60, 220));   // column 2: pair 1
  EXPECT_EQ(pixel_of(out, 0, 1), reference_pixel(120, 200, 100));
  EXPECT_NE(reference_pixel(120, 200, 100), reference_pixel(120, 60, 220));
}

TEST(CameraConversion, SameSizeReusesTheOutputBuffer) {
  const Samples samples = random_samples(64, 32, 7);
  BgraFrame out;
  convert_yuv420_to_bgra(i420_view(samples, {0, 0, 64, 32}), out);
  const std::uint8_t* first = out.pixels.data();
  convert_yuv420_to_bgra(i420_view(samples, {0, 0, 64, 32}), out);
  EXPECT_EQ(out.pixels.data(), first);
}

TEST(CameraConversion, PictureThatCannotBeReadGivesAnEmptyFrame) {
  const Samples samples = random_samples(16, 8, 3);
  const auto with = [&](auto change) {
    YuvPicture picture = i420_view(samples, {0, 0, 16, 8});
    change(picture);
    BgraFrame out{4, 4, std::vector<std::uint8_t>(64, 9)};
    convert_yuv420_to_bgra(picture, out);
    return out;
  };
  const std::vector<BgraFrame> outs{
      with([](YuvPicture& p) {
        p.crop = {0, 0, 0, 8};
      }),
      with([](YuvPicture& p) {
        p.crop = {0, 0, 16, 0};
      }),
      with([](YuvPicture& p) {
        p.crop = {1, 0, 16, 8};
      }),
      with([](YuvPicture& p) {
        p.crop = {0, 1, 16, 8};
      }),
      with([](YuvPicture& p) {
        p.crop = {0xffffffffu, 0, 2, 8};
      }),
      with([](YuvPicture& p) { p.luma = nullptr; }),
      with([](YuvPicture& p) { p.v = nullptr; }),
      with([](YuvPicture& p) { p.chroma_step = 0; }),
      with([](YuvPicture& p) { p.luma_stride = 15; }),
  };
  for (std::size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(outs[i].width, 0u) << i;
    EXPECT_EQ(outs[i].height, 0u) << i;
    EXPECT_TRUE(outs[i].pixels.empty()) << i;
  }
}

// ---- quarter turns

using Pixel = std::uint32_t;

BgraFrame frame_of(std::uint32_t width, std::uint32_t height, const std::vector<Pixel>& pixels) {
  BgraFrame frame{width, height, {}};
  for (const Pixel pixel : pixels) {
    for (int byte = 0; byte < 4; ++byte) {
      frame.pixels.push_back(static_cast<std::uint8_t>(pixel >> (8 * byte)));
    }
  }
  return frame;
}

std::vector<Pixel> pixels_of(const BgraFrame& frame) {
  std::vector<Pixel> pixels;
  for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
    pixels.push_back(Pixel{frame.pixels[i]} | Pixel{frame.pixels[i + 1]} << 8 |
                     Pixel{frame.pixels[i + 2]} << 16 | Pixel{frame.pixels[i + 3]} << 24);
  }
  return pixels;
}

TEST(CameraRotation, QuarterTurnPutsTheLeftPixelOnTop) {
  constexpr Pixel kA = 0x04030201;
  constexpr Pixel kB = 0x08070605;
  const BgraFrame turned = rotate_bgra_frame(frame_of(2, 1, {kA, kB}), 90);
  EXPECT_EQ(turned.width, 1u);
  EXPECT_EQ(turned.height, 2u);
  EXPECT_EQ(pixels_of(turned), (std::vector<Pixel>{kA, kB}));
}

struct TurnCase {
  std::uint32_t degrees;
  std::uint32_t width, height;
  std::vector<Pixel> pixels;
};

class CameraTurns : public testing::TestWithParam<TurnCase> {};

// The 3 × 2 frame
//   1 2 3
//   4 5 6
TEST_P(CameraTurns, ThreeByTwoFrameLandsAsDrawn) {
  const TurnCase& turn = GetParam();
  const BgraFrame turned = rotate_bgra_frame(frame_of(3, 2, {1, 2, 3, 4, 5, 6}), turn.degrees);
  EXPECT_EQ(turned.width, turn.width);
  EXPECT_EQ(turned.height, turn.height);
  EXPECT_EQ(pixels_of(turned), turn.pixels);
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraTurns,
                         testing::Values(TurnCase{0, 3, 2, {1, 2, 3, 4, 5, 6}},
                                         // 4 1 / 5 2 / 6 3
                                         TurnCase{90, 2, 3, {4, 1, 5, 2, 6, 3}},
                                         TurnCase{180, 3, 2, {6, 5, 4, 3, 2, 1}},
                                         // 3 6 / 2 5 / 1 4
                                         TurnCase{270, 2, 3, {3, 6, 2, 5, 1, 4}},
                                         // Not a quarter turn: a copy.
                                         TurnCase{45, 3, 2, {1, 2, 3, 4, 5, 6}},
                                         TurnCase{360, 3, 2, {1, 2, 3, 4, 5, 6}}));

// Sizes with whole blocks of pixels and pixels past them, in one strip of rows and in several.
TEST(CameraRotation, LargerFramesFollowTheMappingAcrossTiles) {
  struct Size {
    std::size_t width;
    std::size_t height;
  };
  for (const Size size : {Size{37, 21}, Size{133, 70}, Size{16, 136}}) {
    const std::size_t w = size.width;
    const std::size_t h = size.height;
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<Pixel> pixels(w * h);
    for (std::uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x01000000u * (i % 200 + 1) + i;
    const BgraFrame frame = frame_of(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                     pixels);
    for (const std::uint32_t degrees : {90u, 180u, 270u}) {
      const BgraFrame turned_frame = rotate_bgra_frame(frame, degrees);
      EXPECT_EQ(turned_frame.width, degrees == 180 ? w : h) << degrees;
      const std::vector<Pixel> turned = pixels_of(turned_frame);
      ASSERT_EQ(turned.size(), pixels.size());
      std::size_t wrong = 0;
      for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t index = degrees == 90    ? x * h + (h - 1 - y)
                                    : degrees == 180 ? (h - 1 - y) * w + (w - 1 - x)
                                                     : (w - 1 - x) * h + y;
          if (turned[index] != pixels[y * w + x]) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0u) << degrees;
    }
    BgraFrame full_circle = frame;
    for (int i = 0; i < 4; ++i) full_circle = rotate_bgra_frame(full_circle, 90);
    EXPECT_EQ(full_circle.pixels, frame.pixels);
  }
}

TEST(CameraRotation, IntoReusesTheBufferAndMayTurnInPlace) {
  const BgraFrame frame = frame_of(3, 2, {1, 2, 3, 4, 5, 6});
  BgraFrame out;
  rotate_bgra_frame_into(frame, 90, out);
  const std::uint8_t* first = out.pixels.data();
  rotate_bgra_frame_into(frame, 270, out);
  EXPECT_EQ(out.pixels.data(), first);
  EXPECT_EQ(pixels_of(out), (std::vector<Pixel>{3, 6, 2, 5, 1, 4}));

  BgraFrame in_place = frame;
  rotate_bgra_frame_into(in_place, 90, in_place);
  EXPECT_EQ(in_place.width, 2u);
  EXPECT_EQ(in_place.height, 3u);
  EXPECT_EQ(pixels_of(in_place), (std::vector<Pixel>{4, 1, 5, 2, 6, 3}));
  rotate_bgra_frame_into(in_place, 0, in_place);
  EXPECT_EQ(pixels_of(in_place), (std::vector<Pixel>{4, 1, 5, 2, 6, 3}));
}

TEST(CameraRotation, FramesOutsideTheLimitsGiveAnEmptyFrame) {
  const std::vector<BgraFrame> bad{
      BgraFrame{0, 2, {}},
      BgraFrame{2, 0, {}},
      BgraFrame{4097, 1, std::vector<std::uint8_t>(4097 * 4)},
      BgraFrame{1, 4097, std::vector<std::uint8_t>(4097 * 4)},
      BgraFrame{3, 2, std::vector<std::uint8_t>(23)},
      BgraFrame{3, 2, std::vector<std::uint8_t>(25)},
      BgraFrame{3, 2, {}},
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    for (const std::uint32_t degrees : {0u, 90u, 180u, 270u}) {
      const BgraFrame turned = rotate_bgra_frame(bad[i], degrees);
      EXPECT_EQ(turned.width, 0u) << i << " at " << degrees;
      EXPECT_EQ(turned.height, 0u) << i << " at " << degrees;
      EXPECT_TRUE(turned.pixels.empty()) << i << " at " << degrees;
    }
  }
  const BgraFrame widest{4096, 1, std::vector<std::uint8_t>(4096 * 4, 7)};
  EXPECT_EQ(rotate_bgra_frame(widest, 90).height, 4096u);
}


// ---- the conversion and the turn in one pass

void convert_turned(std::size_t step_bytes, const YuvPicture& picture, std::uint32_t degrees,
                    std::vector<std::uint8_t>& strip, BgraFrame& out) {
  if (step_bytes == 0) {
    convert_yuv420_to_bgra_turned(picture, degrees, strip, out);
    return;
  }
  convert_yuv420_to_bgra_turned_in_steps_of(step_bytes, picture, degrees, strip, out);
}

class CameraTurnedConversion : public testing::TestWithParam<CropCase> {};

// Every turn, layout and vector width against the conversion followed by the turn; one output
// frame and strip go through all of them, so each size and orientation also meets the buffers
// the one before left.
TEST_P(CameraTurnedConversion, MatchesTheConversionThenTheTurn) {
  const CropCase& c = GetParam();
  const Samples samples = random_samples(c.width, c.height, c.height * 17 + c.crop.y);
  const Nv12Chroma chroma = interleaved(samples);
  std::vector<std::uint8_t> strip;
  BgraFrame out;
  for (const YuvPicture& picture : {i420_view(samples, c.crop), nv12_view(samples, chroma, c.crop)}) {
    BgraFrame converted;
    convert_yuv420_to_bgra(picture, converted);
    for (const std::uint32_t degrees : {90u, 0u, 180u, 270u, 45u}) {
      const BgraFrame expected = degrees % 90 == 0 ? rotate_bgra_frame(converted, degrees) : converted;
      for (const std::size_t step_bytes : kStepWidths) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees, step " << step_bytes);
        convert_turned(step_bytes, picture, degrees, strip, out);
        EXPECT_EQ(out.width, expected.width);
        EXPECT_EQ(out.height, expected.height);
        EXPECT_TRUE(out.pixels == expected.pixels);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraTurnedConversion, testing::ValuesIn(kCrops),
                         crop_case_name);

TEST(CameraTurnedConversion, PictureThatCannotBeReadOrTurnedGivesAnEmptyFrame) {
  const Samples narrow = random_samples(16, 8, 5);
  const Samples wide = random_samples(4098, 2, 6);
  YuvPicture no_luma = i420_view(narrow, {0, 0, 16, 8});
  no_luma.luma = nullptr;
  const std::vector<YuvPicture> bad{i420_view(narrow, {0, 0, 16, 9}), no_luma,
                                    i420_view(wide, {0, 0, 4097, 2})};
  std::vector<std::uint8_t> strip;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    for (const std::uint32_t degrees : {90u, 180u, 270u}) {
      BgraFrame out{4, 4, std::vector<std::uint8_t>(64, 9)};
      convert_yuv420_to_bgra_turned(bad[i], degrees, strip, out);
      EXPECT_EQ(out.width, 0u) << i << " at " << degrees;
      EXPECT_EQ(out.height, 0u) << i << " at " << degrees;
      EXPECT_TRUE(out.pixels.empty()) << i << " at " << degrees;
    }
  }
  // Unturned, the wide picture converts: only a turn has the side limit.
  BgraFrame out;
  convert_yuv420_to_bgra_turned(bad[2], 0, strip, out);
  EXPECT_EQ(out.width, 4097u);
}

TEST(CameraTurnedConversion, SameSizeReusesTheOutputAndTheStrip) {
  const Samples samples = random_samples(64, 48, 9);
  std::vector<std::uint8_t> strip;
  BgraFrame out;
  convert_yuv420_to_bgra_turned(i420_view(samples, {0, 0, 64, 48}), 90, strip, out);
  const std::uint8_t* first = out.pixels.data();
  const std::uint8_t* first_strip = strip.data();
  for (const std::uint32_t degrees : {270u, 180u, 90u}) {
    convert_yuv420_to_bgra_turned(i420_view(samples, {0, 0, 64, 48}), degrees, strip, out);
    EXPECT_EQ(out.pixels.data(), first) << degrees;
    EXPECT_EQ(strip.data(), first_strip) << degrees;
  }
}

}  // namespace
}  // namespace camera_pictures_test
}  // namespace tessarix::camera
