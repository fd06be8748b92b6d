// Publishing a message to clients: the value is written once as compact JSON (keys in byte order)
// and goes out on the client event channel with its routing facts (records/client_event.h: type,
// "targetToken", "desktopOnly", the parts of a patch, the pointer route), where each session
// decides delivery.
#pragma once

#include "records/client_event.h"
#include "records/json_value.h"
#include "state/companion_state.h"

namespace tessarix::state {

// The event and its facts belong to the records, below every library that publishes.
using records::ClientEvent;
using records::EventSummary;
using records::PatchParts;
using records::PointerRouteKey;
using records::summarize_client_event;
using records::summarize_client_event_text;

// A send while nothing is subscribed is dropped without a message.
void broadcast_json(const CompanionState& state, const records::JsonValue& message);

}  // namespace tessarix::state
