// The screen capture over the scripted grabber, displays and a manual clock: the fit of a monitor
// into the stream, the frames it gives (1:1 copies, letterboxed and scaled pictures with exact
// black bars, the area-averaging scaler's values), the cursor drawn in or left out, the monitor
// followed within half a second, and a failed grab.
#include "video/screen_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/standin/scripted_displays.h"
#include "platform/standin/scripted_screen_grabber.h"
#include "runtime/clock.h"

namespace tessarix::video {

void PrintTo(const DrawnArea& area, std::ostream* out) {
  *out << area.width << "x" << area.height << "+" << area.x0 << "+" << area.y0;
}
void PrintTo(const CursorPlacement& placement, std::ostream* out) {
  *out << "at (" << placement.x << ", " << placement.y << "), corner (" << placement.left << ", "
       << placement.top << "), " << placement.width << "x" << placement.height;
}

namespace screen_capture_testing {

using Pixel = std::array<std::uint8_t, 4>;  // blue, green, red, fourth
constexpr Pixel kBlack{0, 0, 0, 0};
constexpr Pixel kOutside{7, 7, 7, 0};  // the desktop around the monitor

// A desktop picture painted by `paint(x, y)`.
platform::DesktopPicture picture(std::uint32_t width, std::uint32_t height,
                                 const std::function<Pixel(std::uint32_t, std::uint32_t)>& paint) {
  platform::DesktopPicture desktop{width, height, {}};
  desktop.bgra.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Pixel pixel = paint(x, y);
      desktop.bgra.insert(desktop.bgra.end(), pixel.begin(), pixel.end());
    }
  }
  return desktop;
}

Pixel pixel_at(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t x,
               std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * width + x) * 4;
  return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
}

platform::Monitor primary_monitor(std::int32_t x, std::int32_t y, std::int32_t width,
                                  std::int32_t height) {
  return {.name = "screen",
          .label = "screen",
          .x = x,
          .y = y,
          .width = width,
          .height = height,
          .primary = true};
}

// One capture's facilities: a scripted desktop, the primary monitor in the scripted displays and
// a clock that moves only when stepped.
struct Rig {
  explicit Rig(platform::Monitor shown) : monitor(std::move(shown)) {
    platform::ScriptedDisplayModel model;
    model.monitors = {monitor};
    displays = std::make_shared<platform::ScriptedDisplays>(std::move(model));
  }

  ScreenCapture open(std::uint32_t width, std::uint32_t height) {
    auto capture = new_screen_capture(grabber, displays, clock, monitor, 100, width, height);
    // GoogleTest reports the exception as the test's failure.
    if (!capture) throw std::runtime_error(capture.error());
    return std::move(*capture);
  }

  platform::Monitor monitor;
  std::shared_ptr<platform::ScriptedScreenGrabber> grabber =
      std::make_shared<platform::ScriptedScreenGrabber>();
  std::shared_ptr<platform::ScriptedDisplays> displays;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
};

// ---- the fit ----

struct FitCase {
  std::int32_t monitor_width;
  std::int32_t monitor_height;
  std::uint32_t stream_width;
  std::uint32_t stream_height;
  DrawnArea expected;
};

class FitMonitor : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitMonitor, KeepsTheAspectRatioAndCentres) {
  const FitCase& fit = GetParam();
  EXPECT_EQ(fit_monitor(fit.monitor_width, fit.monitor_height, fit.stream_width, fit.stream_height),
            fit.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitMonitor,
    ::testing::Values(FitCase{2388, 1668, 2388, 1668, {0, 0, 2388, 1668}},
                      // Wider: the full width, 2388 / 1.777... = 1343.25 rows, centred.
                      FitCase{1920, 1080, 2388, 1668, {0, 162, 2388, 1343}},
                      // Portrait: the full height, 1668 * 0.5625 = 938.25 columns.
                      FitCase{1080, 1920, 2388, 1668, {725, 0, 938, 1668}},
                      // An odd monitor one column short of the stream: offsets round down to 0.
                      FitCase{1365, 768, 1366, 768, {0, 0, 1365, 768}},
                      // Halves round away from zero: 4 * 5 / 8 = 2.5 gives 3, in either direction.
                      FitCase{8, 5, 4, 4, {0, 0, 4, 3}}, FitCase{5, 8, 4, 4, {0, 0, 3, 4}},
                      // A side that rounds to 0 is drawn 1 pixel thick.
                      FitCase{10000, 1, 2, 2, {0, 0, 2, 1}},
                      FitCase{1, 10000, 2, 2, {0, 0, 1, 2}}));

// ---- frames ----

TEST(ScreenCapture, AMonitorOfTheStreamSizeIsCopiedOneToOneWithoutBars) {
  Rig rig(primary_monitor(100, 50, 2388, 1668));
  // Every pixel differs from its neighbours, so that a shifted or flipped copy shows.
  const auto paint = [](std::uint32_t x, std::uint32_t y) {
    return Pixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                 static_cast<std::uint8_t>((x >> 8) + (y >> 8) * 16 + 1), 0};
  };
  ASSERT_TRUE(rig.grabber->set_desktop(picture(2600, 1800, paint)));
  ScreenCapture capture = rig.open(2388, 1668);
  const auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_EQ(frame->size(), std::size_t{2388} * 1668 * 4);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < 1668; ++y) {
    for (std::uint32_t x = 0; x < 2388; ++x) {
      if (pixel_at(*frame, 2388, x, y) != paint(x + 100, y + 50)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
  const std::vector<std::string> requests = rig.grabber->take_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "grab 100,50 2388x1668");
}

struct LetterboxCase {
  std::int32_t monitor_width;
  std::int32_t monitor_height;
  DrawnArea area;
};

class ScreenCaptureLetterbox : public ::testing::TestWithParam<LetterboxCase> {};

// The monitor in four colours, one per quadrant, inside a desktop of another colour: the bars are
// exactly black, the drawn area holds only the monitor's colours (a grab off by a pixel would
// blend the desktop's in), and each corner of the area shows its own quadrant.
TEST_P(ScreenCaptureLetterbox, DrawsTheMonitorCentredBetweenBlackBars) {
  const LetterboxCase& box = GetParam();
  const auto mw = static_cast<std::uint32_t>(box.monitor_width);
  const auto mh = static_cast<std::uint32_t>(box.monitor_height);
  constexpr std::array<Pixel, 4> quadrants = {Pixel{200, 10, 10, 0}, Pixel{10, 200, 10, 0},
                                              Pixel{10, 10, 200, 0}, Pixel{90, 90, 90, 0}};
  const auto paint = [&](std::uint32_t x, std::uint32_t y) {
    if (x < 40 || y < 30 || x >= 40 + mw || y >= 30 + mh) return kOutside;
    return quadrants[(x - 40 < mw / 2 ? 0 : 1) + (y - 30 < mh / 2 ? 0 : 2)];
  };
  Rig rig(primary_monitor(40, 30, box.monitor_width, box.monitor_height));
  ASSERT_TRUE(rig.grabber->set_desktop(picture(mw + 80, mh + 60, paint)));
  ScreenCapture capture = rig.open(2388, 1668);
  const auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();

  const DrawnArea& area = box.area;
  std::size_t lit_bars = 0;
  std::size_t foreign = 0;
  for (std::uint32_t y = 0; y < 1668; ++y) {
    for (std::uint32_t x = 0; x < 2388; ++x) {
      const Pixel pixel = pixel_at(*frame, 2388, x, y);
      const bool inside =
          x >= area.x0 && x < area.x0 + area.width && y >= area.y0 && y < area.y0 + area.height;
      if (!inside && pixel != kBlack) ++lit_bars;
      // Inside, a colour of the monitor or a blend of two of them (never the desktop's grey 7).
      if (inside && (pixel == kBlack || pixel[0] < 10 || pixel[1] < 10 || pixel[2] < 10)) {
        ++foreign;
      }
    }
  }
  EXPECT_EQ(lit_bars, 0u);
  EXPECT_EQ(foreign, 0u);
  const std::uint32_t right = area.x0 + area.width - 1;
  const std::uint32_t bottom = area.y0 + area.height - 1;
  EXPECT_EQ(pixel_at(*frame, 2388, area.x0, area.y0), quadrants[0]);
  EXPECT_EQ(pixel_at(*frame, 2388, right, area.y0), quadrants[1]);
  EXPECT_EQ(pixel_at(*frame, 2388, area.x0, bottom), quadrants[2]);
  EXPECT_EQ(pixel_at(*frame, 2388, right, bottom), quadrants[3]);
  // The whole monitor is read, at its place on the desktop.
  const std::vector<std::string> requests = rig.grabber->take_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "grab 40,30 " + std::to_string(mw) + "x" + std::to_string(mh));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenCaptureLetterbox,
                         ::testing::Values(LetterboxCase{1920, 1080, {0, 162, 2388, 1343}},
                                           LetterboxCase{1080, 1920, {725, 0, 938, 1668}}));

struct ScalerCase {
  const char* name;
  std::uint32_t monitor_width;
  std::uint32_t monitor_height;
  std::vector<std::uint8_t> monitor;  // one grey value per pixel, row-major
  std::uint32_t stream_width;
  std::uint32_t stream_height;
  std::vector<std::uint8_t> expected;
};

void PrintTo(const ScalerCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class ScreenCaptureScaler : public ::testing::TestWithParam<ScalerCase> {};

TEST_P(ScreenCaptureScaler, AveragesTheAreaEachPixelCovers) {
  const ScalerCase& scaler = GetParam();
  Rig rig(primary_monitor(0, 0, static_cast<std::int32_t>(scaler.monitor_width),
                          static_cast<std::int32_t>(scaler.monitor_height)));
  ASSERT_TRUE(rig.grabber->set_desktop(
      picture(scaler.monitor_width, scaler.monitor_height, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t grey = scaler.monitor[y * scaler.monitor_width + x];
        return Pixel{grey, grey, grey, 255};
      })));
  ScreenCapture capture = rig.open(scaler.stream_width, scaler.stream_height);
  const auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  std::vector<std::uint8_t> greys;
  for (std::size_t at = 0; at < frame->size(); at += 4) {
    EXPECT_EQ((*frame)[at], (*frame)[at + 1]);
    EXPECT_EQ((*frame)[at], (*frame)[at + 2]);
    greys.push_back((*frame)[at]);
  }
  EXPECT_EQ(greys, scaler.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenCaptureScaler,
    ::testing::Values(
        ScalerCase{"Halves",
                   4,
                   4,
                   {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150},
                   2,
                   2,
                   {25, 45, 105, 125}},
        // Each frame pixel covers one and a half monitor pixels: weights 2/3 and 1/3.
        ScalerCase{
            "TwoThirds", 3, 3, {0, 90, 180, 0, 90, 180, 0, 90, 180}, 2, 2, {30, 150, 30, 150}},
        ScalerCase{"Doubles",
                   2,
                   2,
                   {10, 20, 30, 40},
                   4,
                   4,
                   {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40}},
        // Two and a half monitor pixels to each frame pixel: three taps, the middle pixel shared.
        ScalerCase{"FiveIntoTwoAlong",
                   5,
                   5,
                   {0,   50,  100, 150, 200, 0,   50,  100, 150, 200, 0,   50, 100,
                    150, 200, 0,   50,  100, 150, 200, 0,   50,  100, 150, 200},
                   2,
                   2,
                   {40, 160, 40, 160}},
        ScalerCase{"FiveIntoTwoDown",
                   5,
                   5,
                   {0,   0,   0,   0,   0,   50,  50,  50,  50,  50,  100, 100, 100,
                    100, 100, 150, 150, 150, 150, 150, 200, 200, 200, 200, 200},
                   2,
                   2,
                   {40, 40, 160, 160}},
        // Averages round half up: 0.25 gives 0, 0.5 and 0.75 give 1.
        ScalerCase{"QuarterDown", 2, 2, {0, 0, 0, 1}, 1, 1, {0}},
        ScalerCase{"HalfUp", 2, 2, {0, 0, 1, 1}, 1, 1, {1}},
        ScalerCase{"ThreeQuartersUp", 2, 2, {1, 1, 1, 0}, 1, 1, {1}}),
    [](const ::testing::TestParamInfo<ScalerCase>& case_info) {
      return std::string(case_info.param.name);
    });

// The exact area average of `monitor` (width x height, one grey per pixel) for frame pixel
// (x, y) of a drawn area `drawn_width` x `drawn_height`.
double area_average(const std::vector<std::uint8_t>& monitor, std::uint32_t width,
                    std::uint32_t height, std::uint32_t drawn_width, std::uint32_t drawn_height,
                    std::uint32_t x, std::uint32_t y) {
  const double fx = static_cast<double>(width) / drawn_width;
  const double fy = static_cast<double>(height) / drawn_height;
  double sum = 0;
  for (std::uint32_t sy = 0; sy < height; ++sy) {
    const double overlap_y = std::min<double>(sy + 1, (y + 1) * fy) - std::max<double>(sy, y * fy);
    if (overlap_y <= 0) continue;
    for (std::uint32_t sx = 0; sx < width; ++sx) {
      const double overlap_x =
          std::min<double>(sx + 1, (x + 1) * fx) - std::max<double>(sx, x * fx);
      if (overlap_x > 0) sum += overlap_x * overlap_y * monitor[sy * width + sx];
    }
  }
  return sum / (fx * fy);
}

struct AverageCase {
  std::uint32_t monitor_width;
  std::uint32_t monitor_height;
  std::uint32_t stream_width;
  std::uint32_t stream_height;
};

class ScreenCaptureAverages : public ::testing::TestWithParam<AverageCase> {};

// Pseudo-random greys through every path of the scaler (one, two and more taps on each axis,
// rows with and without a part block at their end): each frame pixel within 1 of the exact
// average.
TEST_P(ScreenCaptureAverages, MatchTheExactAreaAverageWithinOne) {
  const AverageCase& sizes = GetParam();
  std::vector<std::uint8_t> monitor(std::size_t{sizes.monitor_width} * sizes.monitor_height);
  std::uint32_t state = 12345;
  for (std::uint8_t& grey : monitor) {
    state = state * 1103515245 + 12345;
    grey = static_cast<std::uint8_t>(state >> 16);
  }
  Rig rig(primary_monitor(0, 0, static_cast<std::int32_t>(sizes.monitor_width),
                          static_cast<std::int32_t>(sizes.monitor_height)));
  ASSERT_TRUE(rig.grabber->set_desktop(
      picture(sizes.monitor_width, sizes.monitor_height, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t grey = monitor[y * sizes.monitor_width + x];
        return Pixel{grey, grey, grey, 0};
      })));
  ScreenCapture capture = rig.open(sizes.stream_width, sizes.stream_height);
  const auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  const DrawnArea area = fit_monitor(static_cast<std::int32_t>(sizes.monitor_width),
                                     static_cast<std::int32_t>(sizes.monitor_height),
                                     sizes.stream_width, sizes.stream_height);
  std::size_t off = 0;
  for (std::uint32_t y = 0; y < area.height; ++y) {
    for (std::uint32_t x = 0; x < area.width; ++x) {
      const double expected = area_average(monitor, sizes.monitor_width, sizes.monitor_height,
                                           area.width, area.height, x, y);
      const Pixel pixel = pixel_at(*frame, sizes.stream_width, area.x0 + x, area.y0 + y);
      if (std::abs(pixel[0] - expected) > 1 || pixel[1] != pixel[0] || pixel[2] != pixel[0]) {
        if (off++ == 0) ADD_FAILURE() << x << "," << y << ": " << +pixel[0] << " for " << expected;
      }
    }
  }
  EXPECT_EQ(off, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenCaptureAverages,
                         ::testing::Values(AverageCase{37, 23, 50, 31}, AverageCase{61, 40, 20, 14},
                                           AverageCase{200, 100, 30, 16},
                                           AverageCase{9, 16, 64, 64},
                                           AverageCase{96, 54, 80, 46}));

TEST(ScreenCapture, FollowsAMovedMonitorOnlyOnceHalfASecondHasPassed) {
  // Two monitors' worth of desktop: blue on the left, red on the right.
  Rig rig(primary_monitor(0, 0, 64, 32));
  ASSERT_TRUE(rig.grabber->set_desktop(picture(128, 64, [](std::uint32_t x, std::uint32_t) {
    return x < 64 ? Pixel{255, 0, 0, 0} : Pixel{0, 0, 255, 0};
  })));
  ScreenCapture capture = rig.open(64, 32);
  const auto first = capture.capture_frame();
  ASSERT_TRUE(first) << first.error();
  const std::uint8_t* frame_memory = first->data();
  EXPECT_EQ(pixel_at(*first, 64, 10, 10), (Pixel{255, 0, 0, 0}));

  rig.displays->script([](platform::ScriptedDisplayModel& model) {
    model.monitors[0].x = 64;
    model.monitors[0].height = 64;  // and a portrait mode: 64x64 into 64x32
  });
  rig.grabber->take_requests();
  rig.clock->advance(std::chrono::milliseconds(499));
  auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(pixel_at(*frame, 64, 10, 10), (Pixel{255, 0, 0, 0}));
  EXPECT_EQ(rig.grabber->take_requests().front(), "grab 0,0 64x32");

  rig.clock->advance(std::chrono::milliseconds(1));
  frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(rig.grabber->take_requests().front(), "grab 64,0 64x64");
  EXPECT_EQ(capture.monitor().x, 64);
  // 64x64 fits as 32x32 at x0 16: red there, black bars beside it.
  EXPECT_EQ(pixel_at(*frame, 64, 16, 0), (Pixel{0, 0, 255, 0}));
  EXPECT_EQ(pixel_at(*frame, 64, 47, 31), (Pixel{0, 0, 255, 0}));
  EXPECT_EQ(pixel_at(*frame, 64, 15, 0), kBlack);
  EXPECT_EQ(pixel_at(*frame, 64, 48, 31), kBlack);
  // The frame stays where it was allocated.
  EXPECT_EQ(frame->data(), frame_memory);

  // A monitor that is gone keeps its last rectangle.
  rig.displays->script([](platform::ScriptedDisplayModel& model) { model.monitors.clear(); });
  rig.clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(capture.capture_frame());
  EXPECT_EQ(rig.grabber->take_requests().front(), "grab 64,0 64x64");
}

TEST(ScreenCapture, AFailedGrabIsTheCapturesError) {
  Rig rig(primary_monitor(0, 0, 64, 32));
  ScreenCapture capture = rig.open(64, 32);
  EXPECT_EQ(capture.capture_frame().error(),
            "Screen capture failed: there is no desktop to capture");
  ASSERT_TRUE(rig.grabber->set_desktop(picture(64, 32, [](auto, auto) { return kOutside; })));
  rig.grabber->fail_grabs("the X display connection was lost");
  EXPECT_EQ(capture.capture_frame().error(),
            "Screen capture failed: the X display connection was lost");
  rig.grabber->fail_grabs(std::nullopt);
  EXPECT_TRUE(capture.capture_frame());
}

struct SizeCase {
  std::int32_t monitor_width;
  std::int32_t monitor_height;
  std::uint32_t stream_width;
  std::uint32_t stream_height;
  bool valid;
};

class ScreenCaptureSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ScreenCaptureSizes, RefusesSidesThatAreNotPositiveOrTooLong) {
  const SizeCase& size = GetParam();
  Rig rig(primary_monitor(0, 0, size.monitor_width, size.monitor_height));
  auto capture = new_screen_capture(rig.grabber, rig.displays, rig.clock, rig.monitor, 100,
                                    size.stream_width, size.stream_height);
  if (size.valid) {
    EXPECT_TRUE(capture);
    return;
  }
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "Windows primary display has invalid capture dimensions");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenCaptureSizes,
    ::testing::Values(SizeCase{0, 1080, 1920, 1080, false}, SizeCase{1920, -1, 1920, 1080, false},
                      SizeCase{1920, 1080, 0, 1080, false}, SizeCase{1920, 1080, 1920, 0, false},
                      SizeCase{1920, 1080, 16386, 1080, false},
                      SizeCase{16385, 2, 1920, 1080, false}, SizeCase{2, 2, 2, 2, true}));

// ---- the cursor ----

platform::CursorImage solid_cursor(std::uint64_t serial, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t hotspot_x, std::uint32_t hotspot_y,
                                   std::uint32_t argb = 0xffffffff) {
  return {.serial = serial,
          .width = width,
          .height = height,
          .hotspot_x = hotspot_x,
          .hotspot_y = hotspot_y,
          .argb = std::vector<std::uint32_t>(std::size_t{width} * height, argb)};
}

struct PlacementCase {
  const char* name;
  platform::Monitor monitor;
  DrawnArea area;
  platform::CursorState cursor;
  platform::CursorImage image;
  std::optional<CursorPlacement> expected;
};

void PrintTo(const PlacementCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class PlaceCursor : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlaceCursor, ScalesThePositionTheHotSpotAndTheSize) {
  const PlacementCase& placement = GetParam();
  EXPECT_EQ(place_cursor(placement.cursor, placement.monitor, placement.area, placement.image),
            placement.expected);
}

const platform::Monitor kWide = primary_monitor(100, 50, 1920, 1080);
constexpr DrawnArea kWideArea{0, 162, 2388, 1343};
const platform::Monitor kSmall = primary_monitor(0, 0, 8, 8);
constexpr DrawnArea kHalfArea{0, 0, 4, 4};

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceCursor,
    ::testing::Values(
        // 960 * 2388 / 1920 = 1194, 162 + 540 * 1343 / 1080 = 162 + 671.5 = 834; the hot spot
        // (4, 8) becomes (5, 10) and 32x32 becomes 40x40.
        PlacementCase{"Centre",
                      kWide,
                      kWideArea,
                      {true, 1060, 590, 1},
                      solid_cursor(1, 32, 32, 4, 8),
                      CursorPlacement{1194, 834, 1189, 824, 40, 40}},
        PlacementCase{"LastColumn",
                      kWide,
                      kWideArea,
                      {true, 2019, 50, 1},
                      solid_cursor(1, 32, 32, 0, 0),
                      CursorPlacement{2387, 162, 2387, 162, 40, 40}},
        PlacementCase{"RightEdge",
                      kWide,
                      kWideArea,
                      {true, 2020, 50, 1},
                      solid_cursor(1, 32, 32, 0, 0),
                      std::nullopt},
        PlacementCase{"BottomEdge",
                      kWide,
                      kWideArea,
                      {true, 100, 1130, 1},
                      solid_cursor(1, 32, 32, 0, 0),
                      std::nullopt},
        PlacementCase{"LeftOfTheMonitor",
                      kWide,
                      kWideArea,
                      {true, 99, 50, 1},
                      solid_cursor(1, 32, 32, 0, 0),
                      std::nullopt},
        PlacementCase{"AboveTheMonitor",
                      kWide,
                      kWideArea,
                      {true, 100, 49, 1},
                      solid_cursor(1, 32, 32, 0, 0),
                      std::nullopt},
        PlacementCase{"Hidden",
                      kWide,
                      kWideArea,
                      {false, 1060, 590, 1},
                      solid_cursor(1, 32, 32, 0, 0),
                      std::nullopt},
        // Halved: 5 * 0.5 = 2.5 gives 3, a hot spot of 1 gives 1 (halves away from zero).
        PlacementCase{"HalvesAwayFromZero",
                      kSmall,
                      kHalfArea,
                      {true, 5, 5, 1},
                      solid_cursor(1, 3, 3, 1, 1),
                      CursorPlacement{3, 3, 2, 2, 2, 2}},
        // A picture that shrinks below 2 pixels is drawn 1 pixel wide.
        PlacementCase{"AtLeastOnePixel",
                      kSmall,
                      kHalfArea,
                      {true, 0, 0, 1},
                      solid_cursor(1, 2, 2, 0, 0),
                      CursorPlacement{0, 0, 0, 0, 1, 1}}),
    [](const ::testing::TestParamInfo<PlacementCase>& case_info) {
      return std::string(case_info.param.name);
    });

constexpr Pixel kDesktopGrey{50, 50, 50, 0};

struct CursorFrameCase {
  const char* name;
  platform::CursorState cursor;
  std::optional<std::array<std::uint32_t, 2>> white_at;  // none: the frame is the desktop
};

void PrintTo(const CursorFrameCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class ScreenCaptureCursor : public ::testing::TestWithParam<CursorFrameCase> {};

// A 16x8 monitor shown 1:1 with a white 2x2 cursor: drawn where it points, or not at all.
TEST_P(ScreenCaptureCursor, DrawsAShownCursorOnTheMonitorOnly) {
  const CursorFrameCase& cursor = GetParam();
  Rig rig(primary_monitor(0, 0, 16, 8));
  ASSERT_TRUE(rig.grabber->set_desktop(picture(32, 8, [](auto, auto) { return kDesktopGrey; })));
  rig.grabber->set_cursor(cursor.cursor);
  rig.grabber->set_cursor_image(solid_cursor(cursor.cursor.serial, 2, 2, 0, 0));
  ScreenCapture capture = rig.open(16, 8);
  const auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  std::size_t white = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const Pixel pixel = pixel_at(*frame, 16, x, y);
      if (pixel == Pixel{255, 255, 255, 0}) {
        ++white;
      } else {
        EXPECT_EQ(pixel, kDesktopGrey) << x << "," << y;
      }
    }
  }
  if (!cursor.white_at) {
    EXPECT_EQ(white, 0u);
    return;
  }
  const auto [x, y] = *cursor.white_at;
  EXPECT_EQ(pixel_at(*frame, 16, x, y), (Pixel{255, 255, 255, 0}));
  // Clipped at the frame's right edge: one column of two rows.
  EXPECT_EQ(white, x == 15 ? 2u : 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenCaptureCursor,
    ::testing::Values(
        CursorFrameCase{"Inside", {true, 5, 3, 1}, std::array<std::uint32_t, 2>{5, 3}},
        CursorFrameCase{"LastColumn", {true, 15, 3, 1}, std::array<std::uint32_t, 2>{15, 3}},
        CursorFrameCase{"RightEdge", {true, 16, 3, 1}, std::nullopt},
        CursorFrameCase{"Hidden", {false, 5, 3, 1}, std::nullopt}),
    [](const ::testing::TestParamInfo<CursorFrameCase>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(ScreenCapture, BlendsAPremultipliedCursorOverTheFrame) {
  Rig rig(primary_monitor(0, 0, 16, 8));
  ASSERT_TRUE(rig.grabber->set_desktop(picture(16, 8, [](auto, auto) { return kDesktopGrey; })));
  rig.grabber->set_cursor(platform::CursorState{true, 4, 4, 9});
  // Half-covering grey 0x40 (premultiplied), and a fully transparent pixel beside it.
  platform::CursorImage image = solid_cursor(9, 2, 1, 0, 0, 0x80404040);
  image.argb[1] = 0;
  rig.grabber->set_cursor_image(image);
  ScreenCapture capture = rig.open(16, 8);
  const auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  // 0x40 + 50 * (255 - 128) / 255 = 64 + 25.
  EXPECT_EQ(pixel_at(*frame, 16, 4, 4), (Pixel{89, 89, 89, 0}));
  EXPECT_EQ(pixel_at(*frame, 16, 5, 4), kDesktopGrey);
}

TEST(ScreenCapture, ReadsTheCursorPictureOnlyWhenItsShapeChangesAndLogsTheFirstDrawingOnce) {
  Rig rig(primary_monitor(100, 50, 1920, 1080));
  ASSERT_TRUE(rig.grabber->set_desktop(picture(2100, 1200, [](auto, auto) { return kOutside; })));
  rig.grabber->set_cursor(platform::CursorState{true, 1060, 590, 1});
  rig.grabber->set_cursor_image(solid_cursor(1, 32, 32, 4, 8));
  ScreenCapture capture = rig.open(2388, 1668);
  const auto count_image_reads = [&] {
    const std::vector<std::string> requests = rig.grabber->take_requests();
    return std::count(requests.begin(), requests.end(), "cursor image");
  };

  ::testing::internal::CaptureStderr();
  auto frame = capture.capture_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(count_image_reads(), 1);
  // The scaled 40x40 picture: its corner at (1189, 824), its last pixel at (1228, 863).
  EXPECT_EQ(pixel_at(*frame, 2388, 1189, 824), (Pixel{255, 255, 255, 0}));
  EXPECT_EQ(pixel_at(*frame, 2388, 1228, 863), (Pixel{255, 255, 255, 0}));
  EXPECT_EQ(pixel_at(*frame, 2388, 1188, 824), kOutside);
  EXPECT_EQ(pixel_at(*frame, 2388, 1229, 863), kOutside);

  ASSERT_TRUE(capture.capture_frame());
  EXPECT_EQ(count_image_reads(), 0);

  rig.grabber->set_cursor(platform::CursorState{true, 1061, 590, 2});
  rig.grabber->set_cursor_image(solid_cursor(2, 16, 16, 0, 0));
  ASSERT_TRUE(capture.capture_frame());
  EXPECT_EQ(count_image_reads(), 1);
  // A picture that cannot be read keeps the last one, and is not asked for again.
  rig.grabber->set_cursor(platform::CursorState{true, 1061, 590, 3});
  rig.grabber->set_cursor_image(std::nullopt);
  frame = capture.capture_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(count_image_reads(), 1);
  EXPECT_EQ(pixel_at(*frame, 2388, 1195, 834), (Pixel{255, 255, 255, 0}));
  ASSERT_TRUE(capture.capture_frame());
  EXPECT_EQ(count_image_reads(), 0);

  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "[tessarix-streamer] Windows cursor composition active at (1194, 834)\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("cursor composition"), log.rfind("cursor composition")) << log;
}

}  // namespace screen_capture_testing
}  // namespace tessarix::video
