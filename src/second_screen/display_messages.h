// The second screen's messages and what a departing device ends: "display.control" (start,
// stop, refresh, position; over a cable only), "display.status" asked by a device,
// "display.usb.request" (a LAN device asks for Android accessory mode), the session list for the
// web interface, and the clean-up when a device's last cable goes.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "records/json_value.h"
#include "second_screen/display_manager.h"
#include "state/companion_state.h"

namespace tessarix::server {
class MessageTable;
}  // namespace tessarix::server

namespace tessarix::second_screen {

inline constexpr std::string_view kUsbRequired = "usb_required";
inline constexpr std::string_view kUsbOnlyMessage = "Second Screen supports USB connections only.";
inline constexpr std::string_view kStoppedFromDesktop = "stopped_from_desktop";
inline constexpr std::string_view kUsbDisconnected = "usb_disconnected";
// How long a device's request for Android accessory mode stays in force.
inline constexpr std::chrono::seconds kAccessoryRequestLifetime{90};

// The start request a "display.control" start asks for: the table's defaults, the orientation
// swap, the device's logical size and the default origin of its arrangement word.
SecondScreenStartRequest read_start_request(const records::JsonObject& message);

// "display.control" from `token`: refused over the LAN; the start, stop, refresh and position
// actions; anything else does nothing. Blocking (a start waits for the virtual display).
void handle_display_control(const state::CompanionState& state, DisplayManager& manager,
                            const std::string& token, bool is_usb,
                            const records::JsonObject& message);
// The reply to a device's "display.status".
records::JsonValue display_status_reply(DisplayManager& manager, const std::string& token);

// The session list to the desktop's web interface.
void broadcast_second_screen_sessions(const state::CompanionState& state, DisplayManager& manager);
// In order: the camera source, the binary route, the virtual controller, the trackpad client
// mode, then the second screen (with its "usb_disconnected" status and the list when one was
// stopped).
void stop_sessions_of_disconnected_device(const state::CompanionState& state,
                                          const std::string& token);
void request_accessory_mode_for_second_screen(const state::CompanionState& state);

// The desktop commands' bodies.
// The device hears "stopped_from_desktop" and the window the session list also when the session
// had ended already; the answer is the list.
records::JsonValue stop_second_screen_from_desktop(const state::CompanionState& state,
                                                   DisplayManager& manager,
                                                   const std::string& session_id);
std::expected<records::JsonValue, std::string> configure_second_screen_mode_from_desktop(
    const state::CompanionState& state, DisplayManager& manager, const std::string& session_id,
    std::string_view mode);

// "display.control", "display.status" and "display.usb.request" over `manager`; the control
// message runs on the wiring's blocking pool.
void add_display_message_handlers(server::MessageTable& table,
                                  std::shared_ptr<DisplayManager> manager);

// The second screen in the companion's wiring, over the process's one `manager`: its message
// handlers in `table`, and the wiring's manager, its session count (which rests the media and
// metrics polls while a session is live) and its lookup of a device's streamed display.
void wire_second_screen(state::Wiring& wiring, server::MessageTable& table,
                        std::shared_ptr<DisplayManager> manager);

}  // namespace tessarix::second_screen
