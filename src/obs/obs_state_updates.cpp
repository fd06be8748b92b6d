// The setters of the OBS part and their change test.
#include "obs/obs_state_updates.h"

#include "records/record.h"
#include "state/broadcast.h"
#include "state/companion_data.h"

namespace tessarix::obs {
namespace {

template <typename Change>
void update_obs_part(const state::CompanionState& state, Change change) {
  records::ObsState after;
  bool changed = false;
  {
    auto data = state.state->lock();
    records::ObsState& obs = data->snapshot.obs;
    const records::ObsState before = obs;
    change(obs);
    changed = obs_part_changed(before, obs);
    after = obs;
  }
  if (changed) state::broadcast_json(state, obs_state_patch(after));
}

}  // namespace

bool obs_part_changed(const records::ObsState& before, const records::ObsState& after) {
  return before.is_connected != after.is_connected || before.current_scene != after.current_scene ||
         before.is_recording != after.is_recording || before.is_streaming != after.is_streaming;
}

records::JsonValue obs_state_patch(const records::ObsState& obs) {
  return records::JsonObject{{"state", records::JsonObject{{"obs", records::to_json_value(obs)}}},
                             {"type", "state.patch"}};
}

void set_obs_configured(const state::CompanionState& state) {
  update_obs_part(state, [](records::ObsState& obs) {
    obs.is_configured = true;
    obs.is_connected = false;
  });
}

void set_obs_connected(const state::CompanionState& state) {
  update_obs_part(state, [](records::ObsState& obs) {
    obs.is_configured = true;
    obs.is_connected = true;
  });
}

void set_obs_disconnected(const state::CompanionState& state) {
  update_obs_part(state, [](records::ObsState& obs) { obs.is_connected = false; });
}

void set_obs_recording(const state::CompanionState& state, bool recording) {
  update_obs_part(state, [recording](records::ObsState& obs) { obs.is_recording = recording; });
}

void set_obs_streaming(const state::CompanionState& state, bool streaming) {
  update_obs_part(state, [streaming](records::ObsState& obs) { obs.is_streaming = streaming; });
}

void set_obs_scene(const state::CompanionState& state, const std::string& scene) {
  update_obs_part(state, [&scene](records::ObsState& obs) { obs.current_scene = scene; });
}

}  // namespace tessarix::obs
