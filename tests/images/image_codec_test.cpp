// The codecs: each format decodes to the right pixels, a header's canvas claim is refused
// before any pixel is allocated, corrupt data comes back as an error, and the resampler keeps
// flat colour flat, keeps hidden colour out of edges and cuts windows where the full scale would.
#include "images/image_codec.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>

#include "images/test_pictures.h"

namespace tessarix::images {
namespace {

using testing_support::Bytes;
using testing_support::Rgba;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

DecodedImage decoded(const Bytes& bytes, const DecodeLimits& limits = {}) {
  auto image = decode_image(bytes, limits);
  EXPECT_TRUE(image) << (image ? "" : image.error().message);
  return image ? std::move(*image) : DecodedImage{};
}

TEST(ImageDecode, LosslessFormatsGiveBackTheExactPixels) {
  DecodedImage picture = testing_support::ramp_picture(37, 23);
  testing_support::set_pixel(picture, 5, 6, {10, 20, 30, 0});
  testing_support::set_pixel(picture, 7, 8, {200, 100, 50, 128});
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"png", testing_support::png_of(picture)},
           {"webp", testing_support::webp_lossless_of(picture)}}) {
    const DecodedImage image = decoded(bytes);
    EXPECT_EQ(image.width, 37u) << name;
    EXPECT_EQ(image.height, 23u) << name;
    // WebP lossless may drop the colour of fully transparent pixels; compare the others.
    for (std::uint32_t y = 0; y < 23; ++y) {
      for (std::uint32_t x = 0; x < 37; ++x) {
        const Rgba want = testing_support::pixel_at(picture, x, y);
        const Rgba got = testing_support::pixel_at(image, x, y);
        if (want.a == 0) {
          EXPECT_EQ(got.a, 0) << name;
        } else {
          ASSERT_EQ(got, want) << name << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ImageDecode, JpegAndLossyWebpComeBackCloseToTheColour) {
  const DecodedImage picture = testing_support::flat_picture(64, 48, {200, 40, 90, 255});
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"jpeg", testing_support::jpeg_of(picture)},
           {"webp", testing_support::webp_lossy_of(picture)}}) {
    const DecodedImage image = decoded(bytes);
    ASSERT_EQ(image.width, 64u) << name;
    ASSERT_EQ(image.height, 48u) << name;
    const Rgba centre = testing_support::pixel_at(image, 32, 24);
    EXPECT_NEAR(centre.r, 200, 6) << name;
    EXPECT_NEAR(centre.g, 40, 6) << name;
    EXPECT_NEAR(centre.b, 90, 6) << name;
    EXPECT_EQ(centre.a, 255) << name;
  }
}

TEST(ImageDecode, GifRowsTransparencyAndPaletteEdges) {
  testing_support::GifPicture gif{.width = 3,
                                  .height = 11,
                                  .palette = {},
                                  .indices = {},
                                  .transparent = 2,
                                  .interlaced = false};
  gif.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Row r holds index r % 2, except a transparent pixel at (1, 4): a wrong interlace order
  // shows as rows of the wrong colour.
  for (int row = 0; row < 11; ++row) {
    for (int column = 0; column < 3; ++column) gif.indices.push_back(row % 2);
  }
  gif.indices[4 * 3 + 1] = 2;
  for (const bool interlaced : {false, true}) {
    gif.interlaced = interlaced;
    const DecodedImage image = decoded(testing_support::gif_of(gif));
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 11u);
    for (std::uint32_t row = 0; row < 11; ++row) {
      const Rgba want = row % 2 == 0 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255};
      EXPECT_EQ(testing_support::pixel_at(image, 0, row), want) << interlaced << " row " << row;
    }
    EXPECT_EQ(testing_support::pixel_at(image, 1, 4).a, 0) << interlaced;
  }
}

TEST(ImageDecode, SizeComesFromTheHeaderOfEveryFormat) {
  const DecodedImage picture = testing_support::ramp_picture(19, 7);
  testing_support::GifPicture gif{.width = 19,
                                  .height = 7,
                                  .palette = {{1, 2, 3}},
                                  .indices = {},
                                  .transparent = -1,
                                  .interlaced = false};
  gif.indices.assign(19 * 7, 0);
  for (const Bytes& bytes :
       {testing_support::png_of(picture), testing_support::jpeg_of(picture),
        testing_support::webp_lossless_of(picture), testing_support::gif_of(gif)}) {
    const auto size = read_image_size(bytes);
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(size->width, 19u);
    EXPECT_EQ(size->height, 7u);
  }
}

// A few hundred bytes that claim a canvas of gigabytes: refused as too large, and the process
// never grows by anything near the claim.
TEST(ImageDecode, HugeCanvasClaimsAreRefusedBeforeAllocating) {
  const DecodedImage small = testing_support::ramp_picture(16, 16);
  testing_support::GifPicture gif{.width = 16,
                                  .height = 16,
                                  .palette = {{1, 2, 3}},
                                  .indices = {},
                                  .transparent = -1,
                                  .interlaced = false};
  gif.indices.assign(256, 0);
  const std::vector<std::pair<std::string, Bytes>> claims = {
      {"png", testing_support::png_claiming(testing_support::png_of(small), 60000, 60000)},
      {"jpeg", testing_support::jpeg_claiming(testing_support::jpeg_of(small), 60000, 60000)},
      {"gif", testing_support::gif_claiming(testing_support::gif_of(gif), 60000, 60000)},
      {"webp",
       testing_support::webp_lossy_claiming(testing_support::webp_lossy_of(small), 16000, 16000)},
  };
  const long before = peak_rss_kib();
  for (const auto& [name, bytes] : claims) {
    ASSERT_LT(bytes.size(), 4096u) << name;
    const auto size = read_image_size(bytes);
    ASSERT_TRUE(size) << name << ": " << size.error().message;
    EXPECT_GE(size->width, 16000u) << name;
    const auto image = decode_image(bytes, DecodeLimits{});
    ASSERT_FALSE(image) << name;
    EXPECT_EQ(image.error().failure, DecodeFailure::too_large) << name;
    EXPECT_NE(image.error().message.find("more than 4096 x 4096"), std::string::npos)
        << name << ": " << image.error().message;
  }
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
}

TEST(ImageDecode, EachLimitIsItsOwnBound) {
  const Bytes png = testing_support::png_of(testing_support::flat_picture(100, 50, {}));
  struct Case {
    DecodeLimits limits;
    bool accepted;
  };
  for (const Case& c :
       {Case{{100, 50, 100 * 50 * 4}, true}, Case{{99, 4096, 1u << 30}, false},
        Case{{4096, 49, 1u << 30}, false}, Case{{4096, 4096, 100 * 50 * 4 - 1}, false}}) {
    const auto image = decode_image(png, c.limits);
    EXPECT_EQ(image.has_value(), c.accepted)
        << c.limits.max_width << "x" << c.limits.max_height << " " << c.limits.max_rgba_bytes;
    if (!image) {
      EXPECT_EQ(image.error().failure, DecodeFailure::too_large);
    }
  }
}

TEST(ImageDecode, CorruptDataIsAnErrorNamingTheFormat) {
  const DecodedImage picture = testing_support::ramp_picture(64, 64);
  testing_support::GifPicture gif{.width = 64,
                                  .height = 64,
                                  .palette = {},
                                  .indices = {},
                                  .transparent = -1,
                                  .interlaced = false};
  for (int i = 0; i < 256; ++i) {
    gif.palette.push_back({static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)});
  }
  for (int i = 0; i < 64 * 64; ++i) gif.indices.push_back(static_cast<std::uint8_t>(i * 37));
  const std::vector<std::pair<std::string, Bytes>> whole = {
      {"PNG", testing_support::png_of(picture)},
      {"JPEG", testing_support::jpeg_of(picture)},
      {"WebP", testing_support::webp_lossless_of(picture)},
      {"GIF", testing_support::gif_of(gif)},
  };
  for (const auto& [name, bytes] : whole) {
    const std::vector<std::pair<std::string, Bytes>> broken = {
        {"cut in half", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)},
        {"signature only", Bytes(bytes.begin(), bytes.begin() + 12)},
        {"header then noise",
         [&] {
           Bytes noisy(bytes.begin(), bytes.begin() + 12);
           for (int i = 0; i < 500; ++i) noisy.push_back(static_cast<std::uint8_t>(i * 151 + 7));
           return noisy;
         }()},
    };
    for (const auto& [how, data] : broken) {
      const auto image = decode_image(data, DecodeLimits{});
      ASSERT_FALSE(image) << name << " " << how;
      EXPECT_EQ(image.error().failure, DecodeFailure::corrupt) << name << " " << how;
      EXPECT_TRUE(image.error().message.starts_with(name + ": ") ||
                  image.error().message == "picture has no pixels")
          << name << " " << how << ": " << image.error().message;
    }
  }
  for (const Bytes& other : {Bytes{}, Bytes{'B', 'M', 0, 0}, Bytes(100, 0)}) {
    const auto image = decode_image(other, DecodeLimits{});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().failure, DecodeFailure::unrecognised);
  }
}

TEST(ImageResize, FlatColourStaysExactlyFlat) {
  const Rgba colour{12, 200, 99, 255};
  const Rgba half_clear{12, 200, 99, 77};
  for (const Rgba c : {colour, half_clear}) {
    for (const auto filter : {ResizeFilter::lanczos3, ResizeFilter::triangle}) {
      for (const auto& [from, to] : std::vector<std::pair<ImageSize, ImageSize>>{
               {{1, 1}, {512, 512}}, {{1024, 256}, {512, 128}}, {{3, 500}, {97, 13}}}) {
        const DecodedImage out = resize_image(
            testing_support::flat_picture(from.width, from.height, c), to.width, to.height, filter);
        ASSERT_EQ(out.width, to.width);
        ASSERT_EQ(out.height, to.height);
        for (std::uint32_t y = 0; y < out.height; y += 7) {
          for (std::uint32_t x = 0; x < out.width; x += 5) {
            const Rgba got = testing_support::pixel_at(out, x, y);
            ASSERT_NEAR(got.r, c.r, 1) << x << "," << y;
            ASSERT_NEAR(got.g, c.g, 1) << x << "," << y;
            ASSERT_NEAR(got.b, c.b, 1) << x << "," << y;
            ASSERT_EQ(got.a, c.a) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(ImageResize, HiddenColourOfTransparentPixelsDoesNotBleed) {
  // Left half opaque green, right half fully transparent with a red that must never show.
  DecodedImage picture = testing_support::flat_picture(64, 8, {0, 255, 0, 255});
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 32; x < 64; ++x)
      testing_support::set_pixel(picture, x, y, {255, 0, 0, 0});
  }
  const DecodedImage out = resize_image(picture, 21, 3, ResizeFilter::lanczos3);
  for (std::uint32_t x = 0; x < 21; ++x) {
    const Rgba px = testing_support::pixel_at(out, x, 1);
    if (px.a > 0) {
      EXPECT_LE(px.r, 2) << x;
    }
  }
  EXPECT_EQ(testing_support::pixel_at(out, 0, 1).a, 255);
  EXPECT_EQ(testing_support::pixel_at(out, 20, 1).a, 0);
}

TEST(ImageResize, WindowIsTheCutOfTheFullScale) {
  const DecodedImage picture = testing_support::ramp_picture(40, 30);
  const DecodedImage full = resize_image(picture, 128, 96, ResizeFilter::lanczos3);
  const DecodedImage cut = crop_image(full, 16, 0, 96, 96);
  const DecodedImage window =
      resize_window(picture, ImageSize{128, 96}, 16, 0, ImageSize{96, 96}, ResizeFilter::lanczos3);
  EXPECT_EQ(window.width, 96u);
  EXPECT_EQ(window.rgba, cut.rgba);
}

TEST(ImagePlacement, CanvasIsTransparentAroundThePicture) {
  const DecodedImage canvas =
      place_on_canvas(testing_support::flat_picture(4, 2, {9, 8, 7, 255}), 10, 6, 3, 2);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) {
      const bool inside = x >= 3 && x < 7 && y >= 2 && y < 4;
      const Rgba want = inside ? Rgba{9, 8, 7, 255} : Rgba{0, 0, 0, 0};
      EXPECT_EQ(testing_support::pixel_at(canvas, x, y), want) << x << "," << y;
    }
  }
}

TEST(PngEncode, RefusesAPictureWithoutPixels) {
  EXPECT_FALSE(encode_png(DecodedImage{}));
  EXPECT_FALSE(encode_png(DecodedImage{2, 2, std::vector<std::uint8_t>(15)}));
}

}  // namespace
}  // namespace tessarix::images
