// The colour conversion and the quarter turns. Both run once per camera frame on full pictures:
// a row of the conversion takes a register's worth of pixels at a time in 16-bit vector
// arithmetic, and a turn moves whole 32-bit pixels in tiles that stay in the cache.
#include "camera/camera_pictures.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "runtime/pixel_vectors.h"

namespace tessarix::camera {
namespace {

constexpr std::uint32_t kMaxRotatedSide = 4096;

// The conversion's formulas rewritten so that every value in them fits 16 bits, so that a 32-byte
// register holds sixteen of them. With Y' = max(Y, 16) and 298 = 256 + 42, each
// (298 Y' + c) >> 8 splits into a multiple of 256, which leaves the shift whole, and a rest that
// fits int16:
//   blue  = Y' + 2U - 276 + ((42 Y' + 4U - 32) >> 8)          rest 640..11698
//   green = Y' - V + 128 + ((42 Y' - 100U + 48V + 2016) >> 8)  rest -22812..24966
//   red   = Y' + 2V - 222 + ((42 Y' - 103V - 160) >> 8)        rest -25753..10550
// and each sum lies within -258..534. Moving a multiple of 256 out of a flooring shift changes
// nothing, so these give the header's 32-bit results for every Y, U and V (the tests try them
// all). The pixels that the vector steps below leave (an odd first column, the end of a row, a
// layout they do not read) get the same formulas one at a time.
struct ChromaTerms {
  std::int16_t blue_whole;
  std::int16_t blue_rest;
  std::int16_t green_whole;
  std::int16_t green_rest;
  std::int16_t red_whole;
  std::int16_t red_rest;
};

std::int16_t narrow(int value) {
  return static_cast<std::int16_t>(value);
}

ChromaTerms chroma_terms(std::uint8_t u_sample, std::uint8_t v_sample) {
  const std::int16_t u = u_sample;
  const std::int16_t v = v_sample;
  return {narrow(2 * u - 276), narrow(4 * u - 32),
          narrow(128 - v),     narrow(48 * v - 100 * u + 2016),
          narrow(2 * v - 222), narrow(-103 * v - 160)};
}

std::uint8_t saturated(int value) {
  return static_cast<std::uint8_t>(std::min(std::max(value, 0), 255));
}

void put_bgra(std::uint8_t luma_sample, const ChromaTerms& chroma, std::uint8_t* out) {
  const std::int16_t y = std::max<std::int16_t>(luma_sample, 16);
  const std::int16_t y42 = narrow(42 * y);
  out[0] = saturated(y + chroma.blue_whole + narrow(narrow(y42 + chroma.blue_rest) >> 8));
  out[1] = saturated(y + chroma.green_whole + narrow(narrow(y42 + chroma.green_rest) >> 8));
  out[2] = saturated(y + chroma.red_whole + narrow(narrow(y42 + chroma.red_rest) >> 8));
  out[3] = 255;
}

// The vector steps: a vector of pixels of a row at a time, every value in a 16-bit lane. Written as
// loops over bytes, g++'s vectoriser took these rows only in some forms, and small changes to them
// (the type of a clamp, how the chroma pairs were gathered) made it fall back to code several
// times slower than scalar; so the steps use the compiler's generic vectors
// (runtime/pixel_vectors.h) of `Bytes` bytes, the width of the target's registers, and only
// operations that each target has as instructions.
using namespace runtime::pixel_vectors;
using U8x16 = U8s<16>;
using U64x2 = U64s<16>;

// Bytes / 2 bytes, each widened to its 16-bit lane. Fewer bytes than a vector are loaded as one
// 64-bit value: copied into a larger vector they would go through memory, and reading that back as
// a vector waits for the copy.
template <std::size_t Bytes>
[[gnu::always_inline]] inline U16s<Bytes> widened(const std::uint8_t* bytes) {
  if constexpr (Bytes == 32) {
    return __builtin_convertvector(load_bytes<U8x16>(bytes), U16s<32>);
  } else {
    constexpr auto kWithZeros =
        lanes_from<std::uint8_t, 16>([](std::size_t i) { return i % 2 == 0 ? i / 2 : 16 + i / 2; });
    const U64x2 low = {load_bytes<std::uint64_t>(bytes), 0};
    return reinterpret_cast<U16s<16>>(
        __builtin_shuffle(reinterpret_cast<U8x16>(low), U8x16{}, kWithZeros));
  }
}

// I420's Bytes / 4 U and V samples as pairs, U then V, in 16-bit lanes as NV12's would widen.
template <std::size_t Bytes>
[[gnu::always_inline]] inline U16s<Bytes> paired(const std::uint8_t* u, const std::uint8_t* v) {
  if constexpr (Bytes == 32) {
    constexpr auto kPairs =
        lanes_from<std::uint8_t, 16>([](std::size_t i) { return i / 2 + (i % 2) * 8; });
    const U64x2 planes = {load_bytes<std::uint64_t>(u), load_bytes<std::uint64_t>(v)};
    return __builtin_convertvector(__builtin_shuffle(reinterpret_cast<U8x16>(planes), kPairs),
                                   U16s<32>);
  } else {
    // Four samples of each: their bytes spread apart in plain integers.
    const auto spread = [](std::uint64_t four) {
      four = (four | four << 16) & 0x0000ffff0000ffffu;
      return (four | four << 8) & 0x00ff00ff00ff00ffu;
    };
    std::uint8_t pairs[8];
    const std::uint64_t bits =
        spread(load_bytes<std::uint32_t>(u)) | spread(load_bytes<std::uint32_t>(v)) << 8;
    std::memcpy(pairs, &bits, sizeof pairs);
    return widened<16>(pairs);
  }
}

// Lane by lane selections of vectors as wide as the target's registers are its minimum and
// maximum instructions.
template <std::size_t Bytes>
[[gnu::always_inline]] inline I16s<Bytes> clamped(I16s<Bytes> value) {
  value = value < 0 ? 0 : value;
  return value > 255 ? 255 : value;
}

// Bytes / 2 pixels from their luma bytes and their chroma pairs (U, V in neighbouring 16-bit
// lanes, one pair per two pixels).
template <std::size_t Bytes>
[[gnu::always_inline]] inline void convert_step(const std::uint8_t* luma, U16s<Bytes> pairs,
                                                std::uint8_t* out) {
  constexpr std::size_t kLanes = Bytes / 2;
  constexpr auto kFirstHalf =
      lanes_from<std::uint16_t, Bytes>([](std::size_t i) { return i / 2 + (i % 2) * kLanes; });
  constexpr auto kSecondHalf = lanes_from<std::uint16_t, Bytes>(
      [](std::size_t i) { return kLanes / 2 + i / 2 + (i % 2) * kLanes; });
  // Each pair's U, then V, into both lanes of its pixels.
  constexpr auto kU = lanes_from<std::uint16_t, Bytes>([](std::size_t i) { return i / 2 * 2; });
  constexpr auto kV = lanes_from<std::uint16_t, Bytes>([](std::size_t i) { return i / 2 * 2 + 1; });
  const auto u = reinterpret_cast<I16s<Bytes>>(__builtin_shuffle(pairs, kU));
  const auto v = reinterpret_cast<I16s<Bytes>>(__builtin_shuffle(pairs, kV));
  I16s<Bytes> y = reinterpret_cast<I16s<Bytes>>(widened<Bytes>(luma));
  y = y < 16 ? 16 : y;
  const I16s<Bytes> y42 = y * 42;
  const auto blue = clamped<Bytes>(y + (2 * u - 276) + ((y42 + (4 * u - 32)) >> 8));
  const auto green = clamped<Bytes>(y + (128 - v) + ((y42 + (48 * v - 100 * u + 2016)) >> 8));
  const auto red = clamped<Bytes>(y + (2 * v - 222) + ((y42 + (-103 * v - 160)) >> 8));
  // Blue | green << 8 and red | alpha << 8 side by side are the pixels' bytes in order.
  const U16s<Bytes> blue_green =
      reinterpret_cast<U16s<Bytes>>(blue) | (reinterpret_cast<U16s<Bytes>>(green) << 8);
  const U16s<Bytes> red_alpha = reinterpret_cast<U16s<Bytes>>(red) | 0xff00;
  const U16s<Bytes> first = __builtin_shuffle(blue_green, red_alpha, kFirstHalf);
  const U16s<Bytes> second = __builtin_shuffle(blue_green, red_alpha, kSecondHalf);
  std::memcpy(out, &first, sizeof first);
  std::memcpy(out + sizeof first, &second, sizeof second);
}

// How a row's chroma samples lie: the steps read NV12's pairs and I420's two planes; any other
// step between samples is converted pixel by pixel.
enum class ChromaLayout : std::uint8_t { interleaved, planar, other };

ChromaLayout layout_of(const YuvPicture& picture) {
  if constexpr (std::endian::native != std::endian::little) return ChromaLayout::other;
  if (picture.chroma_step == 2 && picture.v == picture.u + 1) return ChromaLayout::interleaved;
  if (picture.chroma_step == 1) return ChromaLayout::planar;
  return ChromaLayout::other;
}

// Output row `out` from picture row `row`, crop columns only.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void convert_row_with(const YuvPicture& picture, ChromaLayout layout,
                                                    std::size_t row, std::uint8_t* out) {
  constexpr std::size_t kStepPixels = Bytes / 2;
  const std::size_t first = picture.crop.x;
  const std::size_t columns = picture.crop.width;
  const std::uint8_t* luma = picture.luma + row * picture.luma_stride;
  const std::size_t chroma_row = row / 2 * picture.chroma_stride;
  const std::uint8_t* u = picture.u + chroma_row;
  const std::uint8_t* v = picture.v + chroma_row;
  const std::size_t step = picture.chroma_step;

  std::size_t done = 0;
  const auto put_single = [&](std::size_t column, std::uint8_t* to) {
    const std::size_t at = column / 2 * step;
    put_bgra(luma[column], chroma_terms(u[at], v[at]), to);
  };
  // An odd first column shares its chroma sample with the column left of the crop; after it the
  // steps start on a pair.
  if (first % 2 != 0) {
    put_single(first, out);
    done = 1;
  }
  if (layout == ChromaLayout::interleaved) {
    for (; done + kStepPixels <= columns; done += kStepPixels) {
      const std::size_t column = first + done;
      convert_step<Bytes>(luma + column, widened<Bytes>(u + column), out + done * 4);
    }
  } else if (layout == ChromaLayout::planar) {
    for (; done + kStepPixels <= columns; done += kStepPixels) {
      const std::size_t column = first + done;
      convert_step<Bytes>(luma + column, paired<Bytes>(u + column / 2, v + column / 2),
                          out + done * 4);
    }
  }
  for (; done < columns; ++done) put_single(first + done, out + done * 4);
}

// The row function in one version per instruction set, chosen when the program loads (g++'s
// function multi-versioning), so the binary runs on any x86-64 and uses AVX2's 32-byte registers
// where the processor has them. The two versions are written out, rather than cloned from one
// body with target_clones, because each needs its own vector width.
__attribute__((target("avx2"))) void convert_row(const YuvPicture& picture, ChromaLayout layout,
                                                 std::size_t row, std::uint8_t* out) {
  convert_row_with<32>(picture, layout, row, out);
}

__attribute__((target("default"))) void convert_row(const YuvPicture& picture, ChromaLayout layout,
                                                    std::size_t row, std::uint8_t* out) {
  convert_row_with<16>(picture, layout, row, out);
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

// One output row, as convert_row makes it.
using RowConversion = void (*)(const YuvPicture& picture, ChromaLayout layout, std::size_t row,
                               std::uint8_t* out);

template <std::size_t Bytes>
void convert_row_in_steps_of(const YuvPicture& picture, ChromaLayout layout, std::size_t row,
                             std::uint8_t* out) {
  convert_row_with<Bytes>(picture, layout, row, out);
}

void convert_frame(const YuvPicture& picture, BgraFrame& out, RowConversion convert) {
  if (!is_convertible(picture)) {
    out.width = 0;
    out.height = 0;
    out.pixels.clear();
    return;
  }
  const ChromaLayout layout = layout_of(picture);
  const std::size_t width = picture.crop.width;
  const std::size_t height = picture.crop.height;
  out.width = picture.crop.width;
  out.height = picture.crop.height;
  out.pixels.resize(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    convert(picture, layout, picture.crop.y + y, out.pixels.data() + y * width * 4);
  }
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
// the other way. The input is walked in strips of kStripRows rows (the turned conversion converts
// one strip at a time into memory that stays in the cache), and each strip in square blocks of as
// many pixels as a register holds (4 × 4 with 16-byte registers, 8 × 8 with AVX2's), transposed in
// registers: each output row then gets a register's worth of neighbouring pixels per store, and
// the blocks down one strip's column fill a run of each of their output rows, so that every
// output line is written whole while it is in the cache. The pixels past the last whole block of
// a row or of a strip are moved one at a time.
constexpr std::size_t kStripRows = 64;

// Bytes / 4 BGRA pixels as 32-bit lanes.
template <std::size_t Bytes>
using Pixels = U32s<Bytes>;

// The block of Bytes / 4 rows from `in` (rows `in_stride` bytes apart, which may be negative) with
// its rows and columns exchanged, to `out` (rows `out_stride` bytes apart, likewise).
template <std::size_t Bytes>
[[gnu::always_inline]] inline void transpose_block(const std::uint8_t* in, std::ptrdiff_t in_stride,
                                                   std::uint8_t* out, std::ptrdiff_t out_stride) {
  using V = Pixels<Bytes>;
  constexpr std::size_t kSide = Bytes / 4;
  V row[kSide];
  for (std::size_t i = 0; i < kSide; ++i) {
    row[i] = load_bytes<V>(in + static_cast<std::ptrdiff_t>(i) * in_stride);
  }
  if constexpr (Bytes == 32) {
    // Pairs of rows interleaved, then pairs of pairs, within each 16-byte half; then the halves
    // exchanged: the shapes of AVX's unpack, shuffle and lane-permute instructions.
    constexpr V kLow{0, 8, 1, 9, 4, 12, 5, 13};
    constexpr V kHigh{2, 10, 3, 11, 6, 14, 7, 15};
    constexpr V kLowPairs{0, 1, 8, 9, 4, 5, 12, 13};
    constexpr V kHighPairs{2, 3, 10, 11, 6, 7, 14, 15};
    constexpr V kFirstHalves{0, 1, 2, 3, 8, 9, 10, 11};
    constexpr V kSecondHalves{4, 5, 6, 7, 12, 13, 14, 15};
    V t[8];
    V u[8];
    for (std::size_t i = 0; i < 8; i += 2) {
      t[i] = __builtin_shuffle(row[i], row[i + 1], kLow);
      t[i + 1] = __builtin_shuffle(row[i], row[i + 1], kHigh);
    }
    for (std::size_t i = 0; i < 8; i += 4) {
      u[i] = __builtin_shuffle(t[i], t[i + 2], kLowPairs);
      u[i + 1] = __builtin_shuffle(t[i], t[i + 2], kHighPairs);
      u[i + 2] = __builtin_shuffle(t[i + 1], t[i + 3], kLowPairs);
      u[i + 3] = __builtin_shuffle(t[i + 1], t[i + 3], kHighPairs);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      row[i] = __builtin_shuffle(u[i], u[i + 4], kFirstHalves);
      row[i + 4] = __builtin_shuffle(u[i], u[i + 4], kSecondHalves);
    }
  } else {
    constexpr V kLow{0, 4, 1, 5};
    constexpr V kHigh{2, 6, 3, 7};
    constexpr V kLowHalves{0, 1, 4, 5};
    constexpr V kHighHalves{2, 3, 6, 7};
    const V t0 = __builtin_shuffle(row[0], row[1], kLow);
    const V t1 = __builtin_shuffle(row[0], row[1], kHigh);
    const V t2 = __builtin_shuffle(row[2], row[3], kLow);
    const V t3 = __builtin_shuffle(row[2], row[3], kHigh);
    row[0] = __builtin_shuffle(t0, t2, kLowHalves);
    row[1] = __builtin_shuffle(t0, t2, kHighHalves);
    row[2] = __builtin_shuffle(t1, t3, kLowHalves);
    row[3] = __builtin_shuffle(t1, t3, kHighHalves);
  }
  for (std::size_t i = 0; i < kSide; ++i) {
    std::memcpy(out + static_cast<std::ptrdiff_t>(i) * out_stride, &row[i], sizeof row[i]);
  }
}

// Rows `first_row` .. `first_row + rows` of a W × `height` frame, held at `in`, turned a quarter
// into their places in `out`: clockwise, input (x, y) lands at (height - 1 - y, x); the other
// way at (y, W - 1 - x).
template <std::size_t Bytes>
[[gnu::always_inline]] inline void turn_rows_with(const std::uint8_t* in, std::size_t width,
                                                  std::size_t first_row, std::size_t rows,
                                                  std::size_t height, bool clockwise,
                                                  std::uint8_t* out) {
  constexpr std::size_t kSide = Bytes / 4;
  const std::size_t in_row = width * 4;
  const std::size_t out_row = height * 4;
  const auto place = [&](std::size_t x, std::size_t y) {
    const std::size_t frame_y = first_row + y;
    return clockwise ? x * out_row + (height - 1 - frame_y) * 4
                     : (width - 1 - x) * out_row + frame_y * 4;
  };
  const std::size_t whole_columns = width / kSide * kSide;
  const std::size_t whole_rows =
      std::endian::native == std::endian::little ? rows / kSide * kSide : 0;
  const auto in_stride = static_cast<std::ptrdiff_t>(in_row);
  const auto out_stride = static_cast<std::ptrdiff_t>(out_row);
  for (std::size_t x = 0; x < whole_columns; x += kSide) {
    for (std::size_t y = 0; y < whole_rows; y += kSide) {
      // Clockwise the block's last row lands first in each output row: the rows are read from
      // the bottom up. The other way its last column lands on the first output row: the rows are
      // written from the bottom up.
      if (clockwise) {
        transpose_block<Bytes>(in + (y + kSide - 1) * in_row + x * 4, -in_stride,
                               out + place(x, y + kSide - 1), out_stride);
      } else {
        transpose_block<Bytes>(in + y * in_row + x * 4, in_stride, out + place(x, y), -out_stride);
      }
    }
  }
  for (std::size_t y = 0; y < rows; ++y) {
    const std::size_t from = y < whole_rows ? whole_columns : 0;
    for (std::size_t x = from; x < width; ++x) {
      std::memcpy(out + place(x, y), in + y * in_row + x * 4, 4);
    }
  }
}

// The quarter turn of some rows in one version per instruction set, as convert_row.
__attribute__((target("avx2"))) void turn_rows(const std::uint8_t* in, std::size_t width,
                                               std::size_t first_row, std::size_t rows,
                                               std::size_t height, bool clockwise,
                                               std::uint8_t* out) {
  turn_rows_with<32>(in, width, first_row, rows, height, clockwise, out);
}

__attribute__((target("default"))) void turn_rows(const std::uint8_t* in, std::size_t width,
                                                  std::size_t first_row, std::size_t rows,
                                                  std::size_t height, bool clockwise,
                                                  std::uint8_t* out) {
  turn_rows_with<16>(in, width, first_row, rows, height, clockwise, out);
}

using RowsTurn = void (*)(const std::uint8_t* in, std::size_t width, std::size_t first_row,
                          std::size_t rows, std::size_t height, bool clockwise, std::uint8_t* out);

template <std::size_t Bytes>
void turn_rows_in_steps_of(const std::uint8_t* in, std::size_t width, std::size_t first_row,
                           std::size_t rows, std::size_t height, bool clockwise,
                           std::uint8_t* out) {
  turn_rows_with<Bytes>(in, width, first_row, rows, height, clockwise, out);
}

// The whole frame a strip at a time.
void turn_quarter(const std::uint8_t* in, std::size_t width, std::size_t height, bool clockwise,
                  std::uint8_t* out) {
  for (std::size_t first = 0; first < height; first += kStripRows) {
    turn_rows(in + first * width * 4, width, first, std::min(kStripRows, height - first), height,
              clockwise, out);
  }
}

void turn_half(const std::uint8_t* in, std::size_t width, std::size_t height, std::uint8_t* out) {
  const std::size_t count = width * height;
  for (std::size_t i = 0; i < count; ++i) put_pixel(out, count - 1 - i, pixel_at(in, i));
}

// The conversion's rows go through a strip of kStripRows rows on their way to their turned
// places: the strip stays in the cache, and the unturned picture is never written out whole.
void convert_frame_turned(const YuvPicture& picture, std::uint32_t degrees,
                          std::vector<std::uint8_t>& strip, BgraFrame& out, RowConversion convert,
                          RowsTurn turn) {
  if (degrees != 90 && degrees != 180 && degrees != 270) {
    convert_frame(picture, out, convert);
    return;
  }
  const std::size_t width = picture.crop.width;
  const std::size_t height = picture.crop.height;
  if (!is_convertible(picture) || width > kMaxRotatedSide || height > kMaxRotatedSide) {
    out.width = 0;
    out.height = 0;
    out.pixels.clear();
    return;
  }
  const ChromaLayout layout = layout_of(picture);
  const bool quarter = degrees != 180;
  const std::size_t row_bytes = width * 4;
  const std::size_t strip_rows = quarter ? kStripRows : 1;
  // The strip first: when it cannot grow, `out` is left as it was.
  if (strip.size() < strip_rows * row_bytes) strip.resize(strip_rows * row_bytes);
  out.width = static_cast<std::uint32_t>(quarter ? height : width);
  out.height = static_cast<std::uint32_t>(quarter ? width : height);
  out.pixels.resize(width * height * 4);
  for (std::size_t first = 0; first < height; first += strip_rows) {
    const std::size_t rows = std::min(strip_rows, height - first);
    for (std::size_t r = 0; r < rows; ++r) {
      convert(picture, layout, picture.crop.y + first + r, strip.data() + r * row_bytes);
    }
    if (quarter) {
      turn(strip.data(), width, first, rows, height, degrees == 90, out.pixels.data());
    } else {
      turn_half(strip.data(), width, 1, out.pixels.data() + (height - 1 - first) * row_bytes);
    }
  }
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
  convert_frame(picture, out, convert_row);
}

void convert_yuv420_to_bgra_in_steps_of(std::size_t step_bytes, const YuvPicture& picture,
                                        BgraFrame& out) {
  convert_frame(picture, out,
                step_bytes == 32 ? convert_row_in_steps_of<32> : convert_row_in_steps_of<16>);
}

void convert_yuv420_to_bgra_turned(const YuvPicture& picture, std::uint32_t degrees,
                                   std::vector<std::uint8_t>& strip, BgraFrame& out) {
  convert_frame_turned(picture, degrees, strip, out, convert_row, turn_rows);
}

void convert_yuv420_to_bgra_turned_in_steps_of(std::size_t step_bytes, const YuvPicture& picture,
                                               std::uint32_t degrees,
                                               std::vector<std::uint8_t>& strip, BgraFrame& out) {
  if (step_bytes == 32) {
    convert_frame_turned(picture, degrees, strip, out, convert_row_in_steps_of<32>,
                         turn_rows_in_steps_of<32>);
  } else {
    convert_frame_turned(picture, degrees, strip, out, convert_row_in_steps_of<16>,
                         turn_rows_in_steps_of<16>);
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
      turn_quarter(in, width, height, true, to);
      return;
    case 180:
      turn_half(in, width, height, to);
      return;
    case 270:
      turn_quarter(in, width, height, false, to);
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
