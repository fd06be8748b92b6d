// Building this computer's display topology from the monitors the desktop reports.
#include "computer_link/display_topology.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "records/record_lists.h"

namespace tessarix::computer_link {
namespace {

bool has_area(const platform::Monitor& monitor) {
  return monitor.width > 0 && monitor.height > 0;
}

// The enclosing box in 64 bits: the right edge of a monitor near the end of the 32-bit range does
// not fit 32 bits, and such a desktop must come out too large rather than wrapped.
struct EnclosingBox {
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t top = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = std::numeric_limits<std::int64_t>::min();

  void enclose(const platform::Monitor& monitor) {
    left = std::min<std::int64_t>(left, monitor.x);
    top = std::min<std::int64_t>(top, monitor.y);
    right = std::max(right, std::int64_t{monitor.x} + monitor.width);
    bottom = std::max(bottom, std::int64_t{monitor.y} + monitor.height);
  }
};

}  // namespace

std::optional<records::DisplayTopology> topology_of_monitors(
    std::span<const platform::Monitor> monitors) {
  // Backends already leave such monitors out; the check lives here once so that none can slip a
  // monitor without area past them and give it a number.
  std::vector<platform::Monitor> shown;
  std::ranges::copy_if(monitors, std::back_inserter(shown), has_area);
  if (shown.empty()) return std::nullopt;

  EnclosingBox box;
  for (const auto& monitor : shown) box.enclose(monitor);

  std::uint32_t next_id = 1;
  auto placed = records::collect_display_monitors(shown, [&](const platform::Monitor& monitor) {
    return records::DisplayMonitor{
        .id = next_id++,
        .kind = std::string(kLocalMonitorKind),
        .primary = monitor.primary,
        .x = static_cast<double>(monitor.x - box.left),
        .y = static_cast<double>(monitor.y - box.top),
        .width = static_cast<double>(monitor.width),
        .height = static_cast<double>(monitor.height),
        .pixel_width = static_cast<std::uint64_t>(monitor.width),
        .pixel_height = static_cast<std::uint64_t>(monitor.height),
    };
  });
  return records::DisplayTopology{
      .width = static_cast<double>(box.right - box.left),
      .height = static_cast<double>(box.bottom - box.top),
      .monitors = std::move(placed),
      .supports_macos_gestures = false,
  };
}

records::DisplayTopology enumerate_display_topology(platform::Displays& displays,
                                                    platform::InputInjector& screen) {
  const std::vector<platform::Monitor> monitors = displays.monitors();
  if (auto topology = topology_of_monitors(monitors)) return *std::move(topology);
  // No monitor could be read: the screen's own size, so the pointer still has somewhere to go.
  const platform::DesktopBounds bounds = screen.desktop_bounds();
  return topology_of_desktop({0, 0, bounds.width, bounds.height});
}

TopologySource display_topology_source(std::shared_ptr<platform::Displays> displays,
                                       std::shared_ptr<platform::InputInjector> screen) {
  return [displays = std::move(displays), screen = std::move(screen)] {
    // A process that drives no displays facility still has the injector's screen.
    if (!displays) {
      const platform::DesktopBounds bounds = screen->desktop_bounds();
      return topology_of_desktop({0, 0, bounds.width, bounds.height});
    }
    return enumerate_display_topology(*displays, *screen);
  };
}

}  // namespace tessarix::computer_link
