// Touch and wheel input on a second screen: a contact in the device's normalised coordinates
// becomes a cursor position on the monitor the session shows, then a mouse button action; a
// scroll becomes wheel input. The session's status counts both and keeps the last pressure and
// whether the button is held. Contacts of an older batch than the last one taken are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/input_injection.h"
#include "second_screen/display_manager.h"
#include "second_screen/screen_words.h"
#include "trackpad/touch_batch.h"

namespace tessarix::state {
struct CompanionState;
}  // namespace tessarix::state

namespace tessarix::second_screen {

// The pause between the down and up of a click.
inline constexpr std::chrono::milliseconds kClickPause{15};
// Wheel data per unit of a device's scroll.
inline constexpr std::int32_t kWheelDataPerUnit = 12;

// The desktop point injected; none when the device has no session or the contact was dropped.
std::optional<platform::ScreenPoint> apply_second_screen_touch(
    DisplayManager& manager, std::string_view token, const trackpad::TouchContact& contact);
// (dx, dy) as given when the device has a session.
std::optional<std::pair<double, double>> apply_second_screen_scroll(DisplayManager& manager,
                                                                    std::string_view token,
                                                                    double dx, double dy);

// "touch.input", from a websocket or a cable's media frame: read for the sender's second-screen
// session and applied to it; a device without a session is ignored.
void handle_touch_input_message(const state::CompanionState& state, const std::string& token,
                                const records::JsonObject& message);
// Where touch input read or decoded ends: the sender's second screen, when it has one.
void handle_touch_input(const state::CompanionState& state, const std::string& token,
                        const trackpad::TouchInput& input);

std::optional<platform::ScreenPoint> map_touch_to_display(DisplayManager& manager,
                                                          DisplaySession& session,
                                                          const trackpad::TouchContact& contact);

}  // namespace tessarix::second_screen
