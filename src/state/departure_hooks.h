// The departure steps of other capabilities, run at fixed points of the registry's order of steps
// (revoke, reset of computer pairings) and of the connection status: each calls the observer that
// the state's wiring holds (state/wiring.h), if any. The fast-lane table belongs to the state
// itself, so its step is done here.
#pragma once

#include <string>
#include <string_view>

#include "state/companion_state.h"

namespace tessarix::state {

// Each runs the wiring's observer, if any, without holding any lock of the state.
void drop_camera_source(const CompanionState& state, const std::string& token);
void end_trackpad_client_mode(const CompanionState& state, const std::string& token);
// Lets go of everything held for the device: the computer link's input, then its remote keys.
void release_held_input_for(const CompanionState& state, const std::string& token);
void stop_cable_bound_sessions(const CompanionState& state, const std::string& token);

// Removes every fast-lane session the token owns, under the "fast lane" lock.
void remove_fast_lane_sessions(const CompanionState& state, std::string_view token);

}  // namespace tessarix::state
