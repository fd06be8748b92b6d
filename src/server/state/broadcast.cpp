// broadcast_json: one compact text per message, shared by every receiver.
#include "server/state/broadcast.h"

#include "records/json_writer.h"

namespace tessarix::state {

void broadcast_json(const CompanionState& state, const records::JsonValue& message) {
  (void)state.events.send(records::to_compact_text(message));
}

}  // namespace tessarix::state
