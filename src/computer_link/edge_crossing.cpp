// Crossing out of this computer, driving the virtual pointer, crossing on or back, and ending the
// drive. The hook waits for every event handled here, so nothing blocks: sending only hands the
// text to the link. The "Windows pointer" lock is taken before the "computer cursor" lock, and the
// cursor lock is never held while the local pointer is parked or the cursor released.
#include "computer_link/edge_crossing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "computer_link/computer_control.h"
#include "computer_link/computer_input.h"
#include "computer_link/key_forwarding.h"
#include "computer_link/relay_routes.h"
#include "records/json_value.h"
#include "runtime/clock.h"

namespace tessarix::computer_link {
namespace {

using records::DisplayTopology;
using records::JsonObject;
using records::JsonValue;

inline constexpr std::string_view kComputerPointer = "computer.pointer";
inline constexpr std::string_view kComputerButton = "computer.button";
inline constexpr std::string_view kComputerScroll = "computer.scroll";

// This computer's desktop as the handler measures it; a side below two pixels counts as one.
struct LocalDesktop {
  double left = 0;
  double top = 0;
  double width = 1;
  double height = 1;
};

// The capture reports points from the top-left corner of the box around the monitors, the box the
// topology spans.
LocalDesktop read_local_desktop(const DisplayTopology& local) {
  return LocalDesktop{.left = 0,
                      .top = 0,
                      .width = local.width < 2 ? 1.0 : local.width,
                      .height = local.height < 2 ? 1.0 : local.height};
}

DisplayTopology local_topology(const ComputerCapture& capture) {
  return capture.input->topology().cached_input_topology();
}

// Holds the local pointer at a pixel of this computer's desktop through the capture, which
// loses none of the movement to the park and reports no event for it.
std::expected<void, std::string> park_pointer(const ComputerCapture& capture, double x, double y) {
  return capture.source->park_pointer(static_cast<std::int32_t>(std::lround(x)),
                                      static_cast<std::int32_t>(std::lround(y)));
}

std::chrono::steady_clock::time_point now_of(const ComputerCapture& capture) {
  return (capture.clock ? capture.clock : runtime::system_clock())->steady_now();
}

JsonObject pointer_message(double x, double y) {
  return JsonObject{
      {"type", JsonValue(kComputerPointer)}, {"x", JsonValue(x)}, {"y", JsonValue(y)}};
}

JsonObject button_message(std::string_view button, bool down) {
  return JsonObject{{"type", JsonValue(kComputerButton)},
                    {"button", JsonValue(button)},
                    {"down", JsonValue(down)}};
}

JsonObject scroll_message(std::int32_t dx, std::int32_t dy) {
  return JsonObject{
      {"type", JsonValue(kComputerScroll)}, {"dx", JsonValue(dx)}, {"dy", JsonValue(dy)}};
}

double clamp_off_edge(double value) {
  if (std::isnan(value)) return 0.5;
  return std::clamp(value, kRemoteEdgeMin, kRemoteEdgeMax);
}

// True once the point (normalised over the topology) lies at least kParkInset pixels inside some
// monitor: the pointer has come back well away from the edge it was parked at.
bool is_well_inside_a_monitor(const DisplayTopology& topology, double x, double y) {
  const double px = x * topology.width;
  const double py = y * topology.height;
  return std::ranges::any_of(topology.monitors, [&](const records::DisplayMonitor& monitor) {
    return px >= monitor.x + kParkInset && px <= monitor.x + monitor.width - 1 - kParkInset &&
           py >= monitor.y + kParkInset && py <= monitor.y + monitor.height - 1 - kParkInset;
  });
}

// The side sizes of a computer as the pointer measures it: its displays, else this computer's.
struct Sides {
  double width = 1;
  double height = 1;
};
Sides sides_of(const std::optional<DisplayTopology>& topology, const LocalDesktop& desktop) {
  if (!topology) return Sides{.width = desktop.width, .height = desktop.height};
  return Sides{.width = topology->width, .height = topology->height};
}

// The point of exit moved kParkInset pixels back inward, kept that far inside the nearest monitor.
void park_point(const DisplayTopology& local, const LocalDesktop& desktop, LocalPoint exit,
                ScreenEdge edge, double& anchor_x, double& anchor_y) {
  double x = exit.x;
  double y = exit.y;
  switch (edge) {
    case ScreenEdge::left:
      x += kParkInset;
      break;
    case ScreenEdge::right:
      x -= kParkInset;
      break;
    case ScreenEdge::top:
      y += kParkInset;
      break;
    case ScreenEdge::bottom:
      y -= kParkInset;
      break;
  }
  const NormalisedPoint clamped = clamp_to_nearest_monitor(
      local, (x - desktop.left) / desktop.width, (y - desktop.top) / desktop.height, kParkInset);
  // Whole pixels: the parked pointer sits exactly on the anchor the movement is measured from.
  anchor_x = std::round(clamped.x * desktop.width + desktop.left);
  anchor_y = std::round(clamped.y * desktop.height + desktop.top);
}

// What the locked part of the handler leaves to do once the cursor lock is let go.
enum class After : std::uint8_t { pass, consume, release_and_pass, repark };

void forget_local_point(const ComputerCapture& capture) {
  capture.last_local_point->lock()->reset();
}

// The pointer is on this computer. Called with the cursor lock held (and no cursor).
After on_local_computer(const ComputerCapture& capture, std::optional<RemoteCursor>& cursor,
                        const DisplayTopology& local, const LocalDesktop& desktop,
                        const LocalMouseEvent& event, std::optional<LocalPoint> previous,
                        double& anchor_x, double& anchor_y) {
  if (event.action != LocalMouseAction::move || !previous) return After::pass;
  const double pnx = (previous->x - desktop.left) / std::max(desktop.width - 1, 1.0);
  const double pny = (previous->y - desktop.top) / std::max(desktop.height - 1, 1.0);
  if (capture.crossing_suspended->load()) {
    if (is_well_inside_a_monitor(local, pnx, pny)) capture.crossing_suspended->store(false);
    return After::pass;
  }
  const double dnx = (event.point.x - previous->x) / std::max(desktop.width - 1, 1.0);
  const double dny = (event.point.y - previous->y) / std::max(desktop.height - 1, 1.0);
  const records::ComputerLayout layout = clone_computer_layout(capture.connections);
  const auto crossing = map_pointer_across_layout(layout, std::nullopt, &local, pnx, pny, dnx, dny);
  if (!crossing || crossing->target_id == kLocalComputerId) return After::pass;
  const std::string target(crossing->target_id);
  if (!is_computer_reachable(capture.connections, target)) return After::pass;
  const Sides sides = sides_of(topology_of_computer(capture.connections, target), desktop);
  const NormalisedPoint entry =
      crossing_entry_point(crossing->edge, crossing->along, crossing->depth, desktop.width,
                           desktop.height, sides.width, sides.height);
  if (!send_computer_input(capture.connections, target, pointer_message(entry.x, entry.y))) {
    return After::pass;
  }
  park_point(local, desktop, event.point, crossing->edge, anchor_x, anchor_y);
  cursor = new_remote_cursor(target, entry.x, entry.y, anchor_x, anchor_y, now_of(capture));
  return After::repark;
}

// A click or wheel turn on the driven computer, carried by the virtual pointer's latest
// position (outside the rate, which limits movements only).
After on_remote_click(const ComputerCapture& capture, RemoteCursor& cursor,
                      const LocalMouseEvent& event) {
  std::optional<JsonObject> message;
  switch (event.action) {
    case LocalMouseAction::left_down:
      message = button_message("left", true);
      break;
    case LocalMouseAction::left_up:
      message = button_message("left", false);
      break;
    case LocalMouseAction::right_down:
      message = button_message("right", true);
      break;
    case LocalMouseAction::right_up:
      message = button_message("right", false);
      break;
    case LocalMouseAction::wheel:
      message = scroll_message(0, event.wheel_delta);
      break;
    case LocalMouseAction::horizontal_wheel:
      message = scroll_message(event.wheel_delta, 0);
      break;
    case LocalMouseAction::move:
    case LocalMouseAction::other:
      break;
  }
  if (!message) return After::pass;
  if (!send_computer_input(capture.connections, cursor.computer_id,
                           pointer_message(cursor.x, cursor.y)) ||
      !send_computer_input(capture.connections, cursor.computer_id, *std::move(message))) {
    return After::release_and_pass;
  }
  cursor.position_held = false;
  switch (event.action) {
    case LocalMouseAction::left_down:
      cursor.left_down = true;
      break;
    case LocalMouseAction::left_up:
      cursor.left_down = false;
      break;
    case LocalMouseAction::right_down:
      cursor.right_down = true;
      break;
    case LocalMouseAction::right_up:
      cursor.right_down = false;
      break;
    default:
      break;
  }
  return After::consume;
}

void send_held_pointer(const ComputerCapture& capture, const std::string& computer_id);

// A position the pointer rate held back goes out once the rate allows, unless a text carries it
// first: a movement that ends inside the interval would otherwise wait for the next event.
// Called with the cursor lock held.
void schedule_held_pointer(const ComputerCapture& capture, RemoteCursor& driven,
                           std::chrono::steady_clock::time_point now) {
  if (driven.held_send_due || !capture.run_later || !*capture.run_later) return;
  driven.held_send_due = true;
  // The send needs the cursor and the link, not the source: a job still waiting at the end does
  // not keep the capture's source (and its thread) alive.
  ComputerCapture held = capture;
  held.source.reset();
  (*capture.run_later)(
      driven.last_pointer_sent + kRemotePointerInterval - now,
      [held = std::move(held), id = driven.computer_id] { send_held_pointer(held, id); });
}

void send_held_pointer(const ComputerCapture& capture, const std::string& computer_id) {
  auto cursor = capture.cursor->lock();
  if (!*cursor || (*cursor)->computer_id != computer_id) return;
  RemoteCursor& driven = **cursor;
  driven.held_send_due = false;
  if (!driven.position_held || !capture.enabled->load()) return;
  const auto now = now_of(capture);
  if (now - driven.last_pointer_sent < kRemotePointerInterval) {
    schedule_held_pointer(capture, driven, now);
    return;
  }
  // A send that fails ends driving at the next event, as the handler finds it failing too.
  if (send_computer_input(capture.connections, computer_id, pointer_message(driven.x, driven.y))) {
    driven.last_pointer_sent = now;
    driven.position_held = false;
  }
}

// A movement of the parked local pointer moves the virtual one. Called with the
// cursor lock held; `home_entry` is set when the pointer crossed back to this computer.
After on_remote_move(const ComputerCapture& capture, std::optional<RemoteCursor>& cursor,
                     const LocalDesktop& desktop, const LocalMouseEvent& event,
                     std::optional<NormalisedPoint>& home_entry) {
  RemoteCursor& driven = *cursor;
  const std::optional<DisplayTopology> topology =
      topology_of_computer(capture.connections, driven.computer_id);
  const Sides source = sides_of(topology, desktop);
  const double dnx = (event.point.x - driven.anchor_x) / source.width;
  const double dny = (event.point.y - driven.anchor_y) / source.height;
  const records::ComputerLayout layout = clone_computer_layout(capture.connections);
  const auto crossing =
      map_pointer_across_layout(layout, std::string_view(driven.computer_id),
                                topology ? &*topology : nullptr, driven.x, driven.y, dnx, dny);
  const auto now = now_of(capture);
  if (!crossing) {
    driven.x = clamp_off_edge(driven.x + dnx);
    driven.y = clamp_off_edge(driven.y + dny);
    if (topology) {
      const NormalisedPoint snapped = clamp_to_nearest_monitor(*topology, driven.x, driven.y, 0);
      driven.x = snapped.x;
      driven.y = snapped.y;
    }
    if (now - driven.last_pointer_sent < kRemotePointerInterval) {
      driven.position_held = true;
      schedule_held_pointer(capture, driven, now);
      return After::repark;
    }
    if (!send_computer_input(capture.connections, driven.computer_id,
                             pointer_message(driven.x, driven.y))) {
      return After::release_and_pass;
    }
    driven.last_pointer_sent = now;
    driven.position_held = false;
    return After::repark;
  }
  if (crossing->target_id == kLocalComputerId) {
    home_entry = crossing_entry_point(crossing->edge, crossing->along, crossing->depth,
                                      source.width, source.height, desktop.width, desktop.height);
    release_held_remote_input(capture, driven);
    cursor.reset();
    return After::consume;
  }
  const std::string target(crossing->target_id);
  // An unreachable neighbour is a wall: the virtual pointer stays where it was.
  if (!is_computer_reachable(capture.connections, target)) return After::repark;
  const Sides entered = sides_of(topology_of_computer(capture.connections, target), desktop);
  const NormalisedPoint entry =
      crossing_entry_point(crossing->edge, crossing->along, crossing->depth, source.width,
                           source.height, entered.width, entered.height);
  if (!send_computer_input(capture.connections, target, pointer_message(entry.x, entry.y))) {
    return After::repark;
  }
  release_held_remote_input(capture, driven);
  cursor = new_remote_cursor(target, entry.x, entry.y, driven.anchor_x, driven.anchor_y, now);
  return After::repark;
}

}  // namespace

RemoteCursor new_remote_cursor(std::string computer_id, double x, double y, double anchor_x,
                               double anchor_y, std::chrono::steady_clock::time_point now) {
  return RemoteCursor{.last_pointer_sent = now,
                      .held_keys = {},
                      .x = x,
                      .y = y,
                      .anchor_x = anchor_x,
                      .anchor_y = anchor_y,
                      .computer_id = std::move(computer_id),
                      .left_down = false,
                      .right_down = false,
                      .position_held = false,
                      .held_send_due = false};
}

NormalisedPoint crossing_entry_point(ScreenEdge edge, double along, double depth,
                                     double source_width, double source_height, double target_width,
                                     double target_height) {
  const bool sideways = edge == ScreenEdge::left || edge == ScreenEdge::right;
  const double target_side = sideways ? target_width : target_height;
  double overshoot = depth * (sideways ? source_width : source_height) / target_side;
  if (std::isnan(overshoot)) overshoot = 0;
  // A side below two pixels has no point one pixel in that is not also past its middle: such a
  // target (one pixel passes the topology check) is entered at its middle, the one point that
  // is inside it and not on the edge just crossed.
  const double inset = target_side >= 2 ? std::clamp(overshoot, 1 / target_side, 0.5) : 0.5;
  const double at = clamp_off_edge(along);
  switch (edge) {
    case ScreenEdge::left:
      return NormalisedPoint{.x = 1 - inset, .y = at};
    case ScreenEdge::right:
      return NormalisedPoint{.x = inset, .y = at};
    case ScreenEdge::top:
      return NormalisedPoint{.x = at, .y = 1 - inset};
    case ScreenEdge::bottom:
      return NormalisedPoint{.x = at, .y = inset};
  }
  return NormalisedPoint{.x = inset, .y = at};
}

bool handle_local_mouse_event(const ComputerCapture& capture, const LocalMouseEvent& event) {
  if (!capture.enabled->load()) return false;
  // The person here took this computer back from a computer driving it: whatever this computer
  // was driving meanwhile stops too.
  if (reclaim_local_control(capture.connections)) {
    release_remote_cursor(capture, std::nullopt);
    return false;
  }
  const DisplayTopology local = local_topology(capture);
  const LocalDesktop desktop = read_local_desktop(local);
  std::optional<LocalPoint> previous;
  if (event.action == LocalMouseAction::move) {
    auto last = capture.last_local_point->lock();
    previous = std::exchange(*last, event.point);
  }

  After after = After::pass;
  double anchor_x = 0;
  double anchor_y = 0;
  std::optional<NormalisedPoint> home_entry;
  {
    auto cursor = capture.cursor->lock();
    if (!*cursor) {
      after =
          on_local_computer(capture, *cursor, local, desktop, event, previous, anchor_x, anchor_y);
    } else if (!is_computer_reachable(capture.connections, (*cursor)->computer_id)) {
      after = After::release_and_pass;
    } else if (event.action != LocalMouseAction::move) {
      after = on_remote_click(capture, **cursor, event);
    } else {
      anchor_x = (*cursor)->anchor_x;
      anchor_y = (*cursor)->anchor_y;
      after = on_remote_move(capture, *cursor, desktop, event, home_entry);
    }
  }

  if (home_entry) {
    // Back home: the pointer appears just inside the edge it came through, and crossing is not
    // held back (it did not end in a failure).
    const NormalisedPoint at = clamp_to_nearest_monitor(local, home_entry->x, home_entry->y, 0);
    (void)park_pointer(capture, std::min(at.x * desktop.width, desktop.width - 1) + desktop.left,
                       std::min(at.y * desktop.height, desktop.height - 1) + desktop.top);
    forget_local_point(capture);
    return true;
  }
  switch (after) {
    case After::pass:
      return false;
    case After::consume:
      return true;
    case After::release_and_pass:
      release_remote_cursor(capture, std::nullopt);
      return false;
    case After::repark:
      break;
  }
  if (park_pointer(capture, anchor_x, anchor_y).has_value()) {
    return true;
  }
  // A pointer that cannot be parked would drift off the edge unseen: give it back to the user.
  release_remote_cursor(capture, std::nullopt);
  return false;
}

void release_remote_cursor(const ComputerCapture& capture,
                           std::optional<std::string_view> computer_id) {
  std::optional<RemoteCursor> taken;
  {
    auto cursor = capture.cursor->lock();
    if (*cursor && (!computer_id || *computer_id == (*cursor)->computer_id)) {
      taken = std::exchange(*cursor, std::nullopt);
    }
  }
  if (taken) {
    release_held_remote_input(capture, *taken);
    capture.crossing_suspended->store(true);
  }
  forget_local_point(capture);
}

void clear_control_target(const ComputerCapture& capture) {
  release_remote_cursor(capture, std::nullopt);
}

void drop_cursor_if_unreachable(const ComputerCapture& capture, std::string_view computer_id) {
  if (is_computer_reachable(capture.connections, computer_id)) return;
  release_remote_cursor(capture, computer_id);
}

LocalMouseEvent mouse_event_of(const platform::CapturedPointerMove& move) {
  return LocalMouseEvent{
      .action = LocalMouseAction::move, .point = {.x = move.x, .y = move.y}, .wheel_delta = 0};
}

LocalMouseEvent mouse_event_of(const platform::CapturedButtonChange& change) {
  LocalMouseAction action = LocalMouseAction::other;
  switch (change.button) {
    case platform::CapturedButton::left:
      action = change.down ? LocalMouseAction::left_down : LocalMouseAction::left_up;
      break;
    case platform::CapturedButton::right:
      action = change.down ? LocalMouseAction::right_down : LocalMouseAction::right_up;
      break;
    case platform::CapturedButton::middle:
    case platform::CapturedButton::back:
    case platform::CapturedButton::forward:
    case platform::CapturedButton::other:
      break;
  }
  return LocalMouseEvent{.action = action, .point = {}, .wheel_delta = 0};
}

LocalMouseEvent mouse_event_of(const platform::CapturedWheel& wheel) {
  return LocalMouseEvent{
      .action = wheel.horizontal ? LocalMouseAction::horizontal_wheel : LocalMouseAction::wheel,
      .point = {},
      .wheel_delta = wheel.delta};
}

CaptureHandlers remote_input_handlers() {
  return CaptureHandlers{
      .pointer =
          [](const ComputerCapture& capture, const platform::CapturedPointerMove& move) {
            return handle_local_mouse_event(capture, mouse_event_of(move));
          },
      .button =
          [](const ComputerCapture& capture, const platform::CapturedButtonChange& change) {
            return handle_local_mouse_event(capture, mouse_event_of(change));
          },
      .wheel =
          [](const ComputerCapture& capture, const platform::CapturedWheel& wheel) {
            return handle_local_mouse_event(capture, mouse_event_of(wheel));
          },
      .key =
          [](const ComputerCapture& capture, const platform::CapturedKey& key) {
            return handle_local_key_event(capture, local_key_event_of(key));
          },
      // The keys with a name, the left and right buttons and the wheels: a key without a name
      // and the other buttons act on this computer while a linked computer is driven.
      .forwarded = {.takes_key =
                        [](const platform::CapturedKey& key) {
                          const auto virtual_key = virtual_key_of_keysym(key.keysym);
                          return virtual_key && virtual_key_name(*virtual_key);
                        },
                    .buttons = {platform::CapturedButton::left, platform::CapturedButton::right},
                    .wheels = true},
      .release_cursor =
          [](const ComputerCapture& capture) { release_remote_cursor(capture, std::nullopt); }};
}

}  // namespace tessarix::computer_link
