// The handles of the worker threads that the companion state starts and holds: the clipboard
// bridge, the gamepad worker and the trackpad worker. Each thread is fed by a channel and runs
// until its last sender is gone. What a command does is given by the capability that owns the
// worker (deck, clipboard, gamepad, trackpad code above the state), handed in as a handler, so
// the state knows the channels and the shared records but not the operating system work.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/broadcast_channel.h"
#include "runtime/channel.h"
#include "runtime/named_lock.h"
#include "trackpad/trackpad_event.h"

namespace tessarix::state {

// ---- clipboard -------------------------------------------------------------------------------

// One item of the shared clipboard: text, never logged.
struct ClipboardItem {
  std::string text;
};

// Work for the thread "Tessarix-Clipboard", handed the bridge's own sending end of the client
// event channel for the clipboard events it makes; the clipboard capability fills in the kinds.
using ClipboardCommand = std::function<void(const runtime::BroadcastSender<std::string>& events)>;

struct ClipboardBridge {
  runtime::ChannelSender<ClipboardCommand> commands;
  std::shared_ptr<runtime::NamedLock<std::optional<ClipboardItem>>> current;  // "clipboard state"
  std::shared_ptr<runtime::NamedLock<bool>> consent;                          // "clipboard consent"
};

// Starts the thread with its own sending end of the client event channel.
std::expected<std::shared_ptr<ClipboardBridge>, std::string> start_clipboard_bridge(
    runtime::BroadcastSender<std::string> events);

// Sets the consent flag and clears the shared clipboard item.
void set_clipboard_consent(ClipboardBridge& bridge, bool enabled);
bool is_clipboard_sharing_enabled(ClipboardBridge& bridge);

// ---- gamepad ---------------------------------------------------------------------------------

// The virtual game controller as the gamepad worker keeps it; neutral when nobody owns it.
struct GamepadRecord {
  bool plugged_in = false;
};

using GamepadCommand = std::function<void(GamepadRecord&)>;

struct GamepadWorker {
  runtime::ChannelSender<GamepadCommand> commands;
  std::shared_ptr<runtime::NamedLock<GamepadRecord>> record;  // "gamepad state"
  std::shared_ptr<runtime::NamedLock<std::optional<std::string>>>
      active_token;  // "gamepad active token"
};

std::expected<std::shared_ptr<GamepadWorker>, std::string> start_gamepad_worker();

// When `token` owns the controller: clears the owner and returns the controller to neutral.
void release_virtual_controller(GamepadWorker& worker, const std::string& token);

// ---- trackpad --------------------------------------------------------------------------------

// A client leaves trackpad mode: the worker lets go of whatever it holds for that token.
struct EndTrackpadClient {
  std::string token;
};
// One event from a paired device, already read, for the worker to act on.
struct TrackpadEventCommand {
  std::string token;
  trackpad::TrackpadEvent event;
};
using TrackpadCommand = std::variant<EndTrackpadClient, TrackpadEventCommand>;
using TrackpadHandler = std::function<void(TrackpadCommand&&)>;

// The handler runs on the thread "tessarix-trackpad" for each command, in order.
std::expected<runtime::ChannelSender<TrackpadCommand>, std::string> start_trackpad_worker(
    TrackpadHandler handler);

}  // namespace tessarix::state
