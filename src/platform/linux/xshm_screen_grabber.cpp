// The root window read through one MIT-SHM segment (made again, larger, when a larger rectangle
// is asked for), or through plain GetImage when no segment attaches; rectangles clipped to the
// screen, whose size is read again whenever a rectangle reaches past the size last read or the
// server refuses one (the screen shrank); the pixels turned into BGRA; the cursor through
// XQueryPointer and XFixes. A broken connection is marked lost and every later call answers
// without touching it.
#include "platform/linux/xshm_screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/x_errors.h"
#include "platform/linux/x_pointer.h"
#include "runtime/log.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>

namespace tessarix::platform {
namespace {

constexpr std::string_view kFacility = "screen capture";
constexpr std::string_view kReadRefused = "the X server did not give the screen's pixels";
constexpr std::string_view kBufferTooSmall = "the pixel buffer is smaller than the region";
// The first segment, made at opening to learn whether the server attaches our memory at all.
constexpr std::size_t kProbeSegmentBytes = 4096;
// A cursor picture larger than this on either side is no cursor we draw (X servers keep theirs
// at 256 or below).
constexpr std::uint32_t kMaxCursorSide = 1024;

struct Rectangle {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  bool empty() const { return left >= right || top >= bottom; }
  std::uint32_t width() const { return static_cast<std::uint32_t>(right - left); }
  std::uint32_t height() const { return static_cast<std::uint32_t>(bottom - top); }
};

Rectangle rectangle_of(const ScreenRegion& region) {
  return {region.x, region.y, std::int64_t{region.x} + region.width,
          std::int64_t{region.y} + region.height};
}

bool contains(const Rectangle& outer, const Rectangle& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

Rectangle intersection(const Rectangle& a, const Rectangle& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// The run of set bits of a mask: its lowest bit and its length; none unless the bits are one run.
std::optional<std::pair<std::uint32_t, std::uint32_t>> bit_run(std::uint32_t mask) {
  if (mask == 0) return std::nullopt;
  const auto shift = static_cast<std::uint32_t>(std::countr_zero(mask));
  const std::uint32_t run = mask >> shift;
  if ((run & (run + 1)) != 0) return std::nullopt;
  return std::pair{shift, static_cast<std::uint32_t>(std::popcount(run))};
}

// One channel's value scaled to 8 bits; wider channels keep their top bits.
std::uint8_t to_eight_bits(std::uint32_t value, std::uint32_t bits, std::uint32_t max) {
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

}  // namespace

// ---- pixel layouts ----

XPixelConverter::XPixelConverter(const XPixelLayout& layout, Channel red, Channel green,
                                 Channel blue)
    : layout_(layout), red_(red), green_(green), blue_(blue) {
  is_bgra_ = layout.bytes_per_pixel == 4 && !layout.most_significant_first &&
             layout.red_mask == 0xff0000 && layout.green_mask == 0x00ff00 &&
             layout.blue_mask == 0x0000ff;
}

std::optional<XPixelConverter> XPixelConverter::for_layout(const XPixelLayout& layout) {
  if (layout.bytes_per_pixel < 2 || layout.bytes_per_pixel > 4) return std::nullopt;
  const std::uint64_t pixel_bits = std::uint64_t{layout.bytes_per_pixel} * 8;
  const auto channel_of = [pixel_bits](std::uint32_t mask) -> std::optional<Channel> {
    const auto run = bit_run(mask);
    if (!run || run->second > 16 || run->first + run->second > pixel_bits) return std::nullopt;
    return Channel{run->first, run->second, (std::uint32_t{1} << run->second) - 1};
  };
  const auto red = channel_of(layout.red_mask);
  const auto green = channel_of(layout.green_mask);
  const auto blue = channel_of(layout.blue_mask);
  if (!red || !green || !blue) return std::nullopt;
  return XPixelConverter(layout, *red, *green, *blue);
}

void XPixelConverter::convert_row(const std::uint8_t* row, std::uint32_t width,
                                  std::uint8_t* bgra) const {
  if (is_bgra_) {
    std::memcpy(bgra, row, std::size_t{width} * 4);
    return;
  }
  const std::uint32_t size = layout_.bytes_per_pixel;
  for (std::uint32_t column = 0; column < width; ++column) {
    const std::uint8_t* bytes = row + std::size_t{column} * size;
    std::uint32_t pixel = 0;
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint32_t byte = layout_.most_significant_first ? bytes[k] : bytes[size - 1 - k];
      pixel = (pixel << 8) | byte;
    }
    std::uint8_t* out = bgra + std::size_t{column} * 4;
    out[0] = to_eight_bits((pixel >> blue_.shift) & blue_.max, blue_.bits, blue_.max);
    out[1] = to_eight_bits((pixel >> green_.shift) & green_.max, green_.bits, green_.max);
    out[2] = to_eight_bits((pixel >> red_.shift) & red_.max, red_.bits, red_.max);
    out[3] = 0xff;
  }
}

// ---- the connection ----

struct XshmScreenGrabber::Connection {
  ::Display* handle = nullptr;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  XPixelConverter converter;
  // Set when the X server went away: from then on no call touches the connection again.
  std::atomic<bool> lost{false};
  Rectangle screen;  // the root window as last read

  // The shared segment, none attached when `segment_bytes` is 0, and the image header over it
  // for the rectangle size last read. The header points at `segment`, whose address stays.
  std::atomic<bool> shared_memory{false};
  XShmSegmentInfo segment{};
  std::size_t segment_bytes = 0;
  XImage* image = nullptr;

  // XFixes: the event that tells of a new cursor shape, and the serial of the current one.
  bool has_xfixes = false;
  int xfixes_event_base = 0;
  std::uint64_t cursor_serial = 0;

  Connection(::Display* opened, XPixelConverter pixels)
      : handle(opened),
        root(DefaultRootWindow(opened)),
        visual(DefaultVisual(opened, DefaultScreen(opened))),
        depth(DefaultDepth(opened, DefaultScreen(opened))),
        converter(pixels) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Each request below is made under the caller's trap: traps do not nest.
  void drop_image();
  // Unmaps the segment; the server lets go of it too when `trap` is given and the connection
  // lives.
  void drop_segment(XErrorTrap* trap);
  std::expected<void, std::string> make_segment(std::size_t bytes, XErrorTrap& trap);
  // The image header for `width` x `height` over a segment large enough for it.
  std::expected<XImage*, std::string> shared_image(std::uint32_t width, std::uint32_t height,
                                                   XErrorTrap& trap);
  bool read_screen_size();
  // Reads `area` (inside the screen) into rows of `row_bytes` at `out`.
  std::expected<void, std::string> read(const Rectangle& area, std::uint8_t* out,
                                        std::size_t row_bytes, XErrorTrap& trap);
};

void XshmScreenGrabber::Connection::drop_image() {
  if (image == nullptr) return;
  // The pixels are the segment's and the segment's description is ours: XDestroyImage would
  // free both.
  image->data = nullptr;
  image->obdata = nullptr;
  XDestroyImage(image);
  image = nullptr;
}

void XshmScreenGrabber::Connection::drop_segment(XErrorTrap* trap) {
  drop_image();
  if (segment_bytes == 0) return;
  if (trap != nullptr && !lost) {
    XShmDetach(handle, &segment);
    trap->succeeded();
  }
  ::shmdt(segment.shmaddr);
  segment = {};
  segment_bytes = 0;
}

std::expected<void, std::string> XshmScreenGrabber::Connection::make_segment(std::size_t bytes,
                                                                             XErrorTrap& trap) {
  drop_segment(&trap);
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::unexpected("shared memory: " + std::string(std::strerror(errno)));
  void* address = ::shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    ::shmctl(id, IPC_RMID, nullptr);
    return std::unexpected("shared memory: " + std::string(std::strerror(error)));
  }
  segment.shmid = id;
  segment.shmaddr = static_cast<char*>(address);
  segment.readOnly = False;
  XShmAttach(handle, &segment);
  const bool attached = trap.succeeded() && !lost;
  // Once the server holds it (or refused it), the segment goes away with the last detach, even
  // when this process ends without detaching.
  ::shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    ::shmdt(address);
    segment = {};
    return std::unexpected(std::string("the X server did not attach our shared memory"));
  }
  segment_bytes = bytes;
  return {};
}

std::expected<XImage*, std::string> XshmScreenGrabber::Connection::shared_image(
    std::uint32_t width, std::uint32_t height, XErrorTrap& trap) {
  if (image != nullptr && static_cast<std::uint32_t>(image->width) == width &&
      static_cast<std::uint32_t>(image->height) == height) {
    return image;
  }
  drop_image();
  // Only the header: XShmCreateImage asks the server nothing.
  image = XShmCreateImage(handle, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                          width, height);
  if (image == nullptr) return std::unexpected(std::string(kReadRefused));
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * height;
  if (bytes > segment_bytes) {
    XImage* header = std::exchange(image, nullptr);
    auto made = make_segment(bytes, trap);
    image = header;
    if (!made) {
      drop_image();
      return std::unexpected(made.error());
    }
  }
  image->data = segment.shmaddr;
  return image;
}

bool XshmScreenGrabber::Connection::read_screen_size() {
  Window root_return = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth_return = 0;
  if (!XGetGeometry(handle, root, &root_return, &x, &y, &width, &height, &border, &depth_return)) {
    return false;
  }
  screen = {0, 0, width, height};
  return true;
}

std::expected<void, std::string> XshmScreenGrabber::Connection::read(const Rectangle& area,
                                                                     std::uint8_t* out,
                                                                     std::size_t row_bytes,
                                                                     XErrorTrap& trap) {
  const std::uint32_t width = area.width();
  const std::uint32_t height = area.height();
  const auto x = static_cast<int>(area.left);
  const auto y = static_cast<int>(area.top);
  XImage* read = nullptr;
  if (shared_memory) {
    auto shared = shared_image(width, height, trap);
    if (!shared && !lost) {
      // No segment that large (the system's shared memory limits): the connection carries it.
      runtime::log("screen capture: no shared memory for the screen's pixels (" +
                   runtime::log_escaped(shared.error()) + "), reading them through the X display");
      shared_memory = false;
    } else if (!shared) {
      return std::unexpected(std::string(kXConnectionLost));
    } else if (!XShmGetImage(handle, root, *shared, x, y, AllPlanes)) {
      return std::unexpected(std::string(lost ? kXConnectionLost : kReadRefused));
    } else {
      read = *shared;
    }
  }
  const bool through_connection = read == nullptr;
  if (through_connection) {
    read = XGetImage(handle, root, x, y, width, height, AllPlanes, ZPixmap);
    if (read == nullptr)
      return std::unexpected(std::string(lost ? kXConnectionLost : kReadRefused));
  }
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(read->data);
  const auto line = static_cast<std::size_t>(read->bytes_per_line);
  for (std::uint32_t row = 0; row < height; ++row) {
    converter.convert_row(pixels + line * row, width, out + row_bytes * row);
  }
  if (through_connection) XDestroyImage(read);
  return {};
}

XshmScreenGrabber::Connection::~Connection() {
  if (handle == nullptr) return;
  if (lost) {
    drop_segment(nullptr);
  } else {
    XErrorTrap trap(handle, kFacility);
    drop_segment(&trap);
  }
  if (!lost) XCloseDisplay(handle);
  forget_x_connection(handle);
}

// ---- the grabber ----

std::expected<std::shared_ptr<XshmScreenGrabber>, std::string> XshmScreenGrabber::open(
    const std::string& display_name, PixelTransfer transfer) {
  ::Display* handle = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (handle == nullptr) {
    return std::unexpected(display_name.empty()
                               ? std::string("no X display could be opened")
                               : "X display " + display_name + " could not be opened");
  }
  const int screen = DefaultScreen(handle);
  const Visual* visual = DefaultVisual(handle, screen);
  const int depth = DefaultDepth(handle, screen);
  int bits_per_pixel = 0;
  int format_count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(handle, &format_count)) {
    for (int index = 0; index < format_count; ++index) {
      if (formats[index].depth == depth) bits_per_pixel = formats[index].bits_per_pixel;
    }
    XFree(formats);
  }
  const std::optional<XPixelConverter> converter =
      visual->c_class != TrueColor
          ? std::nullopt
          : XPixelConverter::for_layout(
                {.bytes_per_pixel = static_cast<std::uint32_t>(bits_per_pixel) / 8,
                 .most_significant_first = ImageByteOrder(handle) == MSBFirst,
                 .red_mask = static_cast<std::uint32_t>(visual->red_mask),
                 .green_mask = static_cast<std::uint32_t>(visual->green_mask),
                 .blue_mask = static_cast<std::uint32_t>(visual->blue_mask)});
  if (!converter || bits_per_pixel % 8 != 0) {
    XCloseDisplay(handle);
    return std::unexpected("the X display's screen (depth " + std::to_string(depth) + ", " +
                           std::to_string(bits_per_pixel) +
                           " bits per pixel) is not a TrueColor layout we read");
  }

  auto connection = std::make_unique<Connection>(handle, *converter);
  // Xlib ends the process when a connection breaks unless its exit handler returns: a display
  // that goes away ends the stream, not the companion.
  watch_x_connection(handle);
  XSetIOErrorExitHandler(
      handle,
      [](::Display*, void* lost) {
        static_cast<Connection*>(lost)->lost = true;
        runtime::log("screen capture: the X display went away");
      },
      connection.get());
  connection->read_screen_size();

  int shm_major = 0;
  int shm_minor = 0;
  Bool shared_pixmaps = False;
  if (transfer == PixelTransfer::shared_memory_when_possible && XShmQueryExtension(handle) &&
      XShmQueryVersion(handle, &shm_major, &shm_minor, &shared_pixmaps)) {
    // A server on another machine (or in another IPC namespace) lists the extension but cannot
    // attach our memory: only an attached segment tells.
    XErrorTrap trap(handle, kFacility);
    connection->shared_memory = connection->make_segment(kProbeSegmentBytes, trap).has_value();
  }

  int event_base = 0;
  int error_base = 0;
  int fixes_major = 0;
  int fixes_minor = 0;
  if (XFixesQueryExtension(handle, &event_base, &error_base) &&
      XFixesQueryVersion(handle, &fixes_major, &fixes_minor)) {
    XErrorTrap trap(handle, kFacility);
    XFixesSelectCursorInput(handle, connection->root, XFixesDisplayCursorNotifyMask);
    // The shape's serial before any change is told of.
    if (XFixesCursorImage* image = XFixesGetCursorImage(handle)) {
      connection->cursor_serial = image->cursor_serial;
      XFree(image);
    }
    connection->has_xfixes = trap.succeeded();
    connection->xfixes_event_base = event_base;
  }
  if (connection->lost) return std::unexpected(std::string(kXConnectionLost));
  return std::shared_ptr<XshmScreenGrabber>(new XshmScreenGrabber(std::move(connection)));
}

XshmScreenGrabber::XshmScreenGrabber(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XshmScreenGrabber::~XshmScreenGrabber() = default;

std::string XshmScreenGrabber::display_name() const {
  return DisplayString(connection_->handle);
}

std::string_view XshmScreenGrabber::backend_name() const {
  return connection_->shared_memory ? "xshm" : "xgetimage";
}

std::expected<void, std::string> XshmScreenGrabber::grab(ScreenRegion region,
                                                         std::span<std::uint8_t> bgra) {
  const std::size_t row_bytes = std::size_t{region.width} * 4;
  if (bgra.size() < row_bytes * region.height) {
    return std::unexpected(std::string(kBufferTooSmall));
  }
  std::lock_guard lock(mutex_);
  Connection& connection = *connection_;
  if (connection.lost) return std::unexpected(std::string(kXConnectionLost));
  const Rectangle wanted = rectangle_of(region);
  if (wanted.empty()) return {};
  XErrorTrap trap(connection.handle, kFacility);
  // The screen grows when a monitor joins: a rectangle past the size last read asks again.
  if (!contains(connection.screen, wanted) && !connection.read_screen_size()) {
    return std::unexpected(std::string(connection.lost ? kXConnectionLost : kReadRefused));
  }
  auto read = std::expected<void, std::string>{};
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Rectangle area = intersection(wanted, connection.screen);
    // What lies outside the screen is black (a monitor that left keeps its old rectangle).
    if (!contains(area, wanted)) std::memset(bgra.data(), 0, row_bytes * region.height);
    if (area.empty()) return {};
    std::uint8_t* out = bgra.data() + static_cast<std::size_t>(area.top - wanted.top) * row_bytes +
                        static_cast<std::size_t>(area.left - wanted.left) * 4;
    read = connection.read(area, out, row_bytes, trap);
    if (read || connection.lost) break;
    // Refused: the screen may have shrunk since its size was read.
    if (!connection.read_screen_size()) break;
  }
  if (connection.lost) return std::unexpected(std::string(kXConnectionLost));
  return read;
}

std::optional<CursorState> XshmScreenGrabber::cursor() {
  std::lock_guard lock(mutex_);
  Connection& connection = *connection_;
  if (connection.lost) return std::nullopt;
  ::Display* display = connection.handle;
  XErrorTrap trap(display, kFacility);
  // Only XFixes' cursor events are asked for; reading them here keeps them from piling up.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (connection.has_xfixes && event.type == connection.xfixes_event_base + XFixesCursorNotify) {
      connection.cursor_serial = reinterpret_cast<XFixesCursorNotifyEvent*>(&event)->cursor_serial;
    }
  }
  const auto at = query_root_pointer(display, connection.root);
  if (connection.lost) return std::nullopt;
  // On another screen of the display, the pointer is not on this desktop.
  return CursorState{.visible = at.has_value(),
                     .x = at ? at->x : 0,
                     .y = at ? at->y : 0,
                     .serial = connection.cursor_serial};
}

std::optional<CursorImage> XshmScreenGrabber::cursor_image() {
  std::lock_guard lock(mutex_);
  Connection& connection = *connection_;
  if (connection.lost || !connection.has_xfixes) return std::nullopt;
  XErrorTrap trap(connection.handle, kFacility);
  XFixesCursorImage* image = XFixesGetCursorImage(connection.handle);
  if (image == nullptr) return std::nullopt;
  std::optional<CursorImage> shape;
  if (image->width <= kMaxCursorSide && image->height <= kMaxCursorSide) {
    shape = CursorImage{.serial = image->cursor_serial,
                        .width = image->width,
                        .height = image->height,
                        .hotspot_x = image->xhot,
                        .hotspot_y = image->yhot,
                        .argb = {}};
    // One pixel in each unsigned long, in its low 32 bits.
    const std::size_t count = std::size_t{image->width} * image->height;
    shape->argb.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      shape->argb.push_back(static_cast<std::uint32_t>(image->pixels[k]));
    }
  }
  XFree(image);
  return shape;
}

}  // namespace tessarix::platform
