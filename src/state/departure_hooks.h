// The steps of other capabilities that run when a device loses its pairing or its last cable:
// the registry (revoke, reset of computer pairings) and the connection status call these at fixed
// points of their order of steps. The owners live above the state (camera, server, computer link,
// second screen), so each installs its handler at start; until then its step does nothing.
// Process-wide, like the display frame sink. The fast-lane table belongs to the state itself, so
// its step is done here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "state/companion_state.h"

namespace tessarix::state {

using DeviceStep = std::function<void(const CompanionState& state, const std::string& token)>;

struct DepartureHandlers {
  // The camera: drop the device as camera source and announce it (broadcast_camera_status).
  DeviceStep camera_device_gone;
  // The server: end the device's trackpad client mode (state::leave_trackpad_mode).
  DeviceStep trackpad_client_mode_off;
  // The computer link: let go of the keys and buttons held for that computer (release_held_input).
  DeviceStep release_held_input;
  // The remote keyboard: let go of the keys the device holds down (release_remote_keys_of).
  DeviceStep release_remote_keys = {};
  // The second screen: end the device's cable-bound sessions after its last cable closed
  // (stop_sessions_of_disconnected_device).
  DeviceStep cable_device_gone;
};

// Replaces every handler; an empty one makes its step do nothing.
void install_departure_handlers(DepartureHandlers handlers);
// Replaces the handler of one step and keeps the others, for a capability that owns one step.
void install_departure_step(DeviceStep DepartureHandlers::*step, DeviceStep handler);

// Each runs the installed handler, if any, without holding any lock of the state.
void drop_camera_source(const CompanionState& state, const std::string& token);
void end_trackpad_client_mode(const CompanionState& state, const std::string& token);
// Lets go of everything held for the device: the computer link's input, then its remote keys.
void release_held_input_for(const CompanionState& state, const std::string& token);
void stop_cable_bound_sessions(const CompanionState& state, const std::string& token);

// Removes every fast-lane session the token owns, under the "fast lane" lock.
void remove_fast_lane_sessions(const CompanionState& state, std::string_view token);

}  // namespace tessarix::state
