// Publishing a message to clients: the value is written once as compact JSON (keys in byte order)
// and the text goes out on the client event channel, where each session decides delivery. The
// routing facts every session's decision reads (type, "targetToken", "desktopOnly", the parts of a
// patch, the pointer route) are taken from the value here, once, and travel with the shared text,
// so that no session has to read the text back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "state/companion_state.h"

namespace tessarix::state {

// A send while nothing is subscribed is dropped without a message.
void broadcast_json(const CompanionState& state, const records::JsonValue& message);

// The route of a computer-link pointer event: for "computer.pointer" (none, computerId,
// targetToken), for a "computer.route" with a text "targetId" carrying one (targetId,
// event/computerId, targetToken). Two events with equal keys (an absent part equal only to an
// absent part) move the same pointer.
struct PointerRouteKey {
  std::optional<std::string> target_id;
  std::optional<std::string> computer_id;
  std::optional<std::string> target_token;
  friend bool operator==(const PointerRouteKey&, const PointerRouteKey&) = default;
};

// What the "state" member of a "state.patch" holds, as far as delivery cares.
enum class PatchParts : std::uint8_t {
  not_an_object,     // absent, or not an object
  none,              // an empty object
  system_only,       // the single key "system"
  media_or_metrics,  // only "music", "lyrics" and "system", and not "system" alone
  other,             // at least one other part
};

// The routing facts of one client event. Members that do not apply keep their defaults.
struct EventSummary {
  bool is_json = false;
  bool is_object = false;
  std::optional<std::string> type;          // when "type" is a text
  std::optional<std::string> target_token;  // when "targetToken" is a text
  bool desktop_only = false;                // only the boolean true counts
  PatchParts patch = PatchParts::not_an_object;
  std::optional<PointerRouteKey> pointer_route;
};

EventSummary summarize_client_event(const records::JsonValue& event);
// For texts that did not come through broadcast_json; text that is not JSON gives is_json false.
EventSummary summarize_client_event_text(std::string_view text);

// The summary carried by an event that broadcast_json published, or nullptr for one that another
// sender put on the channel as plain text.
const EventSummary* carried_summary(const std::shared_ptr<const std::string>& event);

}  // namespace tessarix::state
