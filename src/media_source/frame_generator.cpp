// The media source's pictures: the latest frame's slot, the letterbox drawing, the NV12
// conversion and the samples' timing.
#include "media_source/frame_generator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

namespace tessarix::media_source {
namespace {

constexpr std::size_t kBgraPixelBytes = 4;

void put_pixel(std::uint8_t* at, std::uint32_t pixel) {
  at[0] = static_cast<std::uint8_t>(pixel);
  at[1] = static_cast<std::uint8_t>(pixel >> 8);
  at[2] = static_cast<std::uint8_t>(pixel >> 16);
  at[3] = static_cast<std::uint8_t>(pixel >> 24);
}

std::uint32_t get_pixel(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

bool has_whole_picture(const ReceivedFrame& frame) {
  return frame.width > 0 && frame.height > 0 &&
         frame.bgra.size() >= std::size_t{frame.width} * frame.height * kBgraPixelBytes;
}

// The studio-range BT.601 equations in 8-bit integer form; the shifts are arithmetic, so the
// negative sums round towards minus infinity as the equations expect.
std::uint8_t luma(int r, int g, int b) {
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
std::uint8_t chroma_u(int r, int g, int b) {
  return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
std::uint8_t chroma_v(int r, int g, int b) {
  return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

}  // namespace

std::size_t sample_size(SampleFormat format, std::uint32_t width, std::uint32_t height) {
  const std::size_t pixels = std::size_t{width} * height;
  switch (format) {
    case SampleFormat::nv12:
      return pixels * 3 / 2;
    case SampleFormat::rgb32:
      return pixels * kBgraPixelBytes;
  }
  return 0;
}

bool is_frame_fresh(std::int64_t arrived_ns, std::int64_t now_ns) {
  return arrived_ns != 0 && now_ns - arrived_ns < kFrameFreshnessNs;
}

std::int64_t steady_nanoseconds(const runtime::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.steady_now().time_since_epoch())
      .count();
}

void LatestFrame::replace(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                          std::int64_t arrived_ns) {
  // The previous pixels are freed after the lock is let go, not while the drawing side waits.
  std::vector<std::uint8_t> previous;
  const std::lock_guard lock(mutex_);
  previous = std::exchange(frame_.bgra, std::move(bgra));
  frame_.width = width;
  frame_.height = height;
  frame_.arrived_ns = arrived_ns;
}

ReceivedFrame LatestFrame::copy() const {
  const std::lock_guard lock(mutex_);
  return frame_;
}

ReceivedFrame LatestFrame::copy_if_fresh(std::int64_t now_ns) const {
  const std::lock_guard lock(mutex_);
  if (!is_frame_fresh(frame_.arrived_ns, now_ns)) {
    return ReceivedFrame{{}, frame_.width, frame_.height, frame_.arrived_ns};
  }
  return frame_;
}

LetterboxArea letterbox(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t width,
                        std::uint32_t height) {
  const double scale = std::min(static_cast<double>(width) / frame_width,
                                static_cast<double>(height) / frame_height);
  // The products can only round to the picture's side, never past it; the clamp keeps the
  // drawing inside the picture whatever the rounding did.
  const auto side = [scale](std::uint32_t frame_side, std::uint32_t picture_side) {
    const double drawn = std::floor(frame_side * scale);
    return std::clamp(static_cast<std::uint32_t>(std::max(drawn, 1.0)), 1U, picture_side);
  };
  LetterboxArea area;
  area.scale = scale;
  area.width = side(frame_width, width);
  area.height = side(frame_height, height);
  area.x0 = (width - area.width) / 2;
  area.y0 = (height - area.height) / 2;
  return area;
}

HResult draw_rgb32_frame(std::span<std::uint8_t> output, std::int64_t stride, std::uint32_t width,
                         std::uint32_t height, const ReceivedFrame& frame, std::int64_t now_ns,
                         std::uint32_t colour_mask) {
  // Negated in unsigned arithmetic, which is defined for the most negative stride too.
  const std::uint64_t pitch =
      stride < 0 ? 0 - static_cast<std::uint64_t>(stride) : static_cast<std::uint64_t>(stride);
  // Divided rather than multiplied, so that no stride can overflow the product.
  if (pitch != 0 && output.size() / pitch < height) return kInsufficientBuffer;
  if (pitch < std::uint64_t{width} * kBgraPixelBytes) return kInvalidArgument;
  if (width == 0 || height == 0) return kOk;

  const auto row = [&](std::uint32_t y) { return output.data() + pitch * y; };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = row(y);
    for (std::uint32_t x = 0; x < width; ++x) put_pixel(out + x * kBgraPixelBytes, kBarColour);
  }
  if (!is_frame_fresh(frame.arrived_ns, now_ns) || !has_whole_picture(frame)) return kOk;

  const LetterboxArea area = letterbox(frame.width, frame.height, width, height);
  const auto source_index = [&area](std::uint32_t drawn, std::uint32_t frame_side) {
    const auto index = static_cast<std::uint32_t>(std::floor(drawn / area.scale));
    return std::min(index, frame_side - 1);
  };
  // Every drawn row takes its columns from the same source columns.
  std::vector<std::uint32_t> columns(area.width);
  for (std::uint32_t x = 0; x < area.width; ++x) columns[x] = source_index(x, frame.width);

  const std::size_t source_pitch = std::size_t{frame.width} * kBgraPixelBytes;
  for (std::uint32_t y = 0; y < area.height; ++y) {
    const std::uint8_t* source = frame.bgra.data() + source_pitch * source_index(y, frame.height);
    std::uint8_t* out = row(area.y0 + y) + std::size_t{area.x0} * kBgraPixelBytes;
    for (std::uint32_t x = 0; x < area.width; ++x) {
      const std::uint32_t pixel = get_pixel(source + columns[x] * kBgraPixelBytes);
      put_pixel(out + x * kBgraPixelBytes, (pixel & colour_mask) | 0xFF000000U);
    }
  }
  return kOk;
}

HResult rgb32_to_nv12(std::span<const std::uint8_t> rgb, std::span<std::uint8_t> nv12,
                      std::uint32_t width, std::uint32_t height) {
  const std::size_t pixels = std::size_t{width} * height;
  if (rgb.size() < pixels * kBgraPixelBytes) return kInsufficientBuffer;
  if (nv12.size() < pixels * 3 / 2) return kInsufficientBuffer;
  if (width % 2 != 0 || height % 2 != 0) return kInvalidArgument;

  const std::size_t pitch = std::size_t{width} * kBgraPixelBytes;
  for (std::size_t k = 0; k < pixels; ++k) {
    const std::uint8_t* p = rgb.data() + k * kBgraPixelBytes;
    nv12[k] = luma(p[2], p[1], p[0]);
  }
  std::uint8_t* uv = nv12.data() + pixels;
  for (std::uint32_t y = 0; y < height; y += 2) {
    const std::uint8_t* lower = rgb.data() + pitch * (y + 1);
    for (std::uint32_t x = 0; x < width; x += 2) {
      const std::uint8_t* p = lower + std::size_t{x} * kBgraPixelBytes;
      *uv++ = chroma_u(p[2], p[1], p[0]);
      *uv++ = chroma_v(p[2], p[1], p[0]);
    }
  }
  return kOk;
}

FrameGenerator::FrameGenerator(std::shared_ptr<LatestFrame> latest,
                               std::shared_ptr<runtime::Clock> clock, SampleClock sample_clock,
                               std::uint32_t width, std::uint32_t height)
    : latest_(std::move(latest)),
      clock_(std::move(clock)),
      sample_clock_(std::move(sample_clock)),
      width_(width),
      height_(height) {
  if (!sample_clock_) {
    sample_clock_ = [clock = clock_] { return steady_nanoseconds(*clock) / 100; };
  }
}

HResult FrameGenerator::draw_rgb32_frame(std::span<std::uint8_t> output,
                                         std::int64_t stride) const {
  const std::int64_t now = steady_nanoseconds(*clock_);
  const ReceivedFrame frame = latest_->copy_if_fresh(now);
  return media_source::draw_rgb32_frame(output, stride, width_, height_, frame, now, colour_mask());
}

HResult FrameGenerator::create_frame(std::span<std::uint8_t> output, std::int64_t stride,
                                     SampleFormat format) const {
  switch (format) {
    case SampleFormat::rgb32:
      return draw_rgb32_frame(output, stride);
    case SampleFormat::nv12: {
      const std::size_t size = sample_size(SampleFormat::rgb32, width_, height_);
      const std::unique_ptr<std::uint8_t[]> picture(new (std::nothrow) std::uint8_t[size]);
      if (!picture) return kOutOfMemory;
      const std::span<std::uint8_t> rgb(picture.get(), size);
      const HResult drawn = draw_rgb32_frame(rgb, std::int64_t{width_} * 4);
      if (drawn != kOk) return drawn;
      return rgb32_to_nv12(rgb, output, width_, height_);
    }
  }
  return kInvalidArgument;
}

SampleTiming FrameGenerator::sample_timing() const {
  return SampleTiming{sample_clock_(), kSampleDuration};
}

void FrameGenerator::set_colour_mask(std::uint32_t mask) {
  colour_mask_.store(mask, std::memory_order_relaxed);
}

std::uint32_t FrameGenerator::colour_mask() const {
  return colour_mask_.load(std::memory_order_relaxed);
}

}  // namespace tessarix::media_source
