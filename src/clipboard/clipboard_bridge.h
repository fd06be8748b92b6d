// Clipboard sharing: the shared clipboard record (consent, the shared item, the bridge's apply
// queue), the bridge thread "Tessarix-Clipboard" that alone touches the computer's clipboard, and
// the operations the message handler, the sessions and the consent command call. The bridge
// applies devices' items and looks at the computer's clipboard every 180 ms; the newest item from
// either side becomes the shared item and goes to every client as "clipboard.update". Nothing is
// read, written or broadcast while consent is off. Clipboard text is never logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "records/client_event.h"
#include "runtime/broadcast_channel.h"
#include "runtime/channel.h"
#include "runtime/named_lock.h"

namespace tessarix::clipboard {

inline constexpr std::string_view kClipboardBridgeStartFailure = "failed to start clipboard bridge";

// Refusal codes of a device's item, sent back in the "error" message's `code`.
inline constexpr std::string_view kInvalidClipboardId = "invalid_clipboard_id";
inline constexpr std::string_view kClipboardTooLarge = "clipboard_too_large";
inline constexpr std::string_view kInvalidClipboardSource = "invalid_clipboard_source";
inline constexpr std::string_view kClipboardSharingDisabled = "clipboard_sharing_disabled";
inline constexpr std::string_view kClipboardUnavailable = "clipboard_unavailable";

// Texts above this are never shared in either direction.
inline constexpr std::size_t kMaxClipboardTextBytes = 262144;
inline constexpr std::size_t kMinClipboardIdBytes = 8;
inline constexpr std::size_t kMaxClipboardIdBytes = 64;
// A change on the computer is noticed within about this long.
inline constexpr std::chrono::milliseconds kClipboardPollInterval{180};
// How long a network task waits for the bridge to apply a device's item.
inline constexpr std::chrono::milliseconds kApplyTimeLimit{600};

struct ClipboardItem {
  std::string id;      // the device's own identifier, or a fresh UUID for the computer's text
  std::string text{};  // the user's data: never logged
  std::string source = "desktop";  // "android", "ios" or "desktop"
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// One device item for the bridge; `reply` gets true once it is on the computer's clipboard.
struct ApplyRequest {
  ClipboardItem item;
  runtime::ChannelSender<bool> reply;
};

struct ClipboardBridge {
  runtime::ChannelSender<ApplyRequest> apply;
  std::shared_ptr<runtime::NamedLock<bool>> consent;                          // "clipboard consent"
  std::shared_ptr<runtime::NamedLock<std::optional<ClipboardItem>>> current;  // "clipboard state"
  // The bridge's own sending end of the client event channel.
  runtime::BroadcastSender<records::ClientEvent> events;
};

// Starts "Tessarix-Clipboard" with consent off, over the computer's `clipboard`. The thread ends
// once the returned bridge (the only sender of its apply queue) is gone. Fails with
// kClipboardBridgeStartFailure and the reason.
std::expected<std::shared_ptr<ClipboardBridge>, std::string> start_clipboard_bridge(
    runtime::BroadcastSender<records::ClientEvent> events,
    std::shared_ptr<platform::Clipboard> clipboard);

// A bridge record without a thread, and the receiving end of its apply queue: what the thread is
// built from, and what a test drives passes with.
struct UnstartedBridge {
  std::shared_ptr<ClipboardBridge> bridge;
  runtime::ChannelReceiver<ApplyRequest> requests;
};
UnstartedBridge make_clipboard_bridge(runtime::BroadcastSender<records::ClientEvent> events);

// The bridge's private state (the last text seen on or put on the computer's clipboard) and one
// pass of its loop: under the consent lock, apply the waiting requests, then, unless told not
// to, read the computer's clipboard. Without a clipboard facility nothing is read and every write
// is refused.
class ClipboardPoller {
 public:
  ClipboardPoller(const ClipboardBridge& bridge, std::shared_ptr<platform::Clipboard> clipboard);

  void run_pass(std::vector<ApplyRequest> waiting, bool read_computer_clipboard = true);

 private:
  void apply(ApplyRequest& request, bool consent);
  void read_computer_clipboard();

  std::shared_ptr<runtime::NamedLock<bool>> consent_;
  std::shared_ptr<runtime::NamedLock<std::optional<ClipboardItem>>> current_;
  runtime::BroadcastSender<records::ClientEvent> events_;
  std::shared_ptr<platform::Clipboard> clipboard_;
  std::optional<std::string> last_seen_;
};

// Checks a device's item (id length, text size, source, consent, in that order) and has the
// bridge apply it, waiting up to `time_limit`. Success, or one of the refusal codes above.
std::expected<void, std::string_view> accept_remote_clipboard(
    const ClipboardBridge& bridge, std::string id, std::string text, std::string source,
    std::chrono::milliseconds time_limit = kApplyTimeLimit);

// Sets the consent and discards the shared item (consent lock, then state lock).
void set_clipboard_consent(const ClipboardBridge& bridge, bool enabled);
bool is_clipboard_sharing_enabled(const ClipboardBridge& bridge);

// The "clipboard.update" text of the shared item; none while consent is off or nothing is shared.
std::optional<std::string> current_clipboard_event(const ClipboardBridge& bridge);

// Makes `item` the shared item and publishes its event; nobody listening is not an error.
void store_clipboard_item(const ClipboardBridge& bridge, ClipboardItem item);

// {"type": "clipboard.update", "id", "text", "source"}, keys in that order.
std::string clipboard_event_text(const ClipboardItem& item);

}  // namespace tessarix::clipboard
