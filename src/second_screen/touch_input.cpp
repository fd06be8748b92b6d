// Mapping contacts onto the second screen's monitor and injecting them.
#include "second_screen/touch_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "second_screen/second_screen_status.h"
#include "second_screen/virtual_display.h"

namespace tessarix::second_screen {
namespace {

using platform::MouseInputSpec;

double unit_clamped(double value) {
  if (std::isnan(value) || value < 0) return 0;
  return value > 1 ? 1 : value;
}

std::int32_t saturating_times(std::int32_t value, std::int32_t factor) {
  const std::int64_t product = std::int64_t{value} * factor;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      product, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void send_one(platform::InputInjector& injector, std::uint32_t flags, std::int32_t data = 0) {
  const std::array input{MouseInputSpec{
      .dx = 0, .dy = 0, .mouse_data = static_cast<std::uint32_t>(data), .flags = flags}};
  // A desktop that takes fewer inputs than sent is not told about: touch goes on.
  (void)injector.send_mouse_inputs(input);
}

// Places the cursor, then the button action of `action`; runs under the session's status lock.
void inject_pointer_action(DisplayManager& manager, std::string_view action,
                           platform::ScreenPoint point, const std::optional<std::string>& button,
                           records::SecondScreenStatus& status) {
  platform::InputInjector& injector = *manager.facilities().injector;
  (void)injector.set_cursor_position(point);
  const bool right = button && *button == "right";
  const std::uint32_t down = right ? platform::kMouseRightDown : platform::kMouseLeftDown;
  const std::uint32_t up = right ? platform::kMouseRightUp : platform::kMouseLeftUp;
  if (action == "down") {
    send_one(injector, down);
    status.is_mouse_down = true;
  } else if (action == "up" || action == "cancel") {
    send_one(injector, up);
    status.is_mouse_down = false;
  } else if (action == "click" || action == "right_click") {
    send_one(injector, down);
    manager.pause(kClickPause);
    send_one(injector, up);
  }
}

}  // namespace

std::optional<platform::ScreenPoint> apply_second_screen_touch(
    DisplayManager& manager, std::string_view token, const trackpad::TouchContact& contact) {
  const auto session = find_display_session(manager, token);
  if (!session) return std::nullopt;
  return map_touch_to_display(manager, *session, contact);
}

std::optional<platform::ScreenPoint> map_touch_to_display(DisplayManager& manager,
                                                          DisplaySession& session,
                                                          const trackpad::TouchContact& contact) {
  auto locked = session.status.lock();
  if (contact.seq) {
    // Every contact of a batch carries its seq: only the batch's first one is taken.
    if (locked->last_touch_seq && *locked->last_touch_seq >= *contact.seq) return std::nullopt;
    locked->last_touch_seq = contact.seq;
  }
  records::SecondScreenStatus& status = locked->reported;
  ++status.touch_events_processed;
  status.last_pressure =
      std::isfinite(contact.pressure) ? std::clamp(contact.pressure, 0.0, 1.0) : 1.0;
  const auto now = manager.facilities().clock->steady_now();
  if (!locked->touch_monitor_read_at ||
      now - *locked->touch_monitor_read_at >= kTouchMonitorRefresh) {
    locked->touch_monitor =
        list_windows_displays(manager.displays(), capture_display_id(status, session.display_id));
    locked->touch_monitor_read_at = now;
  }
  if (const auto& monitor = locked->touch_monitor) {
    status.origin_x = monitor->x;
    status.origin_y = monitor->y;
    status.logical_width = monitor->width > 0 ? static_cast<std::uint32_t>(monitor->width) : 0;
    status.logical_height = monitor->height > 0 ? static_cast<std::uint32_t>(monitor->height) : 0;
  }
  const double width = status.logical_width != 0 ? status.logical_width : status.width;
  const double height = status.logical_height != 0 ? status.logical_height : status.height;
  const platform::ScreenPoint point{
      saturating_add(saturating_round(unit_clamped(contact.x) * (width - 1)), status.origin_x),
      saturating_add(saturating_round(unit_clamped(contact.y) * (height - 1)), status.origin_y)};
  // A move that carries a seq while nothing is held starts a drag.
  if (contact.seq && contact.phase == "move" && !status.is_mouse_down) {
    inject_pointer_action(manager, "down", point, contact.button, status);
  }
  inject_pointer_action(manager, contact.phase, point, contact.button, status);
  return point;
}

std::optional<std::pair<double, double>> apply_second_screen_scroll(DisplayManager& manager,
                                                                    std::string_view token,
                                                                    double dx, double dy) {
  const auto session = find_display_session(manager, token);
  if (!session) return std::nullopt;
  auto locked = session->status.lock();
  ++locked->reported.scroll_events_processed;
  platform::InputInjector& injector = *manager.facilities().injector;
  const std::int32_t horizontal = saturating_round(dx);
  const std::int32_t vertical = saturating_round(dy);
  if (horizontal != 0) {
    send_one(injector, platform::kMouseHorizontalWheel,
             saturating_times(horizontal, kWheelDataPerUnit));
  }
  if (vertical != 0) {
    send_one(injector, platform::kMouseWheel, saturating_times(vertical, kWheelDataPerUnit));
  }
  return std::pair{dx, dy};
}

void handle_touch_input_message(const state::CompanionState& state, const std::string& token,
                                const records::JsonObject& message) {
  // A device without a second screen has nothing its touches could land on.
  DisplayManager* manager = display_manager(state);
  if (manager == nullptr || !find_display_session(*manager, token)) return;
  handle_touch_input(state, token, trackpad::read_touch_input_batch(message));
}

void handle_touch_input(const state::CompanionState& state, const std::string& token,
                        const trackpad::TouchInput& input) {
  DisplayManager* manager = display_manager(state);
  if (manager == nullptr) return;
  if (const auto* scroll = std::get_if<trackpad::TouchScroll>(&input)) {
    (void)apply_second_screen_scroll(*manager, token, scroll->dx, scroll->dy);
    return;
  }
  for (const auto& contact : std::get<std::vector<trackpad::TouchContact>>(input)) {
    (void)apply_second_screen_touch(*manager, token, contact);
  }
}

}  // namespace tessarix::second_screen
