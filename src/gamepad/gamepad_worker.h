// The virtual game controller: the shared record that network tasks and the thread
// "tessarix-gamepad" meet at (the owner's token, the newest pending state, the wake flag), the
// worker's commands, and the operations a message handler calls. Only the worker thread touches
// the bus; network tasks leave the newest state in the slot and wake the worker at most once per
// pending batch, so a burst of states collapses into the newest one. The state bundle holds this
// record; the message handlers and the departure steps above it call these functions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gamepad/controller_state.h"
#include "platform/gamepad_bus.h"
#include "platform/input_injection.h"
#include "records/json_value.h"
#include "runtime/channel.h"
#include "runtime/named_lock.h"

namespace tessarix::gamepad {

inline constexpr std::string_view kGamepadWorkerStartFailure = "could not start gamepad worker";
inline constexpr std::string_view kWorkerUnavailable = "virtual controller worker is unavailable";
inline constexpr std::string_view kNotReadyInTime = "virtual controller did not become ready";
inline constexpr std::string_view kInUseByAnotherDevice =
    "the virtual controller is already in use by another paired device";
inline constexpr std::string_view kBusUnavailablePrefix =
    "ViGEmBus is not installed or unavailable: ";
inline constexpr std::string_view kAttachFailedPrefix =
    "could not attach virtual Xbox controller: ";
inline constexpr std::string_view kReadyFailedPrefix =
    "virtual Xbox controller did not become ready: ";

// How long a "gamepad.mode" request waits for the worker to plug the controller in.
inline constexpr std::chrono::milliseconds kControllerReadyTimeLimit{6000};
// A wired Xbox 360 controller, the one games know without a driver of their own.
inline constexpr platform::ControllerIdentity kXbox360Identity{0x045E, 0x028E};
// Print Screen: what the Share button does, having no Xbox 360 bit.
inline constexpr std::uint16_t kScreenshotVirtualKey = 0x2C;

using AttachReply = std::expected<void, std::string>;

// Plug the controller in for `token` (or confirm it is its owner's) and answer on `reply`.
struct AttachController {
  std::string token;
  runtime::ChannelSender<AttachReply> reply;
};
// The pending-state slot has something: take the newest state out of it.
struct ControllerStateChanged {};
// The owner gives the controller up: neutral report, then unplug.
struct ReleaseController {
  std::string token;
};
using GamepadCommand = std::variant<AttachController, ControllerStateChanged, ReleaseController>;

// What the thread needs until it starts: the first command that has to reach it starts it.
struct GamepadThreadStart;

struct GamepadWorker {
  runtime::ChannelSender<GamepadCommand> commands;
  std::shared_ptr<GamepadThreadStart> thread_start;
  // The newest state not yet taken by the worker; "gamepad state".
  std::shared_ptr<runtime::NamedLock<std::optional<ControllerState>>> record;
  // The device that may drive the controller; "gamepad active token".
  std::shared_ptr<runtime::NamedLock<std::optional<std::string>>> active_token;
  // Set while a ControllerStateChanged is queued and not yet taken.
  std::shared_ptr<std::atomic<bool>> wake;
};

// Makes the worker whose thread "tessarix-gamepad" plugs controllers into `bus` and takes Share's
// screenshot through `injector`. The thread starts with the first request for a controller, and
// ends, unplugging any controller, once the returned worker (its only sender) is gone. A thread
// that cannot start fails that request (kWorkerUnavailable; the reason, with
// kGamepadWorkerStartFailure, is logged).
std::expected<std::shared_ptr<GamepadWorker>, std::string> start_gamepad_worker(
    std::shared_ptr<platform::GamepadBus> bus, std::shared_ptr<platform::InputInjector> injector);

// Asks the worker to plug the controller in for `token` and waits up to `time_limit` for its
// answer. Blocking: run it as a blocking job.
std::expected<void, std::string> wait_controller_ready(
    const GamepadWorker& worker, const std::string& token,
    std::chrono::milliseconds time_limit = kControllerReadyTimeLimit);

// Checks the message, then offer_controller_state.
std::expected<void, std::string> apply_controller_state(const GamepadWorker& worker,
                                                        const records::JsonObject& message,
                                                        const std::string& token);

// A state already read (the fast lane decodes its datagrams straight into one): when `token`
// owns the controller, leaves the state in the slot (unless an equal or newer sequence number of
// the same device is already waiting) and wakes the worker. A state of a device that does not
// own the controller is dropped without an error. The state's own token is replaced by `token`.
std::expected<void, std::string> offer_controller_state(const GamepadWorker& worker,
                                                        ControllerState state,
                                                        const std::string& token);

// When `token` may drive the controller, takes that away at once and has the worker return the
// controller to neutral and unplug it. Anyone else's token changes nothing.
void release_virtual_controller(const GamepadWorker& worker, const std::string& token);

}  // namespace tessarix::gamepad
