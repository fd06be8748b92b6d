// One message for clients as it travels on the client event channel: its finished text and the
// routing facts every session's delivery decision reads. The facts are taken from the value once,
// where the message is published, so that no session has to read the text back. Every library
// that publishes (the state, the clipboard) makes its events here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::records {

class JsonValue;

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
  friend bool operator==(const EventSummary&, const EventSummary&) = default;
};

struct ClientEvent {
  std::string text;
  EventSummary summary;
};

EventSummary summarize_client_event(const JsonValue& event);
// Text that is not JSON gives is_json false.
EventSummary summarize_client_event_text(std::string_view text);

// The compact text of the value (keys in byte order) with the value's facts.
ClientEvent client_event_of(const JsonValue& message);
// For a text finished elsewhere: its facts are read back from the text.
ClientEvent client_event_of_text(std::string text);

}  // namespace tessarix::records
