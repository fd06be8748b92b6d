// Starting the worker threads of the companion state and the small operations on their shared
// records. The threads are detached: each ends once every sender of its channel is gone.
#include "server/state/workers.h"

#include <string_view>
#include <utility>

#include "runtime/named_thread.h"

namespace tessarix::state {
namespace {

template <class Command, class Run>
std::expected<runtime::ChannelSender<Command>, std::string> start_worker(std::string name,
                                                                         std::string_view failure,
                                                                         Run run) {
  auto [sender, receiver] = runtime::make_channel<Command>();
  auto thread = runtime::spawn_named_thread(
      std::move(name), [receiver = std::move(receiver), run = std::move(run)]() mutable {
        while (auto command = receiver.receive()) run(std::move(*command));
      });
  if (!thread) return std::unexpected(std::string(failure) + ": " + thread.error());
  thread->detach();
  return std::move(sender);
}

}  // namespace

std::expected<std::shared_ptr<ClipboardBridge>, std::string> start_clipboard_bridge(
    runtime::BroadcastSender<std::string> events) {
  auto commands = start_worker<ClipboardCommand>(
      "Tessarix-Clipboard", "failed to start clipboard bridge",
      [events = std::move(events)](ClipboardCommand&& command) { command(events); });
  if (!commands) return std::unexpected(commands.error());
  return std::make_shared<ClipboardBridge>(ClipboardBridge{
      std::move(*commands),
      std::make_shared<runtime::NamedLock<std::optional<ClipboardItem>>>("clipboard state"),
      std::make_shared<runtime::NamedLock<bool>>("clipboard consent", false),
  });
}

void set_clipboard_consent(ClipboardBridge& bridge, bool enabled) {
  *bridge.consent->lock() = enabled;
  bridge.current->lock()->reset();
}

bool is_clipboard_sharing_enabled(ClipboardBridge& bridge) {
  return *bridge.consent->lock();
}

std::expected<std::shared_ptr<GamepadWorker>, std::string> start_gamepad_worker() {
  auto record = std::make_shared<runtime::NamedLock<GamepadRecord>>("gamepad state");
  auto commands = start_worker<GamepadCommand>(
      "tessarix-gamepad", "could not start gamepad worker",
      [record](GamepadCommand&& command) { command(*record->lock()); });
  if (!commands) return std::unexpected(commands.error());
  return std::make_shared<GamepadWorker>(GamepadWorker{
      std::move(*commands),
      std::move(record),
      std::make_shared<runtime::NamedLock<std::optional<std::string>>>("gamepad active token"),
  });
}

void release_virtual_controller(GamepadWorker& worker, const std::string& token) {
  {
    auto owner = worker.active_token->lock();
    if (*owner != token) return;
    owner->reset();
  }
  *worker.record->lock() = GamepadRecord{};
}

std::expected<runtime::ChannelSender<TrackpadCommand>, std::string> start_trackpad_worker(
    TrackpadHandler handler) {
  return start_worker<TrackpadCommand>("tessarix-trackpad", "could not start trackpad worker",
                                       [handler = std::move(handler)](TrackpadCommand&& command) {
                                         if (handler) handler(std::move(command));
                                       });
}

}  // namespace tessarix::state
