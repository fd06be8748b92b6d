// The pictures the virtual camera's media source delivers: its two stream formats, the latest
// frame the bridge reader received, and each sample drawn from it (letterboxed RGB32, or NV12
// converted from that). The Windows media-source objects only hand these bytes over; reading the
// bridge is bridge_reader.h's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "runtime/clock.h"

namespace tessarix::media_source {

// Results as the media pipeline takes them: 0 is success, anything else one of its failure codes.
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057);
inline constexpr HResult kInsufficientBuffer = static_cast<HResult>(0x8007007A);

enum class SampleFormat { nv12, rgb32 };

struct StreamFormat {
  SampleFormat format = SampleFormat::nv12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_rate_numerator = 0;
  std::uint32_t frame_rate_denominator = 0;
  bool progressive = true;
  std::uint32_t pixel_aspect_numerator = 0;
  std::uint32_t pixel_aspect_denominator = 0;
  std::uint32_t average_bit_rate = 0;  // bits per second
  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

inline constexpr std::uint32_t kStreamWidth = 1280;
inline constexpr std::uint32_t kStreamHeight = 720;
inline constexpr std::uint32_t kStreamFrameRate = 30;
// One frame at 30 per second, in the pipeline's 100-ns units (rounded down).
inline constexpr std::int64_t kSampleDuration = 333'333;

// Offered in this order: NV12 first, since that is what most camera applications ask for and
// what hardware encoders take without a conversion of their own.
inline constexpr std::array<StreamFormat, 2> kStreamFormats{{
    {SampleFormat::nv12, kStreamWidth, kStreamHeight, kStreamFrameRate, 1, true, 1, 1, 331'776'000},
    {SampleFormat::rgb32, kStreamWidth, kStreamHeight, kStreamFrameRate, 1, true, 1, 1,
     884'736'000},
}};
static_assert(kStreamFormats[0].average_bit_rate ==
              kStreamWidth * kStreamHeight * 12 * kStreamFrameRate);
static_assert(kStreamFormats[1].average_bit_rate ==
              kStreamWidth * kStreamHeight * 32 * kStreamFrameRate);

// The bytes one sample of `format` takes at width x height (rows without padding).
std::size_t sample_size(SampleFormat format, std::uint32_t width, std::uint32_t height);

// What the letterbox bars (and a whole picture without a live frame) are painted with, as the
// little-endian 32-bit pixel: bytes 09 09 09 FF, a near-black that shows the camera is alive.
inline constexpr std::uint32_t kBarColour = 0xFF090909;
// Every source pixel is ANDed with the colour mask before its alpha is forced to 255.
inline constexpr std::uint32_t kFullColourMask = 0x00FFFFFF;
// A frame is drawn only while it arrived less than this long ago: a phone that stopped sending
// must not leave the applications showing its last picture frozen.
inline constexpr std::int64_t kFrameFreshnessNs = 2'000'000'000;

// One picture from the bridge, as received: BGRA, top-down rows of width * 4 bytes.
struct ReceivedFrame {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // When it arrived, in steady-clock nanoseconds; 0 while none has.
  std::int64_t arrived_ns = 0;
};

// Whether a frame that arrived at `arrived_ns` (0: none) is still drawn at `now_ns`.
bool is_frame_fresh(std::int64_t arrived_ns, std::int64_t now_ns);

// A clock's steady reading in nanoseconds, the unit of ReceivedFrame::arrived_ns.
std::int64_t steady_nanoseconds(const runtime::Clock& clock);

// The newest frame, shared by the bridge reader (which replaces it) and the stream (which draws
// it). Any thread; the lock is held only to move or copy the frame, never while drawing.
class LatestFrame {
 public:
  void replace(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
               std::int64_t arrived_ns);
  // A copy of the whole frame (pixels empty while none has arrived).
  ReceivedFrame copy() const;
  // A copy when the frame is fresh at `now_ns`, else one without pixels, so that a stale frame's
  // pixels are not copied only to be ignored.
  ReceivedFrame copy_if_fresh(std::int64_t now_ns) const;

 private:
  mutable std::mutex mutex_;
  ReceivedFrame frame_;
};

// Where the frame lies in the picture.
struct LetterboxArea {
  double scale = 0;
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const LetterboxArea&, const LetterboxArea&) = default;
};

// A frame of frame_width x frame_height (sides positive) fitted into a picture of width x height
// (sides positive): scaled by the smaller of the two side ratios, each drawn side rounded down to
// at least 1, centred with the offsets rounded down.
LetterboxArea letterbox(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t width,
                        std::uint32_t height);

// Paints the picture of width x height into `output`, rows `stride` bytes apart (its sign, which
// says bottom-up for the pipeline, is ignored: |stride| is the distance). The whole picture gets
// kBarColour, then a fresh frame is drawn letterboxed over it, nearest neighbour, each pixel
// ANDed with `colour_mask` and given alpha 255. kInsufficientBuffer when `output` holds less than
// |stride| * height bytes, kInvalidArgument when |stride| is less than a row of pixels.
HResult draw_rgb32_frame(std::span<std::uint8_t> output, std::int64_t stride, std::uint32_t width,
                         std::uint32_t height, const ReceivedFrame& frame, std::int64_t now_ns,
                         std::uint32_t colour_mask = kFullColourMask);

// Converts a width x height BGRA picture (rows without padding) into NV12: the luma plane, then
// one interleaved U, V pair per 2x2 block, taken from the first pixel of the block's lower row.
// kInsufficientBuffer when `rgb` holds less than width * height * 4 bytes or `nv12` less than
// width * height * 3 / 2; kInvalidArgument for an odd side, which NV12 cannot carry.
HResult rgb32_to_nv12(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> nv12,
                      std::uint32_t width, std::uint32_t height);

// The time of a sample, in the pipeline's 100-ns units (Media Foundation's system time on
// Windows).
using SampleClock = std::function<std::int64_t()>;

struct SampleTiming {
  std::int64_t time = 0;
  std::int64_t duration = 0;
  friend bool operator==(const SampleTiming&, const SampleTiming&) = default;
};

// One stream's pictures: the latest frame drawn at the stream's size on each request. Any
// thread; the colour mask may change between two samples.
class FrameGenerator {
 public:
  // `clock` must be the one the bridge reader stamps arrivals with. Without a sample clock the
  // samples are timed with `clock`'s steady reading.
  FrameGenerator(std::shared_ptr<LatestFrame> latest, std::shared_ptr<runtime::Clock> clock,
                 SampleClock sample_clock = {}, std::uint32_t width = kStreamWidth,
                 std::uint32_t height = kStreamHeight);

  // The stream's picture, as draw_rgb32_frame paints it.
  HResult draw_rgb32_frame(std::span<std::uint8_t> output, std::int64_t stride) const;

  // One sample of `format` into `output`. RGB32 is painted there directly (rows `stride` apart);
  // NV12 is painted into a picture of its own (kOutOfMemory when there is no room for it) and
  // converted into `output` without padding, so `stride` is not used for it.
  HResult create_frame(std::span<std::uint8_t> output, std::int64_t stride,
                       SampleFormat format) const;

  // The time and duration of the sample being delivered now.
  SampleTiming sample_timing() const;

  void set_colour_mask(std::uint32_t mask);
  std::uint32_t colour_mask() const;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::shared_ptr<LatestFrame> latest_;
  std::shared_ptr<runtime::Clock> clock_;
  SampleClock sample_clock_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::atomic<std::uint32_t> colour_mask_{kFullColourMask};
};

}  // namespace tessarix::media_source
