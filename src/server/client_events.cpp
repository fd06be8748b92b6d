// The per-client delivery decision and the trackpad-mode switch.
#include "server/client_events.h"

#include "records/json_reader.h"
#include "server/state/broadcast.h"
#include "server/state/snapshot.h"
#include "server/state/workers.h"

namespace tessarix::server {
namespace {

const std::string* text_member(const records::JsonValue& event, std::string_view key) {
  const records::JsonValue* member = event.get(key);
  return member == nullptr ? nullptr : member->as_text();
}

// Only the boolean true counts; any other value of "desktopOnly" is as if it were absent.
bool is_desktop_only(const records::JsonValue& event) {
  const records::JsonValue* member = event.get("desktopOnly");
  if (member == nullptr) return false;
  const bool* flag = member->as_bool();
  return flag != nullptr && *flag;
}

bool is_desktop_client(const state::CompanionState& state, std::string_view token) {
  auto data = state.state->lock();
  const auto found = data->registry.find(std::string(token));
  return found != data->registry.end() && found->second.platform == "desktop";
}

bool is_registered_client(const state::CompanionState& state, std::string_view token) {
  auto data = state.state->lock();
  return data->registry.contains(std::string(token));
}

bool is_trackpad_client(const state::CompanionState& state, std::string_view token) {
  auto clients = state.trackpad_clients->lock();
  return clients->contains(std::string(token));
}

// Patches that carry nothing a trackpad-mode client shows: no part at all, or metrics alone.
bool is_idle_patch_for_trackpad(const records::JsonObject& patch_state) {
  return patch_state.empty() || (patch_state.size() == 1 && patch_state.contains("system"));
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
  const auto parsed = records::parse_json_value_text(event_text);
  const records::JsonValue* event = parsed ? &*parsed : nullptr;
  const std::string* type = event == nullptr ? nullptr : text_member(*event, "type");

  if (event != nullptr) {
    if (type != nullptr && *type == "clipboard.update" &&
        !state::is_clipboard_sharing_enabled(*state.clipboard)) {
      return false;
    }
    // The desktop's own web interface decides alone; "targetToken" does not apply to it.
    if (is_desktop_only(*event)) return is_desktop_client(state, token);
    const std::string* target = text_member(*event, "targetToken");
    if (target != nullptr && *target != token) return false;
  }

  // A revoked device's session keeps running until its writer ends; it gets nothing meanwhile.
  if (!is_registered_client(state, token)) return false;

  if (!is_trackpad_client(state, token) || type == nullptr || *type != "state.patch") return true;

  const records::JsonValue* part = event->get("state");
  const records::JsonObject* patch_state = part == nullptr ? nullptr : part->as_object();
  if (read_trackpad_activity(state) && patch_state != nullptr &&
      is_media_or_metrics_patch(*patch_state)) {
    return false;
  }
  return patch_state != nullptr && !is_idle_patch_for_trackpad(*patch_state);
}

void send_snapshot_to_client(const state::CompanionState& state, const std::string& token,
                             bool trackpad_mode) {
  bool was_trackpad_client = false;
  {
    auto clients = state.trackpad_clients->lock();
    if (trackpad_mode) {
      clients->insert(token);
      note_trackpad_activity(state);  // "trackpad client" before "trackpad activity"
      return;
    }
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

}  // namespace tessarix::server
