// The OBS part of the shared state: the six setters the OBS client changes it through. Each
// changes its fields under the state lock and, only when the part really changed, tells every
// client with a "state.patch" that carries the OBS part alone (sent after the lock is released).
#pragma once

#include <string>

#include "records/snapshot_records.h"
#include "state/companion_state.h"

namespace tessarix::obs {

// isConfigured is left out on purpose: it turning true alone is never worth a message.
bool obs_part_changed(const records::ObsState& before, const records::ObsState& after);

// {"type": "state.patch", "state": {"obs": ...}}
records::JsonValue obs_state_patch(const records::ObsState& obs);

void set_obs_configured(const state::CompanionState& state);
void set_obs_connected(const state::CompanionState& state);
void set_obs_disconnected(const state::CompanionState& state);
void set_obs_recording(const state::CompanionState& state, bool recording);
void set_obs_streaming(const state::CompanionState& state, bool streaming);
void set_obs_scene(const state::CompanionState& state, const std::string& scene);

}  // namespace tessarix::obs
