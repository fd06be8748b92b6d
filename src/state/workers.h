// The handles of the worker threads that the companion state starts and holds: the clipboard
// bridge, the gamepad worker and the trackpad worker. Each thread is fed by a channel and runs
// until its last sender is gone. The clipboard bridge and the gamepad worker are their
// capabilities' own (those libraries know nothing of the state, which only starts and holds
// them); what a trackpad command does is handed in as a handler, so the state knows that channel
// but not the operating system work.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "clipboard/clipboard_bridge.h"
#include "gamepad/gamepad_worker.h"
#include "runtime/broadcast_channel.h"
#include "runtime/channel.h"
#include "runtime/named_lock.h"
#include "state/companion_state.h"
#include "state/wiring.h"
#include "trackpad/trackpad_command.h"

namespace tessarix::state {

// ---- clipboard -------------------------------------------------------------------------------

// The shared clipboard record and its bridge thread "Tessarix-Clipboard" belong to the clipboard
// capability; the state starts it and holds it.
using clipboard::ClipboardBridge;
using clipboard::ClipboardItem;
using clipboard::current_clipboard_event;
using clipboard::is_clipboard_sharing_enabled;
using clipboard::set_clipboard_consent;
using clipboard::start_clipboard_bridge;

// ---- gamepad ---------------------------------------------------------------------------------

// The virtual controller's shared record and its thread "tessarix-gamepad" belong to the gamepad
// capability; the state starts it and holds it, and a device's departure releases the controller
// through release_virtual_controller.
using gamepad::GamepadWorker;
using gamepad::release_virtual_controller;
using gamepad::start_gamepad_worker;

// ---- trackpad --------------------------------------------------------------------------------

// The worker's queue items (trackpad/trackpad_command.h): an event with its sender's token, or
// the end of a client's trackpad mode.
using trackpad::EndTrackpadClient;
using trackpad::TrackpadCommand;
using trackpad::TrackpadEventCommand;

// Starts the thread "tessarix-trackpad". With a handler (tests), the handler runs there for each
// command, in order. Without one, the thread is the trackpad worker itself: the 4 ms pointer
// clock over the wiring's input injector and system-key forwarder (trackpad/trackpad_worker.h).
std::expected<runtime::ChannelSender<TrackpadCommand>, std::string> start_trackpad_worker(
    TrackpadHandler handler, const Wiring& wiring);

}  // namespace tessarix::state
