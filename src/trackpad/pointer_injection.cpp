// Mouse batches, clamped absolute placement and the stream-display jump.
#include "trackpad/pointer_injection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "runtime/log.h"

namespace tessarix::trackpad {
namespace {

constexpr std::uint32_t kAbsolutePlacementFlags =
    platform::kMouseMove | platform::kMouseVirtualDesk | platform::kMouseAbsolute;

// One axis of an absolute placement: the offset into the desktop, clamped, scaled to 0..65535.
std::int32_t normalized(std::int64_t coordinate, std::int64_t origin, std::int64_t extent) {
  const std::int64_t offset = std::clamp<std::int64_t>(coordinate - origin, 0, extent - 1);
  return static_cast<std::int32_t>(
      std::min<std::int64_t>((offset * 65536 + 32768) / extent, 65535));
}

std::int32_t saturating_sum(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool usb_input_diagnostics_enabled() {
  const char* value = std::getenv("TESSARIX_USB_INPUT_DIAGNOSTICS");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

std::expected<void, std::string> send_input_events(
    platform::InputInjector& injector, std::span<const platform::MouseInputSpec> inputs) {
  const auto result = injector.send_mouse_inputs(inputs);
  if (result.accepted != inputs.size()) {
    return std::unexpected(fmt::format("Windows SendInput accepted {} of {} mouse events: {}",
                                       result.accepted, inputs.size(), result.error));
  }
  static std::once_flag first_success;
  std::call_once(first_success, [&] {
    runtime::log(std::string(kInjectionActiveLine) + std::string(injector.backend_name()));
  });
  return {};
}

platform::MouseInputSpec absolute_placement(platform::DesktopBounds desktop,
                                            platform::ScreenPoint point) {
  return {normalized(point.x, desktop.left, desktop.width),
          normalized(point.y, desktop.top, desktop.height), 0, kAbsolutePlacementFlags};
}

std::expected<void, std::string> place_cursor_clamped(platform::InputInjector& injector,
                                                      platform::ScreenPoint point) {
  // A refused direct placement has no error worth keeping: the absolute input below says more.
  if (injector.set_cursor_position(point)) return {};
  const auto desktop = injector.desktop_bounds();
  if (desktop.width < 1 || desktop.height < 1) {
    return std::unexpected(std::string(kDesktopBoundsUnavailable));
  }
  const platform::MouseInputSpec placement = absolute_placement(desktop, point);
  return send_input_events(injector, std::span(&placement, 1));
}

std::expected<bool, std::string> place_cursor_on_display(platform::InputInjector& injector,
                                                         platform::DesktopBounds display) {
  auto cursor = injector.cursor_position();
  if (!cursor) return std::unexpected("Could not read Second Screen cursor: " + cursor.error());
  if (display.width <= 0 || display.height <= 0) return false;
  const std::int64_t x = cursor->x;
  const std::int64_t y = cursor->y;
  if (x >= display.left && x < std::int64_t{display.left} + display.width && y >= display.top &&
      y < std::int64_t{display.top} + display.height) {
    return false;
  }
  const platform::ScreenPoint centre{saturating_sum(display.left, display.width / 2),
                                     saturating_sum(display.top, display.height / 2)};
  if (auto placed = place_cursor_clamped(injector, centre); !placed) {
    return std::unexpected(placed.error());
  }
  return true;
}

std::expected<bool, std::string> place_stream_cursor(platform::InputInjector& injector,
                                                     const StreamDisplayLookup& lookup,
                                                     std::string_view token) {
  const auto display = lookup ? lookup(token) : std::nullopt;
  if (!display) return false;
  auto moved = place_cursor_on_display(injector, *display);
  if (moved && *moved && usb_input_diagnostics_enabled()) {
    runtime::log_line(
        "[tessarix-usb-input] Second Screen contact requested stream-display cursor placement");
  }
  return moved;
}

}  // namespace tessarix::trackpad
