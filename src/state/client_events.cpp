// The per-client delivery decision and the trackpad-mode switch.
#include "state/client_events.h"

#include "records/json_reader.h"
#include "runtime/clock.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/snapshot.h"
#include "state/workers.h"

namespace tessarix::state {
namespace {

bool is_desktop_client(const state::CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  const auto found = data->registry.find(token);
  return found != data->registry.end() && found->second.platform == "desktop";
}

bool is_registered_client(const state::CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  return data->registry.contains(token);
}

bool is_trackpad_client(const state::CompanionState& state, const std::string& token) {
  auto clients = state.trackpad_clients->lock();
  return clients->contains(token);
}

}  // namespace

void note_trackpad_activity(const state::CompanionState& state) {
  const auto deadline = state.clock->steady_now() + kTrackpadActivityHold;
  *state.trackpad_activity->lock() = deadline;
}

bool read_trackpad_activity(const state::CompanionState& state) {
  auto deadline = state.trackpad_activity->lock();
  if (!deadline->has_value()) return false;
  if (state.clock->steady_now() < **deadline) return true;
  deadline->reset();
  return false;
}

bool is_media_or_metrics_patch(const records::JsonObject& patch_state) {
  if (patch_state.empty()) return false;
  for (const auto& [key, value] : patch_state) {
    if (key != "music" && key != "lyrics" && key != "system") return false;
  }
  return true;
}

bool should_deliver_to_client(const state::CompanionState& state, std::string_view token,
                              std::string_view event_text) {
  return should_deliver_to_client(state, std::string(token),
                                  state::summarize_client_event_text(event_text));
}

bool should_deliver_to_client(const state::CompanionState& state, const std::string& token,
                              const state::EventSummary& event) {
  if (event.is_json) {
    if (event.type == "clipboard.update" &&
        !state::is_clipboard_sharing_enabled(*state.clipboard)) {
      return false;
    }
    // The desktop's own web interface decides alone; "targetToken" does not apply to it.
    if (event.desktop_only) return is_desktop_client(state, token);
    if (event.target_token && *event.target_token != token) return false;
  }

  // A revoked device's session keeps running until its writer ends; it gets nothing meanwhile.
  if (!is_registered_client(state, token)) return false;

  if (event.type != "state.patch" || !is_trackpad_client(state, token)) return true;

  using state::PatchParts;
  if (event.patch == PatchParts::media_or_metrics || event.patch == PatchParts::system_only) {
    if (read_trackpad_activity(state)) return false;
  }
  // Nothing a trackpad-mode client shows: no part at all, or metrics alone.
  return event.patch == PatchParts::media_or_metrics || event.patch == PatchParts::other;
}

void enter_trackpad_mode(const state::CompanionState& state, const std::string& token) {
  auto clients = state.trackpad_clients->lock();
  clients->insert(token);
  note_trackpad_activity(state);  // "trackpad client" before "trackpad activity"
}

void leave_trackpad_mode(const state::CompanionState& state, const std::string& token) {
  bool was_trackpad_client = false;
  {
    auto clients = state.trackpad_clients->lock();
    // Whatever the worker holds for the token (a pressed button, a drag) is let go of, even
    // when the token was never in trackpad mode. A worker that is gone has nothing to let go.
    (void)state.trackpad.send(state::EndTrackpadClient{token});
    was_trackpad_client = clients->erase(token) > 0;
    if (clients->empty()) state.trackpad_activity->lock()->reset();
  }
  if (!was_trackpad_client) return;

  records::JsonValue message;
  {
    auto data = state.state->lock();
    message = state::snapshot_message(data->snapshot, token);
  }
  state::broadcast_json(state, message);
}

}  // namespace tessarix::state
