// One stream's capture: the monitor's rectangle refreshed at most twice a second, the fit into
// the frame, the bars cleared, the monitor copied 1:1 or through an area-averaging scaler whose
// tables are made once per pair of sizes, and the cursor blended on top.
#include "video/screen_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/log.h"
#include "runtime/pixel_vectors.h"
#include "second_screen/virtual_display.h"

namespace tessarix::video {
namespace {

std::int32_t saturated(double value) {
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  if (!(value >= lowest)) return std::numeric_limits<std::int32_t>::min();
  if (value >= highest) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// std::round rounds halves away from zero.
std::int32_t rounded(double value) {
  return saturated(std::round(value));
}

std::uint32_t rounded_size(double value) {
  const double size = std::round(value);
  if (!(size >= 0)) return 0;
  if (size >= std::numeric_limits<std::uint32_t>::max()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(size);
}

bool is_capture_side(std::int64_t side) {
  return side > 0 && side <= kMaxCaptureSide;
}

bool is_drawable(const platform::CursorImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.argb.size() >= std::size_t{image.width} * image.height;
}

}  // namespace

DrawnArea fit_monitor(std::int32_t monitor_width, std::int32_t monitor_height,
                      std::uint32_t stream_width, std::uint32_t stream_height) {
  const double aspect = static_cast<double>(monitor_width) / monitor_height;
  const auto w = static_cast<double>(stream_width);
  const auto h = static_cast<double>(stream_height);
  DrawnArea area;
  if (aspect > w / h) {
    area.width = stream_width;
    area.height = std::max<std::uint32_t>(rounded_size(w / aspect), 1);
  } else {
    area.height = stream_height;
    area.width = std::max<std::uint32_t>(rounded_size(h * aspect), 1);
  }
  // Never past the frame, whatever the floating point made of a ratio that nearly matches.
  area.width = std::min(area.width, stream_width);
  area.height = std::min(area.height, stream_height);
  area.x0 = (stream_width - area.width) / 2;
  area.y0 = (stream_height - area.height) / 2;
  return area;
}

bool is_cursor_on_monitor(const platform::CursorState& cursor, const platform::Monitor& monitor) {
  if (!cursor.visible) return false;
  const std::int64_t dx = std::int64_t{cursor.x} - monitor.x;
  const std::int64_t dy = std::int64_t{cursor.y} - monitor.y;
  return dx >= 0 && dy >= 0 && dx < monitor.width && dy < monitor.height;
}

std::optional<CursorPlacement> place_cursor(const platform::CursorState& cursor,
                                            const platform::Monitor& monitor, const DrawnArea& area,
                                            const platform::CursorImage& image) {
  if (!is_cursor_on_monitor(cursor, monitor)) return std::nullopt;
  const double dx = static_cast<double>(std::int64_t{cursor.x} - monitor.x);
  const double dy = static_cast<double>(std::int64_t{cursor.y} - monitor.y);
  const double sx = static_cast<double>(area.width) / monitor.width;
  const double sy = static_cast<double>(area.height) / monitor.height;
  CursorPlacement placement;
  placement.x = saturated(static_cast<double>(area.x0) + rounded(dx * sx));
  placement.y = saturated(static_cast<double>(area.y0) + rounded(dy * sy));
  placement.left = saturated(static_cast<double>(placement.x) - rounded(image.hotspot_x * sx));
  placement.top = saturated(static_cast<double>(placement.y) - rounded(image.hotspot_y * sy));
  // A size that rounds below 2 is drawn 1 pixel wide, as a tiny cursor still shows.
  const auto at_least_one = [](std::uint32_t size) { return size < 2 ? 1u : size; };
  placement.width = at_least_one(rounded_size(image.width * sx));
  placement.height = at_least_one(rounded_size(image.height * sy));
  return placement;
}

// ---- set-up ----

std::expected<ScreenCapture, std::string> new_screen_capture(
    std::shared_ptr<platform::ScreenGrabber> grabber, std::shared_ptr<platform::Displays> displays,
    std::shared_ptr<const runtime::Clock> clock, const platform::Monitor& monitor,
    std::uint32_t monitor_id, std::uint32_t width, std::uint32_t height) {
  if (!is_capture_side(monitor.width) || !is_capture_side(monitor.height) ||
      !is_capture_side(width) || !is_capture_side(height)) {
    return std::unexpected(std::string(kInvalidCaptureDimensions));
  }
  ScreenCapture capture;
  capture.grabber_ = std::move(grabber);
  capture.displays_ = std::move(displays);
  capture.clock_ = std::move(clock);
  capture.monitor_id_ = monitor_id;
  capture.width_ = width;
  capture.height_ = height;
  capture.monitor_ = monitor;
  capture.last_refresh_ = capture.clock_->steady_now();
  capture.frame_.assign(std::size_t{width} * height * 4, 0);
  return capture;
}

// ---- one frame ----

std::expected<std::span<const std::uint8_t>, std::string> ScreenCapture::capture_frame() {
  refresh_monitor();
  const DrawnArea area = fit_monitor(monitor_.width, monitor_.height, width_, height_);
  if (area.width != width_ || area.height != height_) clear_bars(area);
  if (auto copied = copy_monitor(area); !copied) {
    return std::unexpected(std::string(kScreenCaptureFailed) + copied.error());
  }
  compose_cursor(area);
  return std::span<const std::uint8_t>(frame_);
}

void ScreenCapture::refresh_monitor() {
  const auto now = clock_->steady_now();
  if (now - last_refresh_ < kMonitorRefreshInterval) return;
  last_refresh_ = now;
  // A monitor that is gone keeps its last rectangle.
  auto found = second_screen::list_windows_displays(*displays_, monitor_id_);
  if (!found || !is_capture_side(found->width) || !is_capture_side(found->height)) return;
  monitor_ = std::move(*found);
}

// The same frame as clearing all of it first: the drawn area is written whole afterwards.
void ScreenCapture::clear_bars(const DrawnArea& area) {
  const std::size_t row_bytes = std::size_t{width_} * 4;
  std::uint8_t* frame = frame_.data();
  std::memset(frame, 0, row_bytes * area.y0);
  const std::uint32_t below = area.y0 + area.height;
  std::memset(frame + row_bytes * below, 0, row_bytes * (height_ - below));
  const std::size_t left_bytes = std::size_t{area.x0} * 4;
  const std::size_t right_start = (std::size_t{area.x0} + area.width) * 4;
  for (std::uint32_t y = area.y0; y < below; ++y) {
    std::uint8_t* row = frame + row_bytes * y;
    std::memset(row, 0, left_bytes);
    std::memset(row + right_start, 0, row_bytes - right_start);
  }
}

std::expected<void, std::string> ScreenCapture::copy_monitor(const DrawnArea& area) {
  const auto monitor_width = static_cast<std::uint32_t>(monitor_.width);
  const auto monitor_height = static_cast<std::uint32_t>(monitor_.height);
  const bool one_to_one = width_ - area.width <= 1 && height_ - area.height <= 1 &&
                          area.width == monitor_width && area.height == monitor_height;
  const platform::ScreenRegion region{monitor_.x, monitor_.y, monitor_width, monitor_height};
  if (one_to_one && area.width == width_) {
    // Rows of the monitor are rows of the frame: read straight into it.
    return grabber_->grab(region, frame_);
  }
  // Made when first needed (a monitor shown 1:1 never needs it), again only when it grows.
  const std::size_t monitor_bytes = std::size_t{monitor_width} * monitor_height * 4;
  if (grab_.size() < monitor_bytes) grab_.resize(monitor_bytes);
  auto grabbed = grabber_->grab(region, grab_);
  if (!grabbed) return grabbed;
  if (one_to_one) {
    // A monitor side one pixel short of the frame's: the picture at the top-left corner, the
    // pixel-wide bar beside it already black.
    const std::size_t row_bytes = std::size_t{monitor_width} * 4;
    for (std::uint32_t y = 0; y < monitor_height; ++y) {
      std::memcpy(frame_.data() + std::size_t{width_} * 4 * y, grab_.data() + row_bytes * y,
                  row_bytes);
    }
    return {};
  }
  scale_into_frame(area);
  return {};
}

// ---- the area-averaging scaler ----
//
// Separable, along the rows first: each monitor row the frame needs is scaled once into a row of
// the drawn width that keeps 8 bits below each byte (weights in 256ths, so that a weighted sum of
// bytes is exact and fits 16 bits), four frame pixels at a time, a channel per 16-bit lane of a
// vector, with each tap's weight spread over its pixel's four lanes by a table made with the
// scaler; then down the columns, weights in 16384ths, in plain loops over rows padded to whole
// blocks of 16 values, which the compiler turns into vector code (16-bit multiplies). Both passes
// come in one version per instruction set, cloned from one body and chosen when the program loads
// (g++'s target_clones): the same code, with AVX2's 32-byte registers where the processor has them.

namespace {

constexpr std::uint32_t kColumnWeightBits = 8;
constexpr std::uint32_t kColumnWeightOne = 1u << kColumnWeightBits;
constexpr std::uint32_t kRowWeightBits = 14;
constexpr std::uint32_t kRowWeightOne = 1u << kRowWeightBits;
// A weighted sum of the scaled rows (at most 65280 * 16384) fits 32 bits; this shift brings it
// back to a byte.
constexpr std::uint32_t kOutputShift = kRowWeightBits + kColumnWeightBits;
constexpr std::uint32_t kOutputHalf = std::uint32_t{1} << (kOutputShift - 1);
// Every frame row blends two scaled rows at least (one of them weighing nothing where a frame row
// covers a single monitor row): the blend of two rows is the common one, made fast.
constexpr std::uint32_t kLeastRowTaps = 2;
// Rows between the passes are padded to whole blocks.
constexpr std::size_t kBlock = 16;

// The weights of the scaler along one axis: every destination pixel takes the same number of
// taps (its own, padded with zero weights), so that the loops over them have a fixed length.
struct AxisTaps {
  std::uint32_t taps = 1;
  std::vector<std::uint32_t> first;    // the first source pixel of each destination pixel
  std::vector<std::uint16_t> weights;  // `taps` per destination pixel, summing to `one`
};

// Destination pixel d covers source positions [d * source, (d + 1) * source) in units of
// 1 / destination source pixels; each source pixel it touches weighs by the overlap.
AxisTaps make_taps(std::uint32_t source, std::uint32_t destination, std::uint32_t one,
                   std::uint32_t least_taps) {
  std::vector<std::uint32_t> first(destination);
  std::vector<std::uint32_t> offset(std::size_t{destination} + 1);
  std::vector<std::uint16_t> weights;
  const std::uint64_t unit = destination;
  std::uint32_t taps = std::min(least_taps, source);
  for (std::uint32_t d = 0; d < destination; ++d) {
    const std::uint64_t start = std::uint64_t{d} * source;
    const std::uint64_t end = start + source;
    const std::uint64_t first_source = start / unit;
    const std::uint64_t last_source = std::min<std::uint64_t>((end + unit - 1) / unit, source);
    first[d] = static_cast<std::uint32_t>(first_source);
    offset[d] = static_cast<std::uint32_t>(weights.size());
    std::uint32_t total = 0;
    std::size_t heaviest = weights.size();
    for (std::uint64_t s = first_source; s < last_source; ++s) {
      const std::uint64_t overlap = std::min(end, (s + 1) * unit) - std::max(start, s * unit);
      const auto weight = static_cast<std::uint32_t>((overlap * one + source / 2) / source);
      if (weights.size() == offset[d] || weight > weights[heaviest]) heaviest = weights.size();
      weights.push_back(static_cast<std::uint16_t>(weight));
      total += weight;
    }
    // The rounding's remainder goes to the heaviest tap: a flat colour stays exactly that colour.
    weights[heaviest] = static_cast<std::uint16_t>(weights[heaviest] + one - total);
    taps = std::max(taps, static_cast<std::uint32_t>(weights.size() - offset[d]));
  }
  offset[destination] = static_cast<std::uint32_t>(weights.size());

  AxisTaps uniform{taps, std::vector<std::uint32_t>(destination),
                   std::vector<std::uint16_t>(std::size_t{destination} * taps, 0)};
  for (std::uint32_t d = 0; d < destination; ++d) {
    const std::uint32_t count = offset[d + 1] - offset[d];
    // Near the far edge the taps start earlier, their weights moved to the end, so that no
    // tap reads past the source.
    const std::uint32_t start = std::min(first[d], source - taps);
    uniform.first[d] = start;
    std::copy_n(weights.begin() + offset[d], count,
                uniform.weights.begin() + std::size_t{d} * taps + (first[d] - start));
  }
  return uniform;
}

using runtime::pixel_vectors::load_bytes;
// Four pixels: as bytes, and a channel per 16-bit lane.
using PixelBytes = runtime::pixel_vectors::U8s<16>;
using PixelWords = runtime::pixel_vectors::U16s<32>;
using FourPixels = runtime::pixel_vectors::U32s<16>;
constexpr std::size_t kGroupPixels = 4;
constexpr std::size_t kGroupLanes = kGroupPixels * 4;
// A group of the row pass fills one block of the row between the passes.
static_assert(kGroupLanes == kBlock);

// The column taps as the row pass reads them, a group of four frame pixels at a time: each tap's
// first monitor pixel and its weight in all four lanes of its frame pixel. The pixels past the
// drawn width that fill the last group read the last pixel with no weight.
struct ColumnLanes {
  std::uint32_t taps = 1;
  std::vector<std::uint32_t> first;  // per frame pixel, groups filled
  std::vector<std::uint16_t> lanes;  // per group, per tap: kGroupLanes weights
};

ColumnLanes column_lanes(const AxisTaps& columns, std::uint32_t width) {
  const std::size_t groups = (std::size_t{width} + kGroupPixels - 1) / kGroupPixels;
  ColumnLanes made{columns.taps, std::vector<std::uint32_t>(groups * kGroupPixels),
                   std::vector<std::uint16_t>(groups * columns.taps * kGroupLanes, 0)};
  for (std::size_t x = 0; x < groups * kGroupPixels; ++x) {
    const bool drawn = x < width;
    made.first[x] = columns.first[drawn ? x : width - 1];
    if (!drawn) continue;
    const std::size_t group = x / kGroupPixels;
    for (std::uint32_t tap = 0; tap < columns.taps; ++tap) {
      std::uint16_t* lanes =
          made.lanes.data() + (group * columns.taps + tap) * kGroupLanes + (x % kGroupPixels) * 4;
      std::fill_n(lanes, 4, columns.weights[x * columns.taps + tap]);
    }
  }
  return made;
}

// Along one monitor row: each group of frame pixels the weighted sum of `Taps` monitor pixels
// per frame pixel (`Taps` 0: as many as the table says), into `row`, whole groups.
template <std::uint32_t Taps>
[[gnu::always_inline]] inline void scale_row_with(const std::uint8_t* source,
                                                  const ColumnLanes& columns, std::size_t groups,
                                                  std::uint16_t* row) {
  const std::uint32_t count = Taps == 0 ? columns.taps : Taps;
  const std::uint32_t* first = columns.first.data();
  const std::uint16_t* lanes = columns.lanes.data();
  for (std::size_t group = 0; group < groups; ++group, first += kGroupPixels) {
    PixelWords sum{};
    for (std::uint32_t tap = 0; tap < count; ++tap, lanes += kGroupLanes) {
      const FourPixels pixels{
          load_bytes<std::uint32_t>(source + (std::size_t{first[0]} + tap) * 4),
          load_bytes<std::uint32_t>(source + (std::size_t{first[1]} + tap) * 4),
          load_bytes<std::uint32_t>(source + (std::size_t{first[2]} + tap) * 4),
          load_bytes<std::uint32_t>(source + (std::size_t{first[3]} + tap) * 4)};
      const PixelWords words =
          __builtin_convertvector(reinterpret_cast<PixelBytes>(pixels), PixelWords);
      sum += words * load_bytes<PixelWords>(reinterpret_cast<const std::uint8_t*>(lanes));
    }
    std::memcpy(row + group * kGroupLanes, &sum, sizeof sum);
  }
}

[[gnu::always_inline]] inline void scale_row_any(const std::uint8_t* source,
                                                 const ColumnLanes& columns, std::size_t groups,
                                                 std::uint16_t* row) {
  switch (columns.taps) {
    case 1:
      return scale_row_with<1>(source, columns, groups, row);
    case 2:
      return scale_row_with<2>(source, columns, groups, row);
    case 3:
      return scale_row_with<3>(source, columns, groups, row);
    default:
      return scale_row_with<0>(source, columns, groups, row);
  }
}

__attribute__((target_clones("avx2", "default"))) void scale_row(const std::uint8_t* source,
                                                                 const ColumnLanes& columns,
                                                                 std::size_t groups,
                                                                 std::uint16_t* row) {
  scale_row_any(source, columns, groups, row);
}

// `blocks` blocks of one frame row from two scaled rows, weighted.
[[gnu::always_inline]] inline void blend_two_rows(const std::uint16_t* __restrict first,
                                                  const std::uint16_t* __restrict second,
                                                  std::uint16_t w0, std::uint16_t w1,
                                                  std::size_t blocks,
                                                  std::uint8_t* __restrict blended) {
  const std::size_t values = blocks * kBlock;
  for (std::size_t i = 0; i < values; ++i) {
    blended[i] = static_cast<std::uint8_t>(
        (kOutputHalf + std::uint32_t{first[i]} * w0 + std::uint32_t{second[i]} * w1) >>
        kOutputShift);
  }
}

// Adds one scaled row, weighted, to the sums of a frame row.
[[gnu::always_inline]] inline void add_row(const std::uint16_t* __restrict row,
                                           std::uint16_t weight, std::size_t blocks,
                                           std::uint32_t* __restrict sums) {
  const std::size_t values = blocks * kBlock;
  for (std::size_t i = 0; i < values; ++i) sums[i] += std::uint32_t{row[i]} * weight;
}

[[gnu::always_inline]] inline void finish_row(const std::uint32_t* __restrict sums,
                                              std::size_t blocks,
                                              std::uint8_t* __restrict blended) {
  const std::size_t values = blocks * kBlock;
  for (std::size_t i = 0; i < values; ++i) {
    blended[i] = static_cast<std::uint8_t>(sums[i] >> kOutputShift);
  }
}

// `blocks` blocks of one frame row from the weighted sum of `taps` scaled rows, each read from
// `at`.
[[gnu::always_inline]] inline void blend_rows_with(const std::uint16_t* const* rows, std::size_t at,
                                                   const std::uint16_t* weights, std::uint32_t taps,
                                                   std::size_t blocks, std::uint32_t* sums,
                                                   std::uint8_t* blended) {
  if (taps == 2) {
    blend_two_rows(rows[0] + at, rows[1] + at, weights[0], weights[1], blocks, blended);
    return;
  }
  std::fill_n(sums, blocks * kBlock, kOutputHalf);
  for (std::uint32_t tap = 0; tap < taps; ++tap) {
    add_row(rows[tap] + at, weights[tap], blocks, sums);
  }
  finish_row(sums, blocks, blended);
}

__attribute__((target_clones("avx2", "default"))) void blend_rows(
    const std::uint16_t* const* rows, std::size_t at, const std::uint16_t* weights,
    std::uint32_t taps, std::size_t blocks, std::uint32_t* sums, std::uint8_t* blended) {
  blend_rows_with(rows, at, weights, taps, blocks, sums, blended);
}

}  // namespace

class ScreenCapture::BoxScaler {
 public:
  BoxScaler(std::uint32_t source_width, std::uint32_t source_height, const DrawnArea& area)
      : source_width_(source_width),
        source_height_(source_height),
        width_(area.width),
        height_(area.height),
        columns_(
            column_lanes(make_taps(source_width, area.width, kColumnWeightOne, 1), area.width)),
        rows_(make_taps(source_height, area.height, kRowWeightOne, kLeastRowTaps)),
        blocks_((std::size_t{area.width} * 4 + kBlock - 1) / kBlock),
        row_length_(blocks_ * kBlock),
        scaled_rows_(row_length_ * rows_.taps, 0),
        sums_(row_length_),
        whole_blocks_(std::size_t{area.width} * 4 / kBlock),
        tail_bytes_(std::size_t{area.width} * 4 % kBlock),
        held_(rows_.taps, kNone),
        taps_(rows_.taps) {}

  bool scales(std::uint32_t source_width, std::uint32_t source_height,
              const DrawnArea& area) const {
    return source_width == source_width_ && source_height == source_height_ &&
           area.width == width_ && area.height == height_;
  }

  // From the monitor's rows (`source`) into the frame's drawn area, whose first pixel is `out`.
  void scale(const std::uint8_t* source, std::uint8_t* out, std::size_t out_stride) {
    const std::size_t source_stride = std::size_t{source_width_} * 4;
    std::fill(held_.begin(), held_.end(), kNone);
    for (std::uint32_t y = 0; y < height_; ++y) {
      // A ring of one scaled row per tap: the taps' rows only move down, so each monitor row is
      // scaled once.
      for (std::uint32_t tap = 0; tap < rows_.taps; ++tap) {
        const std::uint32_t source_row = rows_.first[y] + tap;
        const std::uint32_t slot = source_row % rows_.taps;
        std::uint16_t* scaled = scaled_rows_.data() + row_length_ * slot;
        if (held_[slot] != source_row) {
          held_[slot] = source_row;
          scale_row(source + source_stride * source_row, columns_, blocks_, scaled);
        }
        taps_[tap] = scaled;
      }
      // Whole blocks straight into the frame; the last part of a block through `tail_`, so that
      // nothing is written past the drawn area.
      const std::uint16_t* weights = rows_.weights.data() + std::size_t{y} * rows_.taps;
      std::uint8_t* out_row = out + out_stride * y;
      blend_rows(taps_.data(), 0, weights, rows_.taps, whole_blocks_, sums_.data(), out_row);
      if (tail_bytes_ == 0) continue;
      const std::size_t at = whole_blocks_ * kBlock;
      blend_rows(taps_.data(), at, weights, rows_.taps, 1, sums_.data(), tail_.data());
      std::memcpy(out_row + at, tail_.data(), tail_bytes_);
    }
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t source_width_;
  std::uint32_t source_height_;
  std::uint32_t width_;
  std::uint32_t height_;
  ColumnLanes columns_;
  AxisTaps rows_;
  std::size_t blocks_;                      // of each row between the passes, a group each
  std::size_t row_length_;                  // blocks_ * kBlock values
  std::vector<std::uint16_t> scaled_rows_;  // one per row tap
  std::vector<std::uint32_t> sums_;
  std::size_t whole_blocks_;  // of a frame row's drawn part
  std::size_t tail_bytes_;    // after them
  std::array<std::uint8_t, kBlock> tail_{};
  std::vector<std::uint32_t> held_;         // the monitor row each scaled row holds
  std::vector<const std::uint16_t*> taps_;  // the scaled rows of the frame row being made
};

// Here, where the scaler is complete.
ScreenCapture::ScreenCapture() = default;
ScreenCapture::ScreenCapture(ScreenCapture&&) noexcept = default;
ScreenCapture& ScreenCapture::operator=(ScreenCapture&&) noexcept = default;
ScreenCapture::~ScreenCapture() = default;

void ScreenCapture::scale_into_frame(const DrawnArea& area) {
  const auto source_width = static_cast<std::uint32_t>(monitor_.width);
  const auto source_height = static_cast<std::uint32_t>(monitor_.height);
  if (!scaler_ || !scaler_->scales(source_width, source_height, area)) {
    scaler_ = std::make_unique<BoxScaler>(source_width, source_height, area);
  }
  const std::size_t frame_row_bytes = std::size_t{width_} * 4;
  scaler_->scale(grab_.data(), frame_.data() + frame_row_bytes * area.y0 + std::size_t{area.x0} * 4,
                 frame_row_bytes);
}

// ---- the cursor ----

void ScreenCapture::compose_cursor(const DrawnArea& area) {
  const std::optional<platform::CursorState> cursor = grabber_->cursor();
  if (!cursor || !is_cursor_on_monitor(*cursor, monitor_)) return;
  // The picture is read only when the cursor changed its shape; a failed read keeps the last.
  if (cursor_serial_ != cursor->serial) {
    cursor_serial_ = cursor->serial;
    if (auto image = grabber_->cursor_image()) cursor_image_ = std::move(*image);
  }
  if (!cursor_image_ || !is_drawable(*cursor_image_)) return;
  const std::optional<CursorPlacement> placement =
      place_cursor(*cursor, monitor_, area, *cursor_image_);
  if (!placement) return;
  blend_cursor(*placement, *cursor_image_);
  if (cursor_logged_) return;
  cursor_logged_ = true;
  runtime::log_line(fmt::format("[tessarix-streamer] Windows cursor composition active at ({}, {})",
                                placement->x, placement->y));
}

// The picture scaled to the placement's size by its nearest pixels, premultiplied "over" the
// frame, clipped to the frame.
void ScreenCapture::blend_cursor(const CursorPlacement& placement,
                                 const platform::CursorImage& image) {
  const std::int64_t left = std::max<std::int64_t>(placement.left, 0);
  const std::int64_t top = std::max<std::int64_t>(placement.top, 0);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{placement.left} + placement.width, width_);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{placement.top} + placement.height, height_);
  for (std::int64_t y = top; y < bottom; ++y) {
    const std::uint64_t j = static_cast<std::uint64_t>(y - placement.top);
    const std::uint64_t source_y =
        (2 * j + 1) * image.height / (2 * std::uint64_t{placement.height});
    std::uint8_t* out = frame_.data() + (static_cast<std::size_t>(y) * width_ + left) * 4;
    for (std::int64_t x = left; x < right; ++x, out += 4) {
      const std::uint64_t i = static_cast<std::uint64_t>(x - placement.left);
      const std::uint64_t source_x =
          (2 * i + 1) * image.width / (2 * std::uint64_t{placement.width});
      const std::uint32_t argb = image.argb[source_y * image.width + source_x];
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0 && (argb & 0xffffff) == 0) continue;
      const std::uint32_t keep = 255 - alpha;
      for (int channel = 0; channel < 3; ++channel) {
        const std::uint32_t colour = (argb >> (8 * channel)) & 0xff;
        const std::uint32_t blended = colour + (out[channel] * keep + 127) / 255;
        out[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(blended, 255));
      }
    }
  }
}

}  // namespace tessarix::video
