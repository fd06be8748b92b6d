// The remote input and clipboard messages of a paired device: "keyboard.event", "gamepad.mode",
// "gamepad.state" and "clipboard.update". Each checks what the dispatcher leaves to it and hands
// the work to its capability's worker; waits for a worker run on the wiring's blocking pool,
// never on the session's I/O thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "server/dispatch/dispatcher.h"
#include "state/companion_state.h"
#include "state/wiring.h"

namespace tessarix::trackpad {
class KeyboardWorker;
}  // namespace tessarix::trackpad

namespace tessarix::server {

inline constexpr std::string_view kKeyboardEventFailed = "keyboard.event failed: ";
inline constexpr std::string_view kGamepadStateFailed = "gamepad.state failed: ";
inline constexpr std::string_view kClipboardRejected = "Clipboard update was rejected";

// The "gamepad.status" reply to `token`: `available` with no message, or the failure text.
records::JsonValue gamepad_status_message(const std::string& token, bool active, bool available,
                                          std::optional<std::string> message);

// Puts the four handlers into the table; keyboard events go to `keyboard`.
void add_input_message_handlers(MessageTable& table,
                                std::shared_ptr<trackpad::KeyboardWorker> keyboard);

// The departure step that lets go of a departed device's remote keys on `keyboard`.
state::DeviceStep release_remote_keys_step(std::shared_ptr<trackpad::KeyboardWorker> keyboard);

}  // namespace tessarix::server
