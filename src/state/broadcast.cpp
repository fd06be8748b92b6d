// broadcast_json: one compact text per message, shared by every receiver, with its routing facts.
#include "state/broadcast.h"

namespace tessarix::state {

void broadcast_json(const CompanionState& state, const records::JsonValue& message) {
  // Nobody listening: neither the text nor the summary is worth making.
  if (state.events.receiver_count() == 0) return;
  (void)state.events.send(records::client_event_of(message));
}

}  // namespace tessarix::state
