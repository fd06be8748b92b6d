// The departure steps, each through the observer of the state's wiring.
#include "state/departure_hooks.h"

#include "state/wiring.h"

namespace tessarix::state {
namespace {

void run(DeviceStep DepartureObservers::*step, const CompanionState& state,
         const std::string& token) {
  if (!state.wiring) return;
  const DeviceStep& observer = state.wiring->departure.*step;
  if (observer) observer(state, token);
}

}  // namespace

void drop_camera_source(const CompanionState& state, const std::string& token) {
  run(&DepartureObservers::camera_device_gone, state, token);
}

void end_trackpad_client_mode(const CompanionState& state, const std::string& token) {
  run(&DepartureObservers::trackpad_client_mode_off, state, token);
}

void release_held_input_for(const CompanionState& state, const std::string& token) {
  run(&DepartureObservers::release_held_input, state, token);
  run(&DepartureObservers::release_remote_keys, state, token);
}

void stop_cable_bound_sessions(const CompanionState& state, const std::string& token) {
  run(&DepartureObservers::cable_device_gone, state, token);
}

void remove_fast_lane_sessions(const CompanionState& state, std::string_view token) {
  auto sessions = state.fast_lane_sessions->lock();
  std::erase_if(*sessions,
                [&](const FastLaneSession& session) { return session.owner_token == token; });
}

}  // namespace tessarix::state
