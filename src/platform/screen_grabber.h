// The desktop's pixels and its mouse cursor, as a second screen reads them: a rectangle of the
// desktop as BGRA rows, where the pointer is and whether it shows, and the cursor's picture.
// Scaling, letterboxing and drawing the cursor into a frame are decided above this layer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::platform {

// A rectangle of the desktop, in desktop coordinates (those of platform::Monitor).
struct ScreenRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRegion&, const ScreenRegion&) = default;
};

// The cursor's picture. A new shape has a new serial; the same serial always means the same
// shape, so a shape is fetched again only when the serial changes.
struct CursorImage {
  std::uint64_t serial = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hotspot_x = 0;  // the pixel of the picture that sits on the pointer's position
  std::uint32_t hotspot_y = 0;
  std::vector<std::uint32_t> argb;  // premultiplied 0xAARRGGBB, row-major, width * height
  friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

struct CursorState {
  bool visible = false;  // false: the cursor is not shown on this desktop (nothing to draw)
  std::int32_t x = 0;    // the pointer's position (the hot spot) in desktop coordinates
  std::int32_t y = 0;
  std::uint64_t serial = 0;  // of the shape the cursor has now
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

// One reader of the desktop, used by one thread at a time. Open one per stream: a stream that
// starts after the desktop went away and came back finds it again.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;

  // Copies `region` into `bgra`: top-down rows of region.width * 4 bytes without padding, each
  // pixel blue, green, red and a fourth byte of no meaning. `bgra` holds at least
  // region.width * region.height * 4 bytes. Parts of the region outside the desktop come out
  // black. The reason when the desktop cannot be read.
  virtual std::expected<void, std::string> grab(ScreenRegion region,
                                                std::span<std::uint8_t> bgra) = 0;
  // Where the pointer is now; none when that cannot be read.
  virtual std::optional<CursorState> cursor() = 0;
  // The cursor's current picture; none when it cannot be read.
  virtual std::optional<CursorImage> cursor_image() = 0;

  // A short name for logs: "xshm", "xgetimage", "scripted".
  virtual std::string_view backend_name() const = 0;
};

// The desktop's pixels: the X display named by DISPLAY (shared memory when the server offers it,
// else the pixels through the connection), else the scripted stand-in without a desktop picture,
// whose grabs fail. Logs which one is used.
std::shared_ptr<ScreenGrabber> make_screen_grabber();

}  // namespace tessarix::platform
