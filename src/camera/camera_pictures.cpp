// The colour conversion and the quarter turns. Both run once per camera frame on full pictures,
// so their inner loops are written over plain pointers for the compiler's vectoriser: a row of the
// conversion takes two pixels per chroma pair in 16-bit arithmetic, and a turn moves whole 32-bit
// pixels in tiles that stay in the cache.
#include "camera/camera_pictures.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessarix::camera {
namespace {

constexpr std::uint32_t kMaxRotatedSide = 4096;

// The conversion's formulas rewritten so that every value in them fits 16 bits, which lets the
// vectoriser hold eight of them in a register. With Y' = max(Y, 16) and 298 = 256 + 42, each
// (298 Y' + c) >> 8 splits into a multiple of 256, which leaves the shift whole, and a rest that
// fits int16:
//   blue  = Y' + 2U - 276 + ((42 Y' + 4U - 32) >> 8)          rest 640..11698
//   green = Y' - V + 128 + ((42 Y' - 100U + 48V + 2016) >> 8)  rest -22812..24966
//   red   = Y' + 2V - 222 + ((42 Y' - 103V - 160) >> 8)        rest -25753..10550
// and each sum lies within -258..534. Moving a multiple of 256 out of a flooring shift changes
// nothing, so these give the header's 32-bit results for every Y, U and V (the tests try them
// all).
struct ChromaTerms {
  std::int16_t blue_whole;
  std::int16_t blue_rest;
  std::int16_t green_whole;
  std::int16_t green_rest;
  std::int16_t red_whole;
  std::int16_t red_rest;
};

// The helpers of the inner loop are forced inline: a call left inside the loop stops its
// vectorisation.
[[gnu::always_inline]] inline std::int16_t narrow(int value) {
  return static_cast<std::int16_t>(value);
}

[[gnu::always_inline]] inline ChromaTerms chroma_terms(std::uint8_t u_sample,
                                                       std::uint8_t v_sample) {
  const std::int16_t u = u_sample;
  const std::int16_t v = v_sample;
  return {narrow(2 * u - 276), narrow(4 * u - 32),
          narrow(128 - v),     narrow(48 * v - 100 * u + 2016),
          narrow(2 * v - 222), narrow(-103 * v - 160)};
}

[[gnu::always_inline]] inline std::uint8_t saturated(int value) {
  return static_cast<std::uint8_t>(std::min(std::max(value, 0), 255));
}

[[gnu::always_inline]] inline void put_bgra(std::uint8_t luma_sample, const ChromaTerms& chroma,
                                            std::uint8_t* out) {
  const std::int16_t y = std::max<std::int16_t>(luma_sample, 16);
  const std::int16_t y42 = narrow(42 * y);
  out[0] = saturated(y + chroma.blue_whole + narrow(narrow(y42 + chroma.blue_rest) >> 8));
  out[1] = saturated(y + chroma.green_whole + narrow(narrow(y42 + chroma.green_rest) >> 8));
  out[2] = saturated(y + chroma.red_whole + narrow(narrow(y42 + chroma.red_rest) >> 8));
  out[3] = 255;
}

// How a row's chroma samples lie, each with a loop of its own. The vectoriser takes an NV12 row
// only when it is read as one array of U, V pairs: read as two arrays a byte apart, each with gaps,
// it stays scalar. I420 is two plain arrays.
enum class ChromaLayout : std::uint8_t { interleaved, planar, other };

// `pairs` output pixel pairs from luma columns 2k and 2k + 1 and chroma sample k.
template <ChromaLayout Layout>
[[gnu::always_inline]] inline void convert_pair_run(const std::uint8_t* __restrict luma,
                                                    const std::uint8_t* __restrict u,
                                                    const std::uint8_t* __restrict v,
                                                    std::uint8_t* __restrict out, std::size_t pairs,
                                                    std::size_t step) {
  for (std::size_t k = 0; k < pairs; ++k) {
    ChromaTerms chroma{};
    if constexpr (Layout == ChromaLayout::interleaved) {
      chroma = chroma_terms(u[2 * k], u[2 * k + 1]);
    } else if constexpr (Layout == ChromaLayout::planar) {
      chroma = chroma_terms(u[k], v[k]);
    } else {
      chroma = chroma_terms(u[k * step], v[k * step]);
    }
    put_bgra(luma[2 * k], chroma, out + 8 * k);
    put_bgra(luma[2 * k + 1], chroma, out + 8 * k + 4);
  }
}

// Pairs per block of a row. g++'s cheapest cost model, the one of -O2, vectorises only loops
// whose trip count is a constant, so a row is blocks of this many pairs and a short rest.
constexpr std::size_t kBlockPairs = 16;

template <ChromaLayout Layout>
void convert_pairs(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                   std::uint8_t* out, std::size_t pairs, std::size_t step) {
  std::size_t k = 0;
  for (; k + kBlockPairs <= pairs; k += kBlockPairs) {
    convert_pair_run<Layout>(luma + 2 * k, u + k * step, v + k * step, out + 8 * k, kBlockPairs,
                             step);
  }
  convert_pair_run<Layout>(luma + 2 * k, u + k * step, v + k * step, out + 8 * k, pairs - k, step);
}

// Output row `out` from picture row `row`, crop columns only.
void convert_row(const YuvPicture& picture, std::size_t row, std::uint8_t* out) {
  const std::size_t first = picture.crop.x;
  const std::size_t columns = picture.crop.width;
  const std::uint8_t* luma = picture.luma + row * picture.luma_stride;
  const std::size_t chroma_row = row / 2 * picture.chroma_stride;
  const std::uint8_t* u = picture.u + chroma_row;
  const std::uint8_t* v = picture.v + chroma_row;
  const std::size_t step = picture.chroma_step;
  const auto put_single = [&](std::size_t column, std::uint8_t* to) {
    const std::size_t at = column / 2 * step;
    put_bgra(luma[column], chroma_terms(u[at], v[at]), to);
  };

  std::size_t done = 0;
  // An odd first column shares its chroma sample with the column left of the crop.
  if (first % 2 != 0) {
    put_single(first, out);
    done = 1;
  }
  const std::size_t pair_start = first + done;
  const std::size_t pairs = (columns - done) / 2;
  const std::uint8_t* pair_luma = luma + pair_start;
  const std::uint8_t* pair_u = u + pair_start / 2 * step;
  const std::uint8_t* pair_v = v + pair_start / 2 * step;
  std::uint8_t* pair_out = out + done * 4;
  if (step == 2 && picture.v == picture.u + 1) {
    convert_pairs<ChromaLayout::interleaved>(pair_luma, pair_u, pair_v, pair_out, pairs, step);
  } else if (step == 1) {
    convert_pairs<ChromaLayout::planar>(pair_luma, pair_u, pair_v, pair_out, pairs, step);
  } else {
    convert_pairs<ChromaLayout::other>(pair_luma, pair_u, pair_v, pair_out, pairs, step);
  }
  done += 2 * pairs;
  if (done < columns) put_single(first + done, out + done * 4);
}

bool is_convertible(const YuvPicture& picture) {
  const PictureRectangle& crop = picture.crop;
  if (crop.width == 0 || crop.height == 0) return false;
  // 64-bit sums: a crop near the 32-bit limit must not wrap back inside the frame.
  if (std::uint64_t{crop.x} + crop.width > picture.width) return false;
  if (std::uint64_t{crop.y} + crop.height > picture.height) return false;
  if (picture.luma == nullptr || picture.u == nullptr || picture.v == nullptr) return false;
  return picture.chroma_step != 0 && picture.luma_stride >= picture.width;
}

bool is_rotatable(const BgraFrame& frame) {
  if (frame.width == 0 || frame.width > kMaxRotatedSide) return false;
  if (frame.height == 0 || frame.height > kMaxRotatedSide) return false;
  return frame.pixels.size() == std::size_t{frame.width} * frame.height * 4;
}

// Pixels are moved as 32-bit values through memcpy: the frames are byte vectors.
std::uint32_t pixel_at(const std::uint8_t* pixels, std::size_t index) {
  std::uint32_t pixel;
  std::memcpy(&pixel, pixels + index * 4, 4);
  return pixel;
}

void put_pixel(std::uint8_t* pixels, std::size_t index, std::uint32_t pixel) {
  std::memcpy(pixels + index * 4, &pixel, 4);
}

// A quarter turn makes each input column one output row: row x turning clockwise, row W - 1 - x
// the other way. The input is walked in tiles of kTileColumns × kTileRows pixels, column by column
// inside a tile, so that each output row gets a run of kTileRows neighbouring pixels at a time
// while the tile's input rows stay in the cache. Tiles 16 columns wide (one 64-byte line of each
// input row) and 64 rows tall measured fastest at 1080p.
constexpr std::size_t kTileColumns = 16;
constexpr std::size_t kTileRows = 64;

template <bool Clockwise>
void turn_quarter(const std::uint8_t* in, std::size_t width, std::size_t height,
                  std::uint8_t* out) {
  for (std::size_t tile_y = 0; tile_y < height; tile_y += kTileRows) {
    const std::size_t end_y = std::min(tile_y + kTileRows, height);
    for (std::size_t tile_x = 0; tile_x < width; tile_x += kTileColumns) {
      const std::size_t end_x = std::min(tile_x + kTileColumns, width);
      for (std::size_t x = tile_x; x < end_x; ++x) {
        std::uint8_t* row = out + (Clockwise ? x : width - 1 - x) * height * 4;
        for (std::size_t y = tile_y; y < end_y; ++y) {
          put_pixel(row, Clockwise ? height - 1 - y : y, pixel_at(in, y * width + x));
        }
      }
    }
  }
}

void turn_half(const std::uint8_t* in, std::size_t width, std::size_t height, std::uint8_t* out) {
  const std::size_t count = width * height;
  for (std::size_t i = 0; i < count; ++i) put_pixel(out, count - 1 - i, pixel_at(in, i));
}

}  // namespace

YuvPicture nv12_picture(std::uint32_t width, std::uint32_t height, PictureRectangle crop,
                        const std::uint8_t* luma, std::size_t luma_stride,
                        const std::uint8_t* chroma, std::size_t chroma_stride) {
  return {width,
          height,
          crop,
          luma,
          luma_stride,
          chroma,
          chroma == nullptr ? nullptr : chroma + 1,
          chroma_stride,
          2};
}

YuvPicture i420_picture(std::uint32_t width, std::uint32_t height, PictureRectangle crop,
                        const std::uint8_t* luma, std::size_t luma_stride, const std::uint8_t* u,
                        const std::uint8_t* v, std::size_t chroma_stride) {
  return {width, height, crop, luma, luma_stride, u, v, chroma_stride, 1};
}

void convert_yuv420_to_bgra(const YuvPicture& picture, BgraFrame& out) {
  if (!is_convertible(picture)) {
    out.width = 0;
    out.height = 0;
    out.pixels.clear();
    return;
  }
  const std::size_t width = picture.crop.width;
  const std::size_t height = picture.crop.height;
  out.width = picture.crop.width;
  out.height = picture.crop.height;
  out.pixels.resize(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    convert_row(picture, picture.crop.y + y, out.pixels.data() + y * width * 4);
  }
}

void rotate_bgra_frame_into(const BgraFrame& frame, std::uint32_t degrees, BgraFrame& out) {
  if (!is_rotatable(frame)) {
    out.width = 0;
    out.height = 0;
    out.pixels.clear();
    return;
  }
  if (&out == &frame) {
    if (degrees != 90 && degrees != 180 && degrees != 270) return;
    BgraFrame turned;
    rotate_bgra_frame_into(frame, degrees, turned);
    out = std::move(turned);
    return;
  }
  const std::size_t width = frame.width;
  const std::size_t height = frame.height;
  const bool quarter = degrees == 90 || degrees == 270;
  out.width = quarter ? frame.height : frame.width;
  out.height = quarter ? frame.width : frame.height;
  out.pixels.resize(frame.pixels.size());
  const std::uint8_t* in = frame.pixels.data();
  std::uint8_t* to = out.pixels.data();
  switch (degrees) {
    case 90:
      turn_quarter<true>(in, width, height, to);
      return;
    case 180:
      turn_half(in, width, height, to);
      return;
    case 270:
      turn_quarter<false>(in, width, height, to);
      return;
    default:
      std::memcpy(to, in, frame.pixels.size());
      return;
  }
}

BgraFrame rotate_bgra_frame(const BgraFrame& frame, std::uint32_t degrees) {
  BgraFrame out;
  rotate_bgra_frame_into(frame, degrees, out);
  return out;
}

}  // namespace tessarix::camera
