// The local mouse driving a linked computer: pushing the pointer past an edge of this computer's
// displays toward a neighbour of the arrangement parks it here and moves a virtual pointer over
// the neighbour's displays instead, clicks and wheel turns following it, on to a third computer or
// back home across further edges. Owns the driven pointer (`RemoteCursor`), its creation, movement
// and end. Installing the hooks is the capture's; the geometry is the arrangement's; the keys'
// forwarding and the releases sent when driving ends are key_forwarding's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/arrangement_geometry.h"
#include "computer_link/computer_capture.h"
#include "platform/input_capture.h"

namespace tessarix::computer_link {

// Pointer texts to a driven computer: at most one per this interval (about 250 a second); the
// movements in between only move the virtual pointer, and the next text carries where it is, or
// one of its own once the interval has passed when no event came meanwhile.
inline constexpr std::chrono::milliseconds kRemotePointerInterval{4};
// How far the parked pointer is held inside the edge it left through, and how far inside a
// monitor it must come back after driving ended before it may cross again.
inline constexpr double kParkInset = 24;
// The virtual pointer never sits on the very edge of a driven computer, where that computer's
// own edge logic would take it for a crossing.
inline constexpr double kRemoteEdgeMin = 0.003;
inline constexpr double kRemoteEdgeMax = 0.997;

RemoteCursor new_remote_cursor(std::string computer_id, double x, double y, double anchor_x,
                               double anchor_y, std::chrono::steady_clock::time_point now);

// What happened to the mouse, by the hook's message.
enum class LocalMouseAction : std::uint8_t {
  move,
  left_down,
  left_up,
  right_down,
  right_up,
  wheel,             // the vertical wheel
  horizontal_wheel,  // the tilt wheel
  other,             // middle and extra buttons: they always act on this computer
};

struct LocalMouseEvent {
  LocalMouseAction action = LocalMouseAction::move;
  LocalPoint point;
  // Signed wheel units, 120 to a notch; positive away from the user or to the right.
  std::int32_t wheel_delta = 0;
};

// Where a crossing enters the target, normalised to the target: `depth` (a fraction of the
// source side) turned into an inset of the target side, at least one pixel and at most half the
// target, `along` kept off the target's corners.
NormalisedPoint crossing_entry_point(ScreenEdge edge, double along, double depth,
                                     double source_width, double source_height, double target_width,
                                     double target_height);

// One local mouse event while capture runs: true when it went to a linked computer (or started
// driving one) and this computer must not act on it.
bool handle_local_mouse_event(const ComputerCapture& capture, const LocalMouseEvent& event);

// Ends driving: the cursor (of `computer_id` only, when given) goes, its keys, buttons and
// control are released over there, and crossing waits until the local pointer has come well
// inside a monitor. The next local movement only records where the pointer is.
void release_remote_cursor(const ComputerCapture& capture,
                           std::optional<std::string_view> computer_id);
// Control came back to this computer: ends driving whichever computer it was.
void clear_control_target(const ComputerCapture& capture);
// Ends driving `computer_id` only when it can no longer be reached.
void drop_cursor_if_unreachable(const ComputerCapture& capture, std::string_view computer_id);

// The capture's pointer, button and wheel handlers (with those of key_forwarding for keys) and
// its release of the cursor: what the wiring lends the capture.
CaptureHandlers remote_input_handlers();

// The captured pointer events as the handler reads them.
LocalMouseEvent mouse_event_of(const platform::CapturedPointerMove& move);
LocalMouseEvent mouse_event_of(const platform::CapturedButtonChange& change);
LocalMouseEvent mouse_event_of(const platform::CapturedWheel& wheel);

}  // namespace tessarix::computer_link
