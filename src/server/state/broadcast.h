// Publishing a message to clients: the value is written once as compact JSON (keys in byte order)
// and the text goes out on the client event channel, where each session decides delivery.
#pragma once

#include "records/json_value.h"
#include "server/state/companion_state.h"

namespace tessarix::state {

// A send while nothing is subscribed is dropped without a message.
void broadcast_json(const CompanionState& state, const records::JsonValue& message);

}  // namespace tessarix::state
