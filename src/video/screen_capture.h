// The picture of one monitor at a stream's size, as the second screen's encoders take it: BGRA,
// the monitor fitted into the frame with its aspect ratio kept (black bars where it does not fill
// it), the mouse cursor drawn in, the monitor's rectangle read again twice a second so that a
// monitor that moves or changes its mode is followed. Reading the desktop's pixels and cursor is
// the platform's (platform/screen_grabber.h); threads, pacing and encoding are the streamer's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays.h"
#include "platform/screen_grabber.h"
#include "runtime/clock.h"

namespace tessarix::video {

inline constexpr std::string_view kInvalidCaptureDimensions =
    "Windows primary display has invalid capture dimensions";
// Followed by the platform's reason.
inline constexpr std::string_view kScreenCaptureFailed = "Screen capture failed: ";
// How often the monitor's rectangle is read again.
inline constexpr std::chrono::milliseconds kMonitorRefreshInterval{500};
// The longest side of a stream or a monitor we capture: the largest picture encoders and
// graphics cards take, and a bound on what a phone's requested size can make us allocate.
inline constexpr std::uint32_t kMaxCaptureSide = 16384;

// Where the monitor's picture lies in the frame.
struct DrawnArea {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DrawnArea&, const DrawnArea&) = default;
};

// Fits a monitor (sides positive) into a frame (sides positive), keeping its aspect ratio: the
// full width when the monitor is wider than the frame, else the full height, the other side
// rounded (halves away from zero, at least 1), the area centred (offsets rounded down).
DrawnArea fit_monitor(std::int32_t monitor_width, std::int32_t monitor_height,
                      std::uint32_t stream_width, std::uint32_t stream_height);

// Where the cursor's picture goes in the frame.
struct CursorPlacement {
  std::int32_t x = 0;  // the pointer's position, scaled into the frame
  std::int32_t y = 0;
  std::int32_t left = 0;  // the scaled picture's top-left corner: the position less the hot spot
  std::int32_t top = 0;
  std::uint32_t width = 0;  // the picture's scaled size, at least 1
  std::uint32_t height = 0;
  friend bool operator==(const CursorPlacement&, const CursorPlacement&) = default;
};

// Whether the pointer shows and lies on the monitor (its right and bottom edges are outside).
bool is_cursor_on_monitor(const platform::CursorState& cursor, const platform::Monitor& monitor);
// The cursor scaled by drawn size / monitor size on each axis (halves away from zero); none when
// it is not on the monitor.
std::optional<CursorPlacement> place_cursor(const platform::CursorState& cursor,
                                            const platform::Monitor& monitor, const DrawnArea& area,
                                            const platform::CursorImage& image);

// The capture of one stream, used by one thread at a time (it may move between threads whole).
// Its frame buffer is allocated once; the monitor-size buffer a scaled picture is read into, when
// first needed and again only when the monitor grows.
class ScreenCapture {
 public:
  ScreenCapture(ScreenCapture&&) noexcept;
  ScreenCapture& operator=(ScreenCapture&&) noexcept;
  ~ScreenCapture();

  // The next frame: width * height * 4 bytes, BGRA, top-down rows without padding (the fourth
  // byte has no meaning). Valid until the next capture; the reason when the desktop could not be
  // read. A cursor that cannot be read leaves the frame without it.
  std::expected<std::span<const std::uint8_t>, std::string> capture_frame();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The monitor as last read.
  const platform::Monitor& monitor() const { return monitor_; }

 private:
  friend std::expected<ScreenCapture, std::string> new_screen_capture(
      std::shared_ptr<platform::ScreenGrabber> grabber,
      std::shared_ptr<platform::Displays> displays, std::shared_ptr<const runtime::Clock> clock,
      const platform::Monitor& monitor, std::uint32_t monitor_id, std::uint32_t width,
      std::uint32_t height);

  class BoxScaler;

  ScreenCapture();
  void refresh_monitor();
  void clear_bars(const DrawnArea& area);
  std::expected<void, std::string> copy_monitor(const DrawnArea& area);
  void scale_into_frame(const DrawnArea& area);
  void compose_cursor(const DrawnArea& area);
  void blend_cursor(const CursorPlacement& placement, const platform::CursorImage& image);

  std::shared_ptr<platform::ScreenGrabber> grabber_;
  std::shared_ptr<platform::Displays> displays_;
  std::shared_ptr<const runtime::Clock> clock_;
  std::uint32_t monitor_id_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  platform::Monitor monitor_;
  std::chrono::steady_clock::time_point last_refresh_{};

  std::vector<std::uint8_t> frame_;  // width * height * 4
  std::vector<std::uint8_t> grab_;   // the monitor at its own size
  // The area-averaging scaler for the current monitor and drawn sizes: its tables are made when
  // the sizes change.
  std::unique_ptr<BoxScaler> scaler_;

  // The serial of the cursor picture last asked for, and the picture last read.
  std::optional<std::uint64_t> cursor_serial_;
  std::optional<platform::CursorImage> cursor_image_;
  bool cursor_logged_ = false;
};

// Sets up the capture of `monitor` (display identifier `monitor_id`, with which it is looked up
// again) into a `width` x `height` stream; kInvalidCaptureDimensions when a side of the monitor or
// the stream is not positive or above kMaxCaptureSide.
std::expected<ScreenCapture, std::string> new_screen_capture(
    std::shared_ptr<platform::ScreenGrabber> grabber, std::shared_ptr<platform::Displays> displays,
    std::shared_ptr<const runtime::Clock> clock, const platform::Monitor& monitor,
    std::uint32_t monitor_id, std::uint32_t width, std::uint32_t height);

}  // namespace tessarix::video
