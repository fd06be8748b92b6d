// This computer's display topology: where each monitor lands in the box around all of them, the
// monitors left out, the screen size used when none can be read, desktops that linked computers
// will refuse, and the half-second copy the pointer reads.
#include "computer_link/display_topology.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "computer_link/arrangement_geometry.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_displays.h"
#include "runtime/clock.h"

namespace display_topology_test {
namespace {

using namespace std::chrono_literals;
using tessarix::platform::DesktopBounds;
using tessarix::platform::Monitor;
using tessarix::platform::RecordingInputInjector;
using tessarix::platform::ScriptedDisplayModel;
using tessarix::platform::ScriptedDisplays;
using tessarix::records::DisplayMonitor;
using tessarix::records::DisplayTopology;
namespace cl = tessarix::computer_link;

Monitor monitor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                bool primary = false) {
  return Monitor{"DP-1", "DP-1", x, y, width, height, primary};
}

ScriptedDisplayModel with_monitors(std::vector<Monitor> monitors) {
  ScriptedDisplayModel model;
  model.monitors = std::move(monitors);
  return model;
}

// What this computer says of one of its monitors, the pixel size repeating the size.
DisplayMonitor external(std::uint32_t id, bool primary, double x, double y, std::uint32_t width,
                        std::uint32_t height) {
  const double w = width;
  const double h = height;
  return DisplayMonitor{id, "external", primary, x, y, w, h, width, height};
}

TEST(DisplayTopologyTest, MonitorsArePlacedFromTheTopLeftCornerOfTheBoxAroundThem) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    DisplayTopology expected;
  };
  const Case cases[] = {
      {"one monitor",
       {monitor(0, 0, 1920, 1080, true)},
       {1920, 1080, {external(1, true, 0, 0, 1920, 1080)}, false}},
      {"a second monitor left of the primary and lower",
       {monitor(0, 0, 1920, 1080, true), monitor(-1280, 200, 1280, 1024)},
       {3200,
        1224,
        {external(1, true, 1280, 0, 1920, 1080), external(2, false, 0, 200, 1280, 1024)},
        false}},
      {"the same monitors enumerated the other way round",
       {monitor(-1280, 200, 1280, 1024), monitor(0, 0, 1920, 1080, true)},
       {3200,
        1224,
        {external(1, false, 0, 200, 1280, 1024), external(2, true, 1280, 0, 1920, 1080)},
        false}},
      {"a monitor above the primary",
       {monitor(0, 0, 2560, 1440, true), monitor(320, -1080, 1920, 1080)},
       {2560,
        2520,
        {external(1, true, 0, 1080, 2560, 1440), external(2, false, 320, 0, 1920, 1080)},
        false}},
      {"monitors apart, neither at the desktop's origin",
       {monitor(500, 300, 1000, 1000, true), monitor(3500, 800, 1000, 500)},
       {4000,
        1000,
        {external(1, true, 0, 0, 1000, 1000), external(2, false, 3000, 500, 1000, 500)},
        false}},
      {"monitors without area take no number",
       {monitor(0, 0, 1920, 1080, true), monitor(1920, 0, 1920, 0), monitor(1920, 0, -5, 1080),
        monitor(-9000, -9000, 0, 0), monitor(-1280, 200, 1280, 1024)},
       {3200,
        1224,
        {external(1, true, 1280, 0, 1920, 1080), external(2, false, 0, 200, 1280, 1024)},
        false}},
      {"the primary flag is the desktop's, even when it names none",
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080)},
       {3840,
        1080,
        {external(1, false, 0, 0, 1920, 1080), external(2, false, 1920, 0, 1920, 1080)},
        false}},
      {"the primary flag is the desktop's, on a later monitor",
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1920, 1080, true)},
       {3840,
        1080,
        {external(1, false, 0, 0, 1920, 1080), external(2, true, 1920, 0, 1920, 1080)},
        false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DisplayTopology> topology = cl::topology_of_monitors(c.monitors);
    ASSERT_TRUE(topology);
    EXPECT_EQ(*topology, c.expected);
    EXPECT_TRUE(cl::is_valid_topology(*topology));
  }
}

TEST(DisplayTopologyTest, NoMonitorWithAreaGivesNoTopology) {
  EXPECT_EQ(cl::topology_of_monitors({}), std::nullopt);
  const std::vector<Monitor> flat = {monitor(0, 0, 1920, 0, true), monitor(0, 0, -1, 1080)};
  EXPECT_EQ(cl::topology_of_monitors(flat), std::nullopt);
}

TEST(DisplayTopologyTest, WithoutMonitorsTheScreenSizeIsOnePrimaryMonitor) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    DesktopBounds screen;
    DisplayTopology expected;
  };
  const Case cases[] = {
      {"no monitor",
       {},
       {0, 0, 1920, 1080},
       {1920, 1080, {external(1, true, 0, 0, 1920, 1080)}, false}},
      {"a screen that says it has no size",
       {},
       {0, 0, 0, 0},
       {1, 1, {external(1, true, 0, 0, 1, 1)}, false}},
      {"a screen away from the origin",
       {},
       {-100, -50, 800, 600},
       {800, 600, {external(1, true, 0, 0, 800, 600)}, false}},
      {"only a monitor without height",
       {monitor(0, 0, 2560, 0, true)},
       {0, 0, 1024, 768},
       {1024, 768, {external(1, true, 0, 0, 1024, 768)}, false}},
      {"monitors that can be read: the screen size is not used",
       {monitor(0, 0, 1920, 1080, true), monitor(-1280, 200, 1280, 1024)},
       {0, 0, 640, 480},
       {3200,
        1224,
        {external(1, true, 1280, 0, 1920, 1080), external(2, false, 0, 200, 1280, 1024)},
        false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDisplays displays(with_monitors(c.monitors));
    RecordingInputInjector screen;
    screen.set_desktop(c.screen);
    EXPECT_EQ(cl::enumerate_display_topology(displays, screen), c.expected);
  }
}

// The desktop is reported as it is; the computer that receives it decides it cannot use it.
TEST(DisplayTopologyTest, DesktopsBeyondTheLimitsAreReportedWholeAndRefusedByPeers) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const auto in_a_row = [](int count, std::int32_t width, std::int32_t height) {
    std::vector<Monitor> row;
    for (int i = 0; i < count; ++i) row.push_back(monitor(i * width, 0, width, height, i == 0));
    return row;
  };
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::size_t monitor_count;
    double width;
    double height;
    bool usable;
  };
  const Case cases[] = {
      {"16 monitors, 32768 wide", in_a_row(16, 2048, 1152), 16, 32768, 1152, true},
      {"17 monitors", in_a_row(17, 1920, 1080), 17, 32640, 1080, false},
      {"one pixel too wide",
       {monitor(0, 0, 16384, 1080, true), monitor(16384, 0, 16385, 1080)},
       2,
       32769,
       1080,
       false},
      {"one pixel too tall",
       {monitor(0, 0, 1920, 16384, true), monitor(0, -16385, 1920, 16385)},
       2,
       1920,
       32769,
       false},
      {"monitors at both ends of the coordinate range",
       {monitor(kMin, 0, 100, 100, true), monitor(kMax - 99, kMax - 99, 100, 100)},
       2,
       4294967296.0,
       2147483648.0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DisplayTopology> topology = cl::topology_of_monitors(c.monitors);
    ASSERT_TRUE(topology);
    EXPECT_EQ(topology->monitors.size(), c.monitor_count);
    EXPECT_EQ(topology->width, c.width);
    EXPECT_EQ(topology->height, c.height);
    EXPECT_EQ(cl::is_valid_topology(*topology), c.usable);
  }
}

TEST(DisplayTopologyTest, TheFarMonitorOfAHugeDesktopKeepsItsExactPosition) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::vector<Monitor> monitors = {monitor(kMin, kMin, 100, 100, true),
                                         monitor(kMax - 99, kMax - 99, 100, 100)};
  const std::optional<DisplayTopology> topology = cl::topology_of_monitors(monitors);
  ASSERT_TRUE(topology);
  EXPECT_EQ(topology->monitors.at(1), external(2, false, 4294967196.0, 4294967196.0, 100, 100));
}

TEST(DisplayTopologyTest, ThePointersCopyIsKeptHalfASecondWhileFreshOnesSeeEveryChange) {
  auto clock = std::make_shared<tessarix::runtime::ManualClock>();
  auto displays =
      std::make_shared<ScriptedDisplays>(with_monitors({monitor(0, 0, 1920, 1080, true)}));
  auto screen = std::make_shared<RecordingInputInjector>();
  cl::InputTopologyCache cache(cl::display_topology_source(displays, screen), clock);
  const DisplayTopology one_monitor{1920, 1080, {external(1, true, 0, 0, 1920, 1080)}, false};
  const DisplayTopology two_monitors{
      3200,
      1224,
      {external(1, true, 1280, 0, 1920, 1080), external(2, false, 0, 200, 1280, 1024)},
      false};

  EXPECT_EQ(cache.cached_input_topology(), one_monitor);
  displays->script([](ScriptedDisplayModel& model) {
    model.monitors.push_back(monitor(-1280, 200, 1280, 1024));
  });
  clock->advance(200ms);
  EXPECT_EQ(cache.cached_input_topology(), one_monitor);
  // A message's topology is built afresh and leaves the pointer's copy as it was.
  EXPECT_EQ(cl::enumerate_display_topology(*displays, *screen), two_monitors);
  clock->advance(299'999'999ns);
  EXPECT_EQ(cache.cached_input_topology(), one_monitor);
  clock->advance(1ns);
  EXPECT_EQ(cache.cached_input_topology(), two_monitors);
}

TEST(DisplayTopologyTest, TheSourceKeepsTheFacilitiesItWasGiven) {
  cl::TopologySource source;
  {
    auto displays = std::make_shared<ScriptedDisplays>();
    auto screen = std::make_shared<RecordingInputInjector>();
    screen->set_desktop({0, 0, 1280, 720});
    source = cl::display_topology_source(displays, screen);
  }
  EXPECT_EQ(source(), (DisplayTopology{1280, 720, {external(1, true, 0, 0, 1280, 720)}, false}));
}

}  // namespace
}  // namespace display_topology_test
