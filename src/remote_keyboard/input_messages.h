// The remote input and clipboard messages of a paired device: "keyboard.event", "gamepad.mode",
// "gamepad.state" and "clipboard.update". Each checks what the dispatcher leaves to it and hands
// the work to its capability's worker; waits for a worker run on the wiring's blocking pool,
// never on the session's I/O thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "dispatch/dispatcher.h"
#include "state/companion_state.h"
#include "state/wiring.h"

namespace tessarix::trackpad {
class KeyboardWorker;
}  // namespace tessarix::trackpad
namespace tessarix::gamepad {
struct GamepadWorker;
}  // namespace tessarix::gamepad
namespace tessarix::clipboard {
class ClipboardBridge;
}  // namespace tessarix::clipboard

namespace tessarix::server {

inline constexpr std::string_view kKeyboardEventFailed = "keyboard.event failed: ";
inline constexpr std::string_view kGamepadStateFailed = "gamepad.state failed: ";
inline constexpr std::string_view kClipboardRejected = "Clipboard update was rejected";
// Before the text of a controller attach job that failed instead of answering.
inline constexpr std::string_view kControllerTaskFailed = "virtual controller task failed: ";
inline constexpr std::string_view kClipboardTaskFailed = "clipboard.update task failed: ";
// What a job that failed says when it gives no text of its own.
inline constexpr std::string_view kJobEndedAbnormally = "the job ended abnormally";

// The blocking jobs of "gamepad.mode" and "clipboard.update": the controller attach and the hand
// over of a device's clipboard item. A job that throws is caught on its pool thread and answered
// as that message's failure; tests give jobs that throw.
struct InputMessageJobs {
  std::function<std::expected<void, std::string>(const gamepad::GamepadWorker& worker,
                                                 const std::string& token)>
      wait_controller_ready;
  std::function<std::expected<void, std::string_view>(const clipboard::ClipboardBridge& bridge,
                                                      std::string id, std::string text,
                                                      std::string source)>
      accept_remote_clipboard;
};

// gamepad::wait_controller_ready and clipboard::accept_remote_clipboard with their time limits.
InputMessageJobs standard_input_message_jobs();

// The "gamepad.status" reply to `token`: `available` with no message, or the failure text.
records::JsonValue gamepad_status_message(const std::string& token, bool active, bool available,
                                          std::optional<std::string> message);

// Puts the four handlers into the table; keyboard events go to `keyboard`.
void add_input_message_handlers(MessageTable& table,
                                std::shared_ptr<trackpad::KeyboardWorker> keyboard,
                                InputMessageJobs jobs = standard_input_message_jobs());

// The departure step that lets go of a departed device's remote keys on `keyboard`.
state::DeviceStep release_remote_keys_step(std::shared_ptr<trackpad::KeyboardWorker> keyboard);

}  // namespace tessarix::server
