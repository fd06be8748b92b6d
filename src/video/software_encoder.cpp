// The software H.264 encoder over OpenH264's C++ interface: the colour conversion, the encoder's
// parameters, configuring and re-configuring it per frame size, and collecting the units. This is
// the only file that sees OpenH264's headers; the library's inner working is its own.
#include "video/software_encoder.h"

#include <fmt/format.h>
#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "runtime/fatal.h"
#include "runtime/pixel_vectors.h"

namespace tessarix::video {
namespace {

bool fits_size_limit(FrameSize size) {
  const std::uint32_t longer = std::max(size.width, size.height);
  const std::uint32_t shorter = std::min(size.width, size.height);
  return longer <= kMaxLongerSide && shorter <= kMaxShorterSide;
}

bool is_well_formed(const I420Frame& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  if (frame.width % 2 != 0 || frame.height % 2 != 0) return false;
  const std::size_t luma_bytes = std::size_t{frame.width} * frame.height;
  const std::size_t chroma_bytes = luma_bytes / 4;
  return frame.y.size() == luma_bytes && frame.u.size() == chroma_bytes &&
         frame.v.size() == chroma_bytes;
}

bool is_keyframe(int frame_type) {
  return frame_type == kFrameTypeIdr || frame_type == kFrameTypeIntra;
}

std::string call_failed(std::string_view call, int code) {
  return fmt::format("OpenH264 {} failed with code {}", call, code);
}

int set_quiet(ISVCEncoder& encoder) {
  int trace_level = WELS_LOG_QUIET;
  return encoder.SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
}

void fill_parameters(SEncParamExt& params, FrameSize size, std::uint32_t bitrate,
                     float max_frame_rate) {
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  const int bits_per_second = static_cast<int>(std::min<std::uint32_t>(bitrate, INT_MAX));

  params.iUsageType = CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = width;
  params.iPicHeight = height;
  params.iTargetBitrate = bits_per_second;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = max_frame_rate;
  params.iTemporalLayerNum = 1;
  params.iSpatialLayerNum = 1;

  // Profile and level stay at the library's defaults.
  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = max_frame_rate;
  layer.iSpatialBitrate = bits_per_second;
  layer.iMaxSpatialBitrate = bits_per_second;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;

  // The VUI describes what bgra_to_i420 writes: BT.601 coefficients in limited range. Claiming
  // full range BT.709 with the sRGB transfer here (as this encoder once did) makes every
  // conforming decoder stretch 16..235 to 0..255 and use the wrong matrix, so the device showed
  // washed-out, shifted colours (pure red came out as roughly 255, 36, 10). uiVideoFormat stays at
  // the library's default.
  layer.bVideoSignalTypePresent = true;
  layer.bFullRange = false;
  layer.bColorDescriptionPresent = true;
  layer.uiColorPrimaries = CP_SMPTE170M;
  layer.uiTransferCharacteristics = TRC_SMPTE170M;
  layer.uiColorMatrix = CM_SMPTE170M;

  params.iComplexityMode = LOW_COMPLEXITY;
  // No periodic IDR frames: the streamer forces intra frames at its own keyframe interval.
  params.uiIntraPeriod = 0;
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  params.bEnableFrameSkip = false;
  params.iMaxQp = 51;
  params.iMinQp = 0;
  params.bEnableLongTermReference = false;
  params.iLtrMarkPeriod = 30;
  // With a single slice the library gains little from its threads; the setting is kept so that
  // the encoder behaves the same wherever it runs.
  params.iMultipleThreadIdc = 4;
  params.iLoopFilterDisableIdc = 0;
  params.bEnableDenoise = false;
  params.bEnableBackgroundDetection = false;
  params.bEnableAdaptiveQuant = false;
  params.bEnableSceneChangeDetect = false;
}

// ---- colour conversion
//
// A frame is converted two rows at a time: each 2 × 2 block gives four luma values and one chroma
// pair. The formulas are applied block by block at the end of a row and wherever the vector steps
// below do not fit; the steps give the same values for every input (the tests compare the two on
// every block of random pictures and on every mix of the range's ends).

std::uint8_t luma(const std::uint8_t* bgra) {
  const int b = bgra[0];
  const int g = bgra[1];
  const int r = bgra[2];
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
}

int average_of_four(int p1, int p2, int p3, int p4) {
  return (p1 + p2 + p3 + p4 + 2) >> 2;
}

// Columns [first, last) of two rows, `first` even.
void convert_blocks(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t first,
                    std::size_t last, std::uint8_t* y_top, std::uint8_t* y_bottom,
                    std::uint8_t* u_row, std::uint8_t* v_row) {
  for (std::size_t column = first; column < last; column += 2) {
    const std::uint8_t* p1 = top + column * 4;
    const std::uint8_t* p2 = p1 + 4;
    const std::uint8_t* p3 = bottom + column * 4;
    const std::uint8_t* p4 = p3 + 4;
    y_top[column] = luma(p1);
    y_top[column + 1] = luma(p2);
    y_bottom[column] = luma(p3);
    y_bottom[column + 1] = luma(p4);

    const int b = average_of_four(p1[0], p2[0], p3[0], p4[0]);
    const int g = average_of_four(p1[1], p2[1], p3[1], p4[1]);
    const int r = average_of_four(p1[2], p2[2], p3[2], p4[2]);
    // >> on a negative value rounds down, as the coefficients expect.
    u_row[column / 2] = static_cast<std::uint8_t>(((112 * b - 38 * r - 74 * g) >> 8) + 128);
    v_row[column / 2] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
  }
}

// The vector steps. Written as loops over bytes, the conversion stays scalar with g++: each channel
// is every fourth byte, and the vectoriser gives up on reads with such gaps. So the steps use the
// compiler's generic vectors (runtime/pixel_vectors.h) of `Bytes` bytes, the width of the target's
// registers. Every lane stays in 16 bits where it can, as the libraries that do this fast do:
// - luma: a pixel is two 16-bit lanes, blue | green << 8 and red | fourth << 8; the low bytes
//   times (25, 66) plus the high bytes times (129, 0) leave 25 B + 129 G and 66 R in the two
//   lanes, whose sum (at most 56100) is the pixel's 32-bit lane plus its upper half;
// - chroma: the two rows' low bytes added give (blue, red) sums and the high bytes (green,
//   fourth) sums per pixel; a 64-bit lane holds two pixels, so it plus itself shifted by 32 sums
//   the block's columns (at most 1020 each, no carry between the 16-bit parts); after rounding,
//   (B, R) times (112, -38) plus (G, fourth) times (-74, 0), summed the same way, is U's shifted
//   value (within -28560..28560, so int16 holds every partial sum), and likewise for V.
using namespace runtime::pixel_vectors;

// Two lane values alternating, the first in the even lanes.
template <class Lane, std::size_t Bytes>
constexpr Vector<Lane, Bytes> alternating(Lane even, Lane odd) {
  return lanes_from<Lane, Bytes>([=](std::size_t i) { return i % 2 == 0 ? even : odd; });
}

// Byte 1 of each 32-bit lane of `a`, `b`, `c` and `d`, in that order. Taking the even 16-bit
// lanes and then the odd bytes of those is what the targets' pack instructions do.
template <std::size_t Bytes>
[[gnu::always_inline]] inline U8s<Bytes> second_bytes(U32s<Bytes> a, U32s<Bytes> b, U32s<Bytes> c,
                                                      U32s<Bytes> d) {
  constexpr auto kEvenLanes = lanes_from<std::uint16_t, Bytes>([](std::size_t i) { return 2 * i; });
  constexpr auto kOddBytes =
      lanes_from<std::uint8_t, Bytes>([](std::size_t i) { return 2 * i + 1; });
  const U16s<Bytes> first = __builtin_shuffle(reinterpret_cast<U16s<Bytes>>(a),
                                              reinterpret_cast<U16s<Bytes>>(b), kEvenLanes);
  const U16s<Bytes> second = __builtin_shuffle(reinterpret_cast<U16s<Bytes>>(c),
                                               reinterpret_cast<U16s<Bytes>>(d), kEvenLanes);
  return __builtin_shuffle(reinterpret_cast<U8s<Bytes>>(first),
                           reinterpret_cast<U8s<Bytes>>(second), kOddBytes);
}

// (25 B + 129 G + 66 R) of a vector of pixels in the low 16 bits of each 32-bit lane, so Y - 16
// is its byte 1.
template <std::size_t Bytes>
[[gnu::always_inline]] inline U32s<Bytes> luma_sums(U16s<Bytes> pixels) {
  constexpr auto kLow = alternating<std::uint16_t, Bytes>(25, 66);
  constexpr auto kHigh = alternating<std::uint16_t, Bytes>(129, 0);
  const auto lanes = reinterpret_cast<U32s<Bytes>>((pixels & 0xff) * kLow + (pixels >> 8) * kHigh);
  return lanes + (lanes >> 16);
}

// AVX2's step, 32 columns of two rows, with its instructions that no generic vector operation
// reaches, and the same values:
// - luma: vpmaddubsw multiplies each pixel's bytes by (25, -127, 66, 0) and adds them in pairs,
//   which with 256 G added to the first pair leaves 25 B + 129 G and 66 R in the pixel's two
//   16-bit lanes (each partial sum fits, and each is taken modulo 65536, where the whole, at most
//   56100, is exact); vphaddw adds the two;
// - chroma: (blue, red) and (green, fourth) in the 16-bit halves of each pixel's 32-bit lane, the
//   two rows added, vphaddd adds a block's two columns (at most 1020 in each half), and after
//   rounding vpmaddwd gives 112 B - 38 R, -74 G and so on in 32 bits, exactly;
// the horizontal adds and the packs work in each 128-bit half on their own, so the values come
// out in an order that one permutation of 32-bit lanes and one of bytes put back.
__attribute__((target("avx2"), always_inline)) inline __m256i luma_pairs_avx2(__m256i pixels) {
  const __m256i weights = _mm256_set1_epi32(0x0042'81'19);  // bytes 25, -127, 66, 0
  const __m256i green_high = _mm256_set1_epi32(0xff00);
  return _mm256_add_epi16(_mm256_maddubs_epi16(pixels, weights),
                          _mm256_and_si256(pixels, green_high));
}

__attribute__((target("avx2"), always_inline)) inline void store_luma_avx2(
    __m256i p0, __m256i p1, __m256i p2, __m256i p3, std::uint8_t* out) {
  const __m256i first =
      _mm256_srli_epi16(_mm256_hadd_epi16(luma_pairs_avx2(p0), luma_pairs_avx2(p1)), 8);
  const __m256i second =
      _mm256_srli_epi16(_mm256_hadd_epi16(luma_pairs_avx2(p2), luma_pairs_avx2(p3)), 8);
  const __m256i packed = _mm256_packus_epi16(first, second);
  const __m256i in_order =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_add_epi8(in_order, _mm256_set1_epi8(16)));
}

// One chroma plane's shifted values of 8 blocks: `blue_red` and `green` their rounded averages,
// `weights` the plane's (blue, red) and (green, fourth) weights.
__attribute__((target("avx2"), always_inline)) inline __m256i chroma_avx2(__m256i blue_red,
                                                                       __m256i green,
                                                                       __m256i blue_red_weights,
                                                                       __m256i green_weights) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(blue_red, blue_red_weights),
                                            _mm256_madd_epi16(green, green_weights)),
                           8);
}

// The sums of two rows' pixels, column by column: (blue, red) with `shift` 0, (green, fourth)
// with 8, in the 16-bit halves of each pixel's lane.
__attribute__((target("avx2"), always_inline)) inline __m256i column_sums_avx2(__m256i top,
                                                                            __m256i bottom,
                                                                            int shift) {
  const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
  return _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi16(top, shift), low_bytes),
                          _mm256_and_si256(_mm256_srli_epi16(bottom, shift), low_bytes));
}

// The rounded averages of the blocks of two vectors of column sums, (sum + 2) >> 2 in each
// 16-bit half.
__attribute__((target("avx2"), always_inline)) inline __m256i block_averages_avx2(__m256i first,
                                                                               __m256i second) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi32(first, second), _mm256_set1_epi16(2)),
                           2);
}

__attribute__((target("avx2"), always_inline)) inline void convert_step_avx2(
    const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
    std::uint8_t* y_bottom, std::uint8_t* u_row, std::uint8_t* v_row) {
  const auto* top_vectors = reinterpret_cast<const __m256i*>(top);
  const auto* bottom_vectors = reinterpret_cast<const __m256i*>(bottom);
  const __m256i t0 = _mm256_loadu_si256(top_vectors);
  const __m256i t1 = _mm256_loadu_si256(top_vectors + 1);
  const __m256i t2 = _mm256_loadu_si256(top_vectors + 2);
  const __m256i t3 = _mm256_loadu_si256(top_vectors + 3);
  const __m256i b0 = _mm256_loadu_si256(bottom_vectors);
  const __m256i b1 = _mm256_loadu_si256(bottom_vectors + 1);
  const __m256i b2 = _mm256_loadu_si256(bottom_vectors + 2);
  const __m256i b3 = _mm256_loadu_si256(bottom_vectors + 3);
  store_luma_avx2(t0, t1, t2, t3, y_top);
  store_luma_avx2(b0, b1, b2, b3, y_bottom);

  // Blocks 0, 1, 4, 5 | 2, 3, 6, 7 of each sixteen, and 8, 9, 12, 13 | 10, 11, 14, 15.
  const __m256i blue_red0 =
      block_averages_avx2(column_sums_avx2(t0, b0, 0), column_sums_avx2(t1, b1, 0));
  const __m256i blue_red1 =
      block_averages_avx2(column_sums_avx2(t2, b2, 0), column_sums_avx2(t3, b3, 0));
  const __m256i green0 =
      block_averages_avx2(column_sums_avx2(t0, b0, 8), column_sums_avx2(t1, b1, 8));
  const __m256i green1 =
      block_averages_avx2(column_sums_avx2(t2, b2, 8), column_sums_avx2(t3, b3, 8));

  const __m256i u_blue_red = _mm256_set1_epi32(static_cast<int>(0xffda'0070));  // 112, -38
  const __m256i u_green = _mm256_set1_epi32(static_cast<int>(0x0000'ffb6));     // -74, 0
  const __m256i v_blue_red = _mm256_set1_epi32(static_cast<int>(0x0070'ffee));  // -18, 112
  const __m256i v_green = _mm256_set1_epi32(static_cast<int>(0x0000'ffa2));     // -94, 0
  const __m256i u = _mm256_packs_epi32(chroma_avx2(blue_red0, green0, u_blue_red, u_green),
                                       chroma_avx2(blue_red1, green1, u_blue_red, u_green));
  const __m256i v = _mm256_packs_epi32(chroma_avx2(blue_red0, green0, v_blue_red, v_green),
                                       chroma_avx2(blue_red1, green1, v_blue_red, v_green));
  const __m256i offset = _mm256_set1_epi16(128);
  // Per 16-byte half: U of blocks 0 1 4 5 8 9 12 13, then V of them | the same of 2 3 6 7 ...
  const __m256i packed =
      _mm256_packus_epi16(_mm256_add_epi16(u, offset), _mm256_add_epi16(v, offset));
  // U 0 1 4 5, U 2 3 6 7, U 8 9 12 13, U 10 11 14 15 | V likewise.
  const __m256i grouped =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m256i in_order = _mm256_shuffle_epi8(
      grouped, _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5,
                                2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u_row), _mm256_castsi256_si128(in_order));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v_row), _mm256_extracti128_si256(in_order, 1));
}

// The luma of four vectors of pixels.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void store_luma(U16s<Bytes> p0, U16s<Bytes> p1, U16s<Bytes> p2,
                                              U16s<Bytes> p3, std::uint8_t* out) {
  const U8s<Bytes> bytes = second_bytes<Bytes>(luma_sums<Bytes>(p0), luma_sums<Bytes>(p1),
                                               luma_sums<Bytes>(p2), luma_sums<Bytes>(p3)) +
                           16;
  std::memcpy(out, &bytes, sizeof bytes);
}

// The sums over each block of two vectors of pixels of each row: (blue, red) and (green, fourth)
// in the 16-bit halves of each 32-bit lane.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void block_sums(U16s<Bytes> top0, U16s<Bytes> top1,
                                              U16s<Bytes> bottom0, U16s<Bytes> bottom1,
                                              U16s<Bytes>& blue_red, U16s<Bytes>& green) {
  constexpr auto kEven = lanes_from<std::uint32_t, Bytes>([](std::size_t i) { return 2 * i; });
  const auto low0 = reinterpret_cast<U64s<Bytes>>((top0 & 0xff) + (bottom0 & 0xff));
  const auto low1 = reinterpret_cast<U64s<Bytes>>((top1 & 0xff) + (bottom1 & 0xff));
  const auto high0 = reinterpret_cast<U64s<Bytes>>((top0 >> 8) + (bottom0 >> 8));
  const auto high1 = reinterpret_cast<U64s<Bytes>>((top1 >> 8) + (bottom1 >> 8));
  blue_red = reinterpret_cast<U16s<Bytes>>(
      __builtin_shuffle(reinterpret_cast<U32s<Bytes>>(low0 + (low0 >> 32)),
                        reinterpret_cast<U32s<Bytes>>(low1 + (low1 >> 32)), kEven));
  green = reinterpret_cast<U16s<Bytes>>(
      __builtin_shuffle(reinterpret_cast<U32s<Bytes>>(high0 + (high0 >> 32)),
                        reinterpret_cast<U32s<Bytes>>(high1 + (high1 >> 32)), kEven));
}

// One chroma plane's value of a vector of blocks, from the rounded averages, in byte 1 of each
// 32-bit lane: the low 16 bits hold the weighted sum plus 32768, whose high byte is the sum >> 8
// (rounding down) plus 128.
template <std::size_t Bytes>
[[gnu::always_inline]] inline U32s<Bytes> chroma_sums(I16s<Bytes> blue_red, I16s<Bytes> green,
                                                      I16s<Bytes> blue_red_weights,
                                                      I16s<Bytes> green_weights) {
  const auto lanes =
      reinterpret_cast<U32s<Bytes>>(blue_red * blue_red_weights + green * green_weights);
  return lanes + (lanes >> 16) + 0x8000;
}

// `Bytes` columns of two rows: four vectors of pixels from each.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void convert_step(const std::uint8_t* top, const std::uint8_t* bottom,
                                                std::uint8_t* y_top, std::uint8_t* y_bottom,
                                                std::uint8_t* u_row, std::uint8_t* v_row) {
  constexpr auto kUBlueRed = alternating<std::int16_t, Bytes>(112, -38);
  constexpr auto kUGreen = alternating<std::int16_t, Bytes>(-74, 0);
  constexpr auto kVBlueRed = alternating<std::int16_t, Bytes>(-18, 112);
  constexpr auto kVGreen = alternating<std::int16_t, Bytes>(-94, 0);
  const auto t0 = load_bytes<U16s<Bytes>>(top);
  const auto t1 = load_bytes<U16s<Bytes>>(top + Bytes);
  const auto t2 = load_bytes<U16s<Bytes>>(top + 2 * Bytes);
  const auto t3 = load_bytes<U16s<Bytes>>(top + 3 * Bytes);
  const auto b0 = load_bytes<U16s<Bytes>>(bottom);
  const auto b1 = load_bytes<U16s<Bytes>>(bottom + Bytes);
  const auto b2 = load_bytes<U16s<Bytes>>(bottom + 2 * Bytes);
  const auto b3 = load_bytes<U16s<Bytes>>(bottom + 3 * Bytes);
  store_luma<Bytes>(t0, t1, t2, t3, y_top);
  store_luma<Bytes>(b0, b1, b2, b3, y_bottom);

  U16s<Bytes> blue_red0, green0, blue_red1, green1;
  block_sums<Bytes>(t0, t1, b0, b1, blue_red0, green0);
  block_sums<Bytes>(t2, t3, b2, b3, blue_red1, green1);
  const auto average = [](U16s<Bytes> sums) {
    return reinterpret_cast<I16s<Bytes>>((sums + 2) >> 2);
  };
  const I16s<Bytes> br0 = average(blue_red0);
  const I16s<Bytes> br1 = average(blue_red1);
  const I16s<Bytes> g0 = average(green0);
  const I16s<Bytes> g1 = average(green1);
  const U8s<Bytes> chroma = second_bytes<Bytes>(chroma_sums<Bytes>(br0, g0, kUBlueRed, kUGreen),
                                                chroma_sums<Bytes>(br1, g1, kUBlueRed, kUGreen),
                                                chroma_sums<Bytes>(br0, g0, kVBlueRed, kVGreen),
                                                chroma_sums<Bytes>(br1, g1, kVBlueRed, kVGreen));
  std::memcpy(u_row, &chroma, Bytes / 2);
  std::memcpy(v_row, reinterpret_cast<const std::uint8_t*>(&chroma) + Bytes / 2, Bytes / 2);
}

// Two rows of `width` pixels: whole steps of `Bytes` pixels, the rest block by block.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void convert_rows(const std::uint8_t* top, const std::uint8_t* bottom,
                                                std::size_t width, std::uint8_t* y_top,
                                                std::uint8_t* y_bottom, std::uint8_t* u_row,
                                                std::uint8_t* v_row) {
  std::size_t column = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; column + Bytes <= width; column += Bytes) {
      convert_step<Bytes>(top + column * 4, bottom + column * 4, y_top + column, y_bottom + column,
                          u_row + column / 2, v_row + column / 2);
    }
  }
  convert_blocks(top, bottom, column, width, y_top, y_bottom, u_row, v_row);
}

// Two rows of `width` pixels in AVX2's steps of 32, the rest block by block.
__attribute__((target("avx2"), always_inline)) inline void convert_rows_avx2(
    const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width, std::uint8_t* y_top,
    std::uint8_t* y_bottom, std::uint8_t* u_row, std::uint8_t* v_row) {
  std::size_t column = 0;
  for (; column + 32 <= width; column += 32) {
    convert_step_avx2(top + column * 4, bottom + column * 4, y_top + column, y_bottom + column,
                      u_row + column / 2, v_row + column / 2);
  }
  convert_blocks(top, bottom, column, width, y_top, y_bottom, u_row, v_row);
}

// Two rows into their planes, as convert_rows does.
using RowPairConversion = void (*)(const std::uint8_t* top, const std::uint8_t* bottom,
                                   std::size_t width, std::uint8_t* y_top, std::uint8_t* y_bottom,
                                   std::uint8_t* u_row, std::uint8_t* v_row);

void convert_row_pair_in_steps_of_16(const std::uint8_t* top, const std::uint8_t* bottom,
                                     std::size_t width, std::uint8_t* y_top,
                                     std::uint8_t* y_bottom, std::uint8_t* u_row,
                                     std::uint8_t* v_row) {
  convert_rows<16>(top, bottom, width, y_top, y_bottom, u_row, v_row);
}

__attribute__((target("avx2"))) void convert_row_pair_in_steps_of_32(
    const std::uint8_t* top, const std::uint8_t* bottom, std::size_t width, std::uint8_t* y_top,
    std::uint8_t* y_bottom, std::uint8_t* u_row, std::uint8_t* v_row) {
  convert_rows_avx2(top, bottom, width, y_top, y_bottom, u_row, v_row);
}

void convert_frame(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                   I420Frame& out, RowPairConversion convert) {
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
    runtime::stop_program(
        fmt::format("bgra_to_i420 needs even, non-zero sizes, was given {}x{}", width, height));
  }
  const std::size_t w = width;
  const std::size_t h = height;
  if (bgra.size() != w * h * 4) {
    runtime::stop_program(fmt::format("bgra_to_i420 was given {} bytes for a {}x{} frame",
                                      bgra.size(), width, height));
  }

  out.width = width;
  out.height = height;
  out.y.resize(w * h);
  out.u.resize(w / 2 * (h / 2));
  out.v.resize(w / 2 * (h / 2));
  for (std::size_t row = 0; row < h; row += 2) {
    const std::uint8_t* top = bgra.data() + row * w * 4;
    convert(top, top + w * 4, w, out.y.data() + row * w, out.y.data() + (row + 1) * w,
            out.u.data() + row / 2 * (w / 2), out.v.data() + row / 2 * (w / 2));
  }
}

}  // namespace

void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  I420Frame& out) {
  bgra_to_i420_in_steps_of(32, bgra, width, height, out);
}

void bgra_to_i420_in_steps_of(std::size_t step_bytes, std::span<const std::uint8_t> bgra,
                              std::uint32_t width, std::uint32_t height, I420Frame& out) {
  // The 32-byte steps use AVX2's instructions: without them, the 16-byte steps.
  const bool avx2 = step_bytes == 32 && __builtin_cpu_supports("avx2");
  convert_frame(bgra, width, height, out,
                avx2 ? convert_row_pair_in_steps_of_32 : convert_row_pair_in_steps_of_16);
}

class SoftwareEncoder::Library {
 public:
  explicit Library(ISVCEncoder* encoder) : encoder_(encoder) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    // Also right for an encoder that never reached InitializeExt: Uninitialize then does
    // nothing.
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }

  ISVCEncoder& encoder() { return *encoder_; }

  // InitializeExt succeeded and was not undone: later sizes go through SetOption.
  bool initialised = false;

 private:
  ISVCEncoder* encoder_;
};

std::expected<SoftwareEncoder, std::string> SoftwareEncoder::create(std::uint32_t bitrate,
                                                                    float max_frame_rate) {
  // Through the C++ interface every operation used here is part of the class, so a created
  // encoder offers them all.
  ISVCEncoder* encoder = nullptr;
  const int created = WelsCreateSVCEncoder(&encoder);
  if (created != 0 || encoder == nullptr) {
    if (encoder != nullptr) WelsDestroySVCEncoder(encoder);
    return std::unexpected(call_failed("WelsCreateSVCEncoder", created));
  }
  auto library = std::make_unique<Library>(encoder);
  // Quiet before InitializeExt too, which otherwise warns on standard error at every stream
  // start that bit rate control without frame skipping is inexact (frames are never skipped here
  // on purpose: the streamer's pacing drops frames instead).
  if (const int code = set_quiet(*encoder); code != 0) {
    return std::unexpected(call_failed("SetOption(ENCODER_OPTION_TRACE_LEVEL)", code));
  }
  return SoftwareEncoder(std::move(library), bitrate, max_frame_rate);
}

SoftwareEncoder::SoftwareEncoder(std::unique_ptr<Library> library, std::uint32_t bitrate,
                                 float max_frame_rate)
    : library_(std::move(library)), bitrate_(bitrate), max_frame_rate_(max_frame_rate) {}

SoftwareEncoder::SoftwareEncoder(SoftwareEncoder&&) noexcept = default;
SoftwareEncoder& SoftwareEncoder::operator=(SoftwareEncoder&&) noexcept = default;
SoftwareEncoder::~SoftwareEncoder() = default;

void SoftwareEncoder::force_intra_frame() {
  // Before the first configuration the library refuses this; the first frame after InitializeExt
  // is an IDR frame anyway.
  library_->encoder().ForceIntraFrame(true);
}

std::expected<void, std::string> SoftwareEncoder::configure(FrameSize size) {
  ISVCEncoder& encoder = library_->encoder();
  SEncParamExt params{};
  if (const int code = encoder.GetDefaultParams(&params); code != 0) {
    return std::unexpected(call_failed("GetDefaultParams", code));
  }
  fill_parameters(params, size, bitrate_, max_frame_rate_);

  if (library_->initialised) {
    // Until both calls succeed the encoder counts as configured for no size, so the next frame
    // tries again.
    initialised_size_.reset();
    if (const int code = encoder.SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &params);
        code != 0) {
      return std::unexpected(call_failed("SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT)", code));
    }
    if (const int code = encoder.ForceIntraFrame(true); code != 0) {
      return std::unexpected(call_failed("ForceIntraFrame", code));
    }
    initialised_size_ = size;
    return {};
  }

  if (const int code = encoder.InitializeExt(&params); code != 0) {
    return std::unexpected(call_failed("InitializeExt", code));
  }
  library_->initialised = true;
  // A failed option undoes the initialisation, so the next frame starts from InitializeExt again.
  if (const int code = set_quiet(encoder); code != 0) {
    encoder.Uninitialize();
    library_->initialised = false;
    return std::unexpected(call_failed("SetOption(ENCODER_OPTION_TRACE_LEVEL)", code));
  }
  int data_format = videoFormatI420;
  if (const int code = encoder.SetOption(ENCODER_OPTION_DATAFORMAT, &data_format); code != 0) {
    encoder.Uninitialize();
    library_->initialised = false;
    return std::unexpected(call_failed("SetOption(ENCODER_OPTION_DATAFORMAT)", code));
  }
  initialised_size_ = size;
  return {};
}

std::expected<void, std::string> SoftwareEncoder::encode_frame(const I420Frame& frame,
                                                               EncodedUnit& out) {
  out.bytes.clear();
  out.frame_type = 0;
  out.keyframe = false;
  // The library reads the planes through raw pointers: a frame whose planes do not match its size
  // never reaches it.
  if (!is_well_formed(frame)) {
    return std::unexpected(fmt::format("I420 frame {}x{} has planes of {}, {} and {} bytes",
                                       frame.width, frame.height, frame.y.size(), frame.u.size(),
                                       frame.v.size()));
  }
  const FrameSize size{frame.width, frame.height};
  if (!fits_size_limit(size)) {
    return std::unexpected(fmt::format("frame {}x{} exceeds the encoder's limit of {}x{}",
                                       size.width, size.height, kMaxLongerSide, kMaxShorterSide));
  }
  if (initialised_size_ != size) {
    if (auto configured = configure(size); !configured) return configured;
  }

  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = static_cast<int>(frame.width);
  picture.iPicHeight = static_cast<int>(frame.height);
  picture.iStride[0] = static_cast<int>(frame.width);
  picture.iStride[1] = static_cast<int>(frame.width / 2);
  picture.iStride[2] = static_cast<int>(frame.width / 2);
  picture.iStride[3] = 0;
  // The library only reads the planes; its structure has no const pointers.
  picture.pData[0] = const_cast<unsigned char*>(frame.y.data());
  picture.pData[1] = const_cast<unsigned char*>(frame.u.data());
  picture.pData[2] = const_cast<unsigned char*>(frame.v.data());
  picture.pData[3] = nullptr;
  picture.uiTimeStamp = 0;

  SFrameBSInfo info{};
  if (const int code = library_->encoder().EncodeFrame(&picture, &info); code != 0) {
    return std::unexpected(call_failed("EncodeFrame", code));
  }

  // Each NAL unit already starts with its start code, and a layer's units lie one after another
  // in its buffer, so the access unit is every layer's buffer in order.
  for (int layer_index = 0; layer_index < info.iLayerNum; ++layer_index) {
    const SLayerBSInfo& layer = info.sLayerInfo[layer_index];
    std::size_t layer_bytes = 0;
    for (int nal = 0; nal < layer.iNalCount; ++nal) {
      layer_bytes += static_cast<std::size_t>(layer.pNalLengthInByte[nal]);
    }
    out.bytes.insert(out.bytes.end(), layer.pBsBuf, layer.pBsBuf + layer_bytes);
  }
  out.frame_type = static_cast<int>(info.eFrameType);
  out.keyframe = is_keyframe(out.frame_type);
  return {};
}

}  // namespace tessarix::video
