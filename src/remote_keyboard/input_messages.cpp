// The keyboard, game-controller and clipboard message handlers.
#include "remote_keyboard/input_messages.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clipboard/clipboard_bridge.h"
#include "gamepad/gamepad_worker.h"
#include "remote_keyboard/remote_keyboard.h"
#include "runtime/log.h"
#include "core/server_runtime.h"
#include "dispatch/dispatcher.h"
#include "state/broadcast.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/wiring.h"

namespace tessarix::server {
namespace {

using records::JsonObject;
using records::JsonValue;

// The text a job gives when it throws instead of answering.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return std::string(kJobEndedAbnormally);
  }
}

asio::awaitable<void> on_keyboard_event(std::shared_ptr<trackpad::KeyboardWorker> keyboard,
                                        ClientMessage message) {
  // The keyboard counts as trackpad use whether or not the event is good.
  state::note_trackpad_activity(message.state);
  auto queued = trackpad::handle_remote_keyboard_event(
      *keyboard, message.state.wiring->platform.input_injector, message.object, message.token);
  if (!queued) runtime::log(std::string(kKeyboardEventFailed) + queued.error());
  co_return;
}

asio::awaitable<void> on_gamepad_mode(std::shared_ptr<const InputMessageJobs> jobs,
                                      ClientMessage message) {
  const JsonValue* active_value = message.object.find("active");
  const bool requested =
      active_value != nullptr && active_value->as_bool() != nullptr && *active_value->as_bool();
  auto gamepad = message.state.gamepad;
  if (!requested) {
    gamepad::release_virtual_controller(*gamepad, message.token);
    state::broadcast_json(message.state,
                          gamepad_status_message(message.token, false, true, std::nullopt));
    co_return;
  }
  // The job is named, not a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  // An exception must not leave the pool thread: it would end the process, not this request.
  auto wait = [gamepad, token = message.token,
               attach = jobs->wait_controller_ready]() -> std::expected<void, std::string> {
    try {
      return attach(*gamepad, token);
    } catch (...) {
      return std::unexpected(std::string(kControllerTaskFailed) +
                             failure_text(std::current_exception()));
    }
  };
  // A controller attach holds a pool thread for up to 6 s.
  auto ready = co_await run_blocking(state::blocking_pool(*message.state.wiring), std::move(wait));
  auto status = ready ? gamepad_status_message(message.token, true, true, std::nullopt)
                      : gamepad_status_message(message.token, false, false, ready.error());
  state::broadcast_json(message.state, status);
}

asio::awaitable<void> on_gamepad_state(ClientMessage message) {
  auto applied =
      gamepad::apply_controller_state(*message.state.gamepad, message.object, message.token);
  if (!applied) runtime::log(std::string(kGamepadStateFailed) + applied.error());
  co_return;
}

asio::awaitable<void> on_clipboard_update(std::shared_ptr<const InputMessageJobs> jobs,
                                          ClientMessage message) {
  const std::string* id = records::text_member(message.object, "id");
  const std::string* text = records::text_member(message.object, "text");
  if (id == nullptr || text == nullptr) co_return;
  const std::string* source = records::text_member(message.object, "source");
  auto bridge = message.state.clipboard;
  // A hand-over that throws is one the bridge did not take: the device is told it is unavailable.
  auto accept =
      [bridge, id = *id, text = *text, source = source != nullptr ? *source : "desktop",
       hand_over =
           jobs->accept_remote_clipboard]() mutable -> std::expected<void, std::string_view> {
    try {
      return hand_over(*bridge, std::move(id), std::move(text), std::move(source));
    } catch (...) {
      runtime::log(std::string(kClipboardTaskFailed) + failure_text(std::current_exception()));
      return std::unexpected(clipboard::kClipboardUnavailable);
    }
  };
  auto accepted =
      co_await run_blocking(state::blocking_pool(*message.state.wiring), std::move(accept));
  if (accepted) co_return;
  state::broadcast_json(message.state, JsonValue(JsonObject{
                                           {"type", JsonValue("error")},
                                           {"targetToken", JsonValue(message.token)},
                                           {"code", JsonValue(accepted.error())},
                                           {"message", JsonValue(kClipboardRejected)},
                                       }));
}

}  // namespace

JsonValue gamepad_status_message(const std::string& token, bool active, bool available,
                                 std::optional<std::string> message) {
  return JsonValue(JsonObject{
      {"type", JsonValue("gamepad.status")},
      {"targetToken", JsonValue(token)},
      {"active", JsonValue(active)},
      {"available", JsonValue(available)},
      {"message", message ? JsonValue(std::move(*message)) : JsonValue(nullptr)},
  });
}

InputMessageJobs standard_input_message_jobs() {
  return InputMessageJobs{
      .wait_controller_ready =
          [](const gamepad::GamepadWorker& worker, const std::string& token) {
            return gamepad::wait_controller_ready(worker, token);
          },
      .accept_remote_clipboard =
          [](const clipboard::ClipboardBridge& bridge, std::string id, std::string text,
             std::string source) {
            return clipboard::accept_remote_clipboard(bridge, std::move(id), std::move(text),
                                                      std::move(source));
          },
  };
}

void add_input_message_handlers(MessageTable& table,
                                std::shared_ptr<trackpad::KeyboardWorker> keyboard,
                                InputMessageJobs jobs) {
  table.add("keyboard.event", [keyboard = std::move(keyboard)](ClientMessage message) {
    return on_keyboard_event(keyboard, std::move(message));
  });
  auto shared_jobs = std::make_shared<const InputMessageJobs>(std::move(jobs));
  table.add("gamepad.mode", [shared_jobs](ClientMessage message) {
    return on_gamepad_mode(shared_jobs, std::move(message));
  });
  table.add("gamepad.state", on_gamepad_state);
  table.add("clipboard.update", [shared_jobs](ClientMessage message) {
    return on_clipboard_update(shared_jobs, std::move(message));
  });
}

state::DeviceStep release_remote_keys_step(std::shared_ptr<trackpad::KeyboardWorker> keyboard) {
  return [keyboard = std::move(keyboard)](const state::CompanionState& state,
                                          const std::string& token) {
    trackpad::release_remote_keys_of(*keyboard, state.wiring->platform.input_injector, token);
  };
}

}  // namespace tessarix::server
