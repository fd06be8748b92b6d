// Mouse input into the desktop for the trackpad worker and the second screen: one batch of mouse
// inputs, an absolute cursor placement that survives a refused direct placement, and the jump of
// the cursor onto the display a device is showing when its fingers touch down.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/input_injection.h"

namespace tessarix::trackpad {

inline constexpr std::string_view kDesktopBoundsUnavailable =
    "Windows desktop bounds are unavailable";
// Ends with the backend's name, not "Windows ...": the line tells which injector carries input.
inline constexpr std::string_view kInjectionActiveLine = "trackpad input injection active: ";

// Sends the inputs as one batch. Only a batch taken whole succeeds; otherwise "Windows SendInput
// accepted <n> of <m> mouse events: <system text>". The first success of the process logs
// kInjectionActiveLine with the backend's name, once.
std::expected<void, std::string> send_input_events(
    platform::InputInjector& injector, std::span<const platform::MouseInputSpec> inputs);

// The absolute input that puts the cursor on `point` of `desktop` (width and height at least 1):
// the point clamped into the desktop and scaled to 0..65535, in 64-bit arithmetic.
platform::MouseInputSpec absolute_placement(platform::DesktopBounds desktop,
                                            platform::ScreenPoint point);

// Places the cursor directly; when the desktop refuses, sends absolute_placement over the whole
// desktop instead.
std::expected<void, std::string> place_cursor_clamped(platform::InputInjector& injector,
                                                      platform::ScreenPoint point);

// Moves the cursor to the centre of `display` unless it already lies inside it. True when it
// moved the cursor; false for an empty display or a cursor already on it.
std::expected<bool, std::string> place_cursor_on_display(platform::InputInjector& injector,
                                                         platform::DesktopBounds display);

// The display that a device's active second-screen session shows (the primary display when it
// mirrors); none without such a session. The second screen lends it through the wiring.
using StreamDisplayLookup =
    std::function<std::optional<platform::DesktopBounds>(std::string_view token)>;

// A touch-down of the device: the cursor jumps onto its stream display when it is elsewhere.
// False while the device shows no second screen (or `lookup` is empty).
std::expected<bool, std::string> place_stream_cursor(platform::InputInjector& injector,
                                                     const StreamDisplayLookup& lookup,
                                                     std::string_view token);

}  // namespace tessarix::trackpad
