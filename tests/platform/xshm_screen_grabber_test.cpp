// The X screen grabber against a private Xvfb whose root window the test paints in known colours:
// rectangles read back exactly (across colour boundaries, growing and shrinking, reaching past the
// screen), the pointer followed through XWarpPointer, the cursor's picture and its serial, a
// server that goes away; and the pixel layouts the converter reads. Skipped when Xvfb is not
// installed.
#include "platform/linux/xshm_screen_grabber.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_xvfb.h"
#include "platform/screen_grabber.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace tessarix::platform {
namespace {

using testing_support::kXvfb;
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr std::chrono::seconds kWaitLimit{20};

// The painted screen: four quadrants and a 16-pixel strip of distinct values along the top.
constexpr std::uint32_t kTopLeft = 0xff2010;
constexpr std::uint32_t kTopRight = 0x10ff20;
constexpr std::uint32_t kBottomLeft = 0x2010ff;
constexpr std::uint32_t kBottomRight = 0x808080;

std::uint32_t painted(std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0;  // off the screen
  if (y < 1 && x < 256) return static_cast<std::uint32_t>(x) * 0x010203 & 0xffffff;
  const bool left = x < kScreenWidth / 2;
  if (y < kScreenHeight / 2) return left ? kTopLeft : kTopRight;
  return left ? kBottomLeft : kBottomRight;
}

class PrivateXvfb : public testing_support::PrivateXvfb {
 public:
  PrivateXvfb() : testing_support::PrivateXvfb(kScreenWidth, kScreenHeight, kWaitLimit) {}
};

// The test's own connection, which paints the root window and moves the pointer.
class Painter {
 public:
  explicit Painter(const std::string& display_name)
      : display_(XOpenDisplay(display_name.c_str())) {}
  ~Painter() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  bool opened() const { return display_ != nullptr; }

  void paint() {
    const Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    const auto fill = [&](std::uint32_t colour, int x, int y, int width, int height) {
      XSetForeground(display_, gc, colour);
      XFillRectangle(display_, root, gc, x, y, static_cast<unsigned>(width),
                     static_cast<unsigned>(height));
    };
    const int half_width = kScreenWidth / 2;
    const int half_height = kScreenHeight / 2;
    fill(kTopLeft, 0, 0, half_width, half_height);
    fill(kTopRight, half_width, 0, kScreenWidth - half_width, half_height);
    fill(kBottomLeft, 0, half_height, half_width, kScreenHeight - half_height);
    fill(kBottomRight, half_width, half_height, kScreenWidth - half_width,
         kScreenHeight - half_height);
    for (int x = 0; x < 256; ++x) fill(painted(x, 0), x, 0, 1, 1);
    XFreeGC(display_, gc);
    XSync(display_, False);
  }

  void warp_pointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  // Gives the root window (and so the pointer above it) another cursor.
  void set_root_cursor(unsigned shape) {
    const Cursor cursor = XCreateFontCursor(display_, shape);
    XDefineCursor(display_, DefaultRootWindow(display_), cursor);
    XFreeCursor(display_, cursor);
    XSync(display_, False);
  }

 private:
  ::Display* display_;
};

class XshmScreenGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(server_.display()) << "Xvfb did not start";
    painter_.emplace(*server_.display());
    ASSERT_TRUE(painter_->opened());
    painter_->paint();
    auto opened = XshmScreenGrabber::open(*server_.display());
    ASSERT_TRUE(opened) << opened.error();
    grabber_ = *opened;
  }

  // Every pixel of `region` against the painted screen; the fourth byte has no meaning.
  void expect_painted(const ScreenRegion& region) {
    std::vector<std::uint8_t> bgra(std::size_t{region.width} * region.height * 4, 0x55);
    auto grabbed = grabber_->grab(region, bgra);
    ASSERT_TRUE(grabbed) << grabbed.error();
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < region.height; ++y) {
      for (std::uint32_t x = 0; x < region.width; ++x) {
        const std::uint8_t* pixel = &bgra[(std::size_t{y} * region.width + x) * 4];
        const std::uint32_t colour =
            std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
        if (colour != painted(std::int64_t{region.x} + x, std::int64_t{region.y} + y)) {
          if (wrong++ == 0) {
            ADD_FAILURE() << "first wrong pixel at " << x << "," << y << " of " << region.x << ","
                          << region.y << " " << region.width << "x" << region.height;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }

  // The grabber tells of a new shape once the server's event reaches it.
  std::optional<CursorState> cursor_with_new_serial(std::uint64_t old_serial) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<CursorState> state = grabber_->cursor();
      if (state && state->serial != old_serial) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  PrivateXvfb server_;
  std::optional<Painter> painter_;
  std::shared_ptr<XshmScreenGrabber> grabber_;
};

TEST_F(XshmScreenGrabberTest, UsesSharedMemoryWithALocalServer) {
  EXPECT_EQ(grabber_->backend_name(), "xshm");
}

TEST_F(XshmScreenGrabberTest, ReadsRectanglesExactlyAsTheyGrowAndShrink) {
  // In this order: the segment is made again for the larger ones and reused for the smaller.
  for (const ScreenRegion region : {
           ScreenRegion{0, 0, 256, 1},                       // the strip of distinct values
           ScreenRegion{300, 220, 40, 20},                   // across all four quadrants
           ScreenRegion{0, 0, kScreenWidth, kScreenHeight},  // the whole screen
           ScreenRegion{319, 239, 2, 2},
           ScreenRegion{1, 0, 255, 3},
       }) {
    SCOPED_TRACE(testing::Message()
                 << region.x << "," << region.y << " " << region.width << "x" << region.height);
    expect_painted(region);
  }
}

TEST_F(XshmScreenGrabberTest, GivesBlackWhereARectangleReachesPastTheScreen) {
  for (const ScreenRegion region : {
           ScreenRegion{620, 470, 40, 20}, ScreenRegion{-10, -5, 30, 20},
           ScreenRegion{700, 0, 16, 16},  // wholly off the screen
       }) {
    SCOPED_TRACE(testing::Message() << region.x << "," << region.y);
    expect_painted(region);
  }
}

TEST_F(XshmScreenGrabberTest, ReadsThroughTheConnectionWhenAskedNotToShareMemory) {
  auto opened = XshmScreenGrabber::open(*server_.display(), PixelTransfer::through_connection);
  ASSERT_TRUE(opened) << opened.error();
  grabber_ = *opened;
  EXPECT_EQ(grabber_->backend_name(), "xgetimage");
  for (const ScreenRegion region : {ScreenRegion{0, 0, 256, 1}, ScreenRegion{300, 220, 40, 20},
                                    ScreenRegion{620, 470, 40, 20}}) {
    SCOPED_TRACE(testing::Message() << region.x << "," << region.y);
    expect_painted(region);
  }
}

TEST_F(XshmScreenGrabberTest, RefusesABufferSmallerThanTheRectangle) {
  std::vector<std::uint8_t> bgra(16 * 16 * 4 - 1);
  EXPECT_FALSE(grabber_->grab({0, 0, 16, 16}, bgra));
}

TEST_F(XshmScreenGrabberTest, FollowsThePointerAndTellsOfANewCursorShape) {
  painter_->warp_pointer(123, 45);
  std::optional<CursorState> state = grabber_->cursor();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->x, 123);
  EXPECT_EQ(state->y, 45);
  painter_->warp_pointer(600, 400);
  state = grabber_->cursor();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->x, 600);
  EXPECT_EQ(state->y, 400);

  const std::optional<CursorImage> first = grabber_->cursor_image();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->serial, state->serial);
  ASSERT_GT(first->width, 0u);
  ASSERT_GT(first->height, 0u);
  EXPECT_EQ(first->argb.size(), std::size_t{first->width} * first->height);
  EXPECT_LT(first->hotspot_x, first->width);
  EXPECT_LT(first->hotspot_y, first->height);

  painter_->set_root_cursor(XC_hand2);
  const std::optional<CursorState> changed = cursor_with_new_serial(state->serial);
  ASSERT_TRUE(changed) << "no new cursor serial";
  const std::optional<CursorImage> second = grabber_->cursor_image();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->serial, changed->serial);
  EXPECT_NE(second->argb, first->argb);
  // Without another change, the serial stays.
  EXPECT_EQ(grabber_->cursor()->serial, changed->serial);
}

TEST(XshmScreenGrabber, ALostServerEndsTheGrabsNotTheProgram) {
  if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  std::optional<PrivateXvfb> server(std::in_place);
  ASSERT_TRUE(server->display());
  auto opened = XshmScreenGrabber::open(*server->display());
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<XshmScreenGrabber> grabber = *opened;
  std::vector<std::uint8_t> bgra(64 * 64 * 4);
  ASSERT_TRUE(grabber->grab({0, 0, 64, 64}, bgra));

  server.reset();  // stops the X server
  const auto grabbed = grabber->grab({0, 0, 64, 64}, bgra);
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error(), kXConnectionLost);
  EXPECT_FALSE(grabber->cursor());
  EXPECT_FALSE(grabber->cursor_image());
  // A larger rectangle would need a new segment: still only the error.
  std::vector<std::uint8_t> larger(128 * 128 * 4);
  EXPECT_EQ(grabber->grab({0, 0, 128, 128}, larger).error(), kXConnectionLost);
  grabber.reset();
}

TEST(XshmScreenGrabber, TheFactoryFallsBackToTheStandInWithoutADisplay) {
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved =
      display ? std::optional<std::string>(display) : std::nullopt;
  ::setenv("DISPLAY", ":9999", 1);  // no server there
  const std::shared_ptr<ScreenGrabber> grabber = make_screen_grabber();
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  EXPECT_EQ(grabber->backend_name(), "scripted");
  std::vector<std::uint8_t> bgra(4);
  EXPECT_EQ(grabber->grab({0, 0, 1, 1}, bgra).error(), "there is no desktop to capture");
}

// ---- pixel layouts ----

struct LayoutCase {
  const char* name;
  XPixelLayout layout;
  std::vector<std::uint8_t> row;       // one or two pixels as the server stores them
  std::vector<std::uint8_t> expected;  // blue, green, red of each pixel
};

void PrintTo(const LayoutCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class XPixelLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(XPixelLayouts, TurnIntoBlueGreenRed) {
  const LayoutCase& layout = GetParam();
  const auto converter = XPixelConverter::for_layout(layout.layout);
  ASSERT_TRUE(converter);
  const auto width = static_cast<std::uint32_t>(layout.row.size() / layout.layout.bytes_per_pixel);
  std::vector<std::uint8_t> bgra(std::size_t{width} * 4);
  converter->convert_row(layout.row.data(), width, bgra.data());
  std::vector<std::uint8_t> colours;
  for (std::size_t at = 0; at < bgra.size(); at += 4) {
    colours.insert(colours.end(), bgra.begin() + static_cast<std::ptrdiff_t>(at),
                   bgra.begin() + static_cast<std::ptrdiff_t>(at) + 3);
  }
  EXPECT_EQ(colours, layout.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XPixelLayouts,
    ::testing::Values(
        LayoutCase{"Bgrx",
                   {4, false, 0xff0000, 0xff00, 0xff},
                   {1, 2, 3, 0, 4, 5, 6, 0},
                   {1, 2, 3, 4, 5, 6}},
        LayoutCase{
            "XrgbMostSignificantFirst", {4, true, 0xff0000, 0xff00, 0xff}, {0, 3, 2, 1}, {1, 2, 3}},
        LayoutCase{"RgbxMasks", {4, false, 0xff, 0xff00, 0xff0000}, {3, 2, 1, 0}, {1, 2, 3}},
        LayoutCase{
            "Packed24", {3, false, 0xff0000, 0xff00, 0xff}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        // 5-6-5: full channels give 255, half of one (16 of 31, 32 of 63) rounds to 132 and 130.
        LayoutCase{"Rgb565",
                   {2, false, 0xf800, 0x07e0, 0x001f},
                   {0x00, 0xf8, 0x10, 0x84},
                   {0, 0, 255, 132, 130, 132}},
        // 10 bits a channel keep their top 8.
        LayoutCase{"Rgb30",
                   {4, false, 0x3ff00000, 0xffc00, 0x3ff},
                   {0x00, 0x02, 0xf0, 0x3f},
                   {128, 0, 255}}),
    [](const ::testing::TestParamInfo<LayoutCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(XPixelConverter, RefusesLayoutsItCannotRead) {
  for (const XPixelLayout layout : {
           XPixelLayout{1, false, 0xe0, 0x1c, 0x03},        // 8 bits a pixel
           XPixelLayout{5, false, 0xff0000, 0xff00, 0xff},  // no such pixel size
           XPixelLayout{4, false, 0, 0xff00, 0xff},         // a channel without bits
           XPixelLayout{4, false, 0xff00ff, 0xff00, 0xff},  // bits in two runs
           XPixelLayout{2, false, 0xff0000, 0xff00, 0xff},  // red beyond the pixel
       }) {
    EXPECT_FALSE(XPixelConverter::for_layout(layout)) << layout.bytes_per_pixel;
  }
}

}  // namespace
}  // namespace tessarix::platform
