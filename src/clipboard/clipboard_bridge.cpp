// The clipboard bridge thread, its passes, and the operations on the shared clipboard record.
#include "clipboard/clipboard_bridge.h"

#include <utility>

#include "records/record.h"
#include "runtime/named_thread.h"
#include "runtime/random.h"

namespace tessarix::clipboard {

// The wire form of one shared item.
struct ClipboardUpdateEvent {
  std::string type = "clipboard.update";
  std::string id;
  std::string text;
  std::string source;
};

}  // namespace tessarix::clipboard

namespace tessarix::records {
template <>
inline constexpr auto record_of<clipboard::ClipboardUpdateEvent> =
    record("ClipboardUpdateEvent", field("type", &clipboard::ClipboardUpdateEvent::type),
           field("id", &clipboard::ClipboardUpdateEvent::id),
           field("text", &clipboard::ClipboardUpdateEvent::text),
           field("source", &clipboard::ClipboardUpdateEvent::source));
}  // namespace tessarix::records

namespace tessarix::clipboard {
namespace {

using SharedItem = runtime::NamedLock<std::optional<ClipboardItem>>;

bool is_known_source(std::string_view source) {
  return source == "android" || source == "ios" || source == "desktop";
}

// The item is replaced under the state lock; the event goes out after it is released.
void store_item(SharedItem& current, const runtime::BroadcastSender<records::ClientEvent>& events,
                ClipboardItem item) {
  auto event = records::client_event_of_text(clipboard_event_text(item));
  *current.lock() = std::move(item);
  (void)events.send(std::move(event));
}

// Takes every request already waiting; true when the queue has closed.
bool take_waiting(runtime::ChannelReceiver<ApplyRequest>& requests,
                  std::vector<ApplyRequest>& waiting) {
  for (;;) {
    auto next = requests.try_receive();
    if (!next) return next.error() == runtime::TryReceiveError::closed;
    waiting.push_back(std::move(*next));
  }
}

// Passes at least every poll interval; a device's item wakes the bridge at once, so a network
// task seldom waits for the rest of an interval.
void run_clipboard_bridge(runtime::ChannelReceiver<ApplyRequest> requests,
                          ClipboardPoller& poller) {
  std::vector<ApplyRequest> waiting;
  for (;;) {
    const bool closed = take_waiting(requests, waiting);
    poller.run_pass(std::exchange(waiting, {}), !closed);
    if (closed) return;
    // The real steady clock: the deadline is a condition variable's, a real wait of this thread.
    auto next = requests.receive_until(std::chrono::steady_clock::now() + kClipboardPollInterval);
    if (next) waiting.push_back(std::move(*next));
  }
}

}  // namespace

UnstartedBridge make_clipboard_bridge(runtime::BroadcastSender<records::ClientEvent> events) {
  auto [apply, requests] = runtime::make_channel<ApplyRequest>();
  auto bridge = std::make_shared<ClipboardBridge>(ClipboardBridge{
      .apply = std::move(apply),
      .consent = std::make_shared<runtime::NamedLock<bool>>("clipboard consent", false),
      .current = std::make_shared<SharedItem>("clipboard state"),
      .events = std::move(events),
  });
  return {std::move(bridge), std::move(requests)};
}

std::expected<std::shared_ptr<ClipboardBridge>, std::string> start_clipboard_bridge(
    runtime::BroadcastSender<records::ClientEvent> events,
    std::shared_ptr<platform::Clipboard> clipboard) {
  auto [bridge, requests] = make_clipboard_bridge(std::move(events));
  // The thread keeps what it shares but not the apply sender, so dropping the bridge ends it.
  auto thread = runtime::spawn_named_thread(
      "Tessarix-Clipboard", [requests = std::move(requests),
                             poller = ClipboardPoller(*bridge, std::move(clipboard))]() mutable {
        run_clipboard_bridge(std::move(requests), poller);
      });
  if (!thread) {
    return std::unexpected(std::string(kClipboardBridgeStartFailure) + ": " + thread.error());
  }
  thread->detach();
  return std::move(bridge);
}

ClipboardPoller::ClipboardPoller(const ClipboardBridge& bridge,
                                 std::shared_ptr<platform::Clipboard> clipboard)
    : consent_(bridge.consent),
      current_(bridge.current),
      events_(bridge.events),
      clipboard_(std::move(clipboard)) {}

void ClipboardPoller::run_pass(std::vector<ApplyRequest> waiting, bool read_computer_clipboard) {
  // Held for the whole pass: a consent change waits for it, so no item slips out after the user
  // turned sharing off.
  auto consent = consent_->lock();
  if (!*consent) last_seen_.reset();
  for (auto& request : waiting) apply(request, *consent);
  if (read_computer_clipboard && *consent) this->read_computer_clipboard();
}

void ClipboardPoller::apply(ApplyRequest& request, bool consent) {
  if (!consent) {
    (void)request.reply.send(false);
    return;
  }
  // Text already on the clipboard is not written again; a written one becomes the last text seen,
  // so the next read does not report it back as the computer's.
  if (request.item.text != last_seen_) {
    if (!clipboard_ || !clipboard_->write_text(request.item.text)) {
      (void)request.reply.send(false);
      return;
    }
  }
  last_seen_ = request.item.text;
  // Stored before the reply, so a device told "applied" can count on the broadcast being out.
  store_item(*current_, events_, std::move(request.item));
  (void)request.reply.send(true);
}

void ClipboardPoller::read_computer_clipboard() {
  if (!clipboard_) return;
  // The backend refuses a longer text before reading it; the check below stays for any backend
  // that cannot tell a text's size first.
  auto text = clipboard_->read_text(kMaxClipboardTextBytes);
  if (!text || !*text) return;
  if ((*text)->size() > kMaxClipboardTextBytes || **text == last_seen_) return;
  auto id = runtime::new_uuid_v4();
  if (!id) return;  // seen again on the next pass
  last_seen_ = **text;
  store_item(*current_, events_, ClipboardItem{id->hyphenated(), std::move(**text), "desktop"});
}

std::expected<void, std::string_view> accept_remote_clipboard(
    const ClipboardBridge& bridge, std::string id, std::string text, std::string source,
    std::chrono::milliseconds time_limit) {
  if (id.size() < kMinClipboardIdBytes || id.size() > kMaxClipboardIdBytes) {
    return std::unexpected(kInvalidClipboardId);
  }
  if (text.size() > kMaxClipboardTextBytes) return std::unexpected(kClipboardTooLarge);
  if (!is_known_source(source)) return std::unexpected(kInvalidClipboardSource);
  if (!is_clipboard_sharing_enabled(bridge)) return std::unexpected(kClipboardSharingDisabled);

  auto [reply, answer] = runtime::make_channel<bool>();
  ApplyRequest request{{std::move(id), std::move(text), std::move(source)}, std::move(reply)};
  if (!bridge.apply.send(std::move(request))) return std::unexpected(kClipboardUnavailable);
  // The real steady clock: the caller really waits this long for the bridge's answer.
  auto applied = answer.receive_until(std::chrono::steady_clock::now() + time_limit);
  if (!applied || !*applied) return std::unexpected(kClipboardUnavailable);
  return {};
}

void set_clipboard_consent(const ClipboardBridge& bridge, bool enabled) {
  auto consent = bridge.consent->lock();
  *consent = enabled;
  bridge.current->lock()->reset();
}

bool is_clipboard_sharing_enabled(const ClipboardBridge& bridge) {
  return *bridge.consent->lock();
}

std::optional<std::string> current_clipboard_event(const ClipboardBridge& bridge) {
  auto consent = bridge.consent->lock();
  if (!*consent) return std::nullopt;
  auto current = bridge.current->lock();
  if (!*current) return std::nullopt;
  return clipboard_event_text(**current);
}

void store_clipboard_item(const ClipboardBridge& bridge, ClipboardItem item) {
  store_item(*bridge.current, bridge.events, std::move(item));
}

std::string clipboard_event_text(const ClipboardItem& item) {
  return records::to_compact_json(
      ClipboardUpdateEvent{.id = item.id, .text = item.text, .source = item.source});
}

}  // namespace tessarix::clipboard
