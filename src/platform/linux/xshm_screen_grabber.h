// The desktop's pixels on one X display: the root window's rectangles through one shared-memory
// segment (MIT-SHM), or through the connection when the server shares no memory with us (a
// display on another machine), turned from the server's pixel layout into BGRA; the pointer
// through XQueryPointer and the cursor's picture through XFixes, fetched again only when XFixes
// tells of a new shape. Only the platform's factory and the backend's own tests use this header.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/screen_grabber.h"

namespace tessarix::platform {

inline constexpr std::string_view kXConnectionLost = "the X display connection was lost";

// How an X server lays out one pixel of a ZPixmap image of a TrueColor screen.
struct XPixelLayout {
  std::uint32_t bytes_per_pixel = 4;
  bool most_significant_first = false;  // the image's byte order
  std::uint32_t red_mask = 0xff0000;
  std::uint32_t green_mask = 0x00ff00;
  std::uint32_t blue_mask = 0x0000ff;
};

// Turns rows of one pixel layout into BGRA (the fourth byte 0xff, or whatever the server's
// padding byte holds when the layout is already BGRA and rows are only copied).
class XPixelConverter {
 public:
  // None for a layout it cannot read: 2 to 4 bytes per pixel and one non-empty run of bits per
  // channel, 16 bits at most, inside the pixel.
  static std::optional<XPixelConverter> for_layout(const XPixelLayout& layout);

  // `width` pixels of `row` (width * bytes_per_pixel bytes) into `bgra` (width * 4 bytes).
  void convert_row(const std::uint8_t* row, std::uint32_t width, std::uint8_t* bgra) const;
  std::uint32_t bytes_per_pixel() const { return layout_.bytes_per_pixel; }

 private:
  struct Channel {
    std::uint32_t shift = 0;
    std::uint32_t bits = 0;
    std::uint32_t max = 0;  // the largest value of the channel
  };
  XPixelConverter(const XPixelLayout& layout, Channel red, Channel green, Channel blue);

  XPixelLayout layout_;
  Channel red_;
  Channel green_;
  Channel blue_;
  bool is_bgra_ = false;  // four bytes in memory already in the order blue, green, red, padding
};

// How the pixels travel from the X server.
enum class PixelTransfer : std::uint8_t { shared_memory_when_possible, through_connection };

class XshmScreenGrabber final : public ScreenGrabber {
 public:
  // Opens `display_name` (DISPLAY when empty) and checks that its screen is TrueColor in a layout
  // we read; fails with the reason. Shared memory is used when asked for and a segment attaches;
  // the cursor is reported when the server has XFixes.
  static std::expected<std::shared_ptr<XshmScreenGrabber>, std::string> open(
      const std::string& display_name = {},
      PixelTransfer transfer = PixelTransfer::shared_memory_when_possible);

  ~XshmScreenGrabber() override;
  XshmScreenGrabber(const XshmScreenGrabber&) = delete;
  XshmScreenGrabber& operator=(const XshmScreenGrabber&) = delete;

  std::expected<void, std::string> grab(ScreenRegion region, std::span<std::uint8_t> bgra) override;
  std::optional<CursorState> cursor() override;
  std::optional<CursorImage> cursor_image() override;
  std::string_view backend_name() const override;

  // The display's name as Xlib reports it, for the log line.
  std::string display_name() const;

 private:
  struct Connection;
  explicit XshmScreenGrabber(std::unique_ptr<Connection> connection);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace tessarix::platform
