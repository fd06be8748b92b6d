// The installed departure handlers, copied out under their own mutex and run outside it.
#include "state/departure_hooks.h"

#include <mutex>
#include <utility>

namespace tessarix::state {
namespace {

std::mutex& handlers_mutex() {
  static std::mutex mutex;
  return mutex;
}

DepartureHandlers& installed_handlers() {
  static DepartureHandlers handlers;
  return handlers;
}

void run(DeviceStep DepartureHandlers::*step, const CompanionState& state,
         const std::string& token) {
  DeviceStep handler;
  {
    const std::lock_guard lock(handlers_mutex());
    handler = installed_handlers().*step;
  }
  if (handler) handler(state, token);
}

}  // namespace

void install_departure_handlers(DepartureHandlers handlers) {
  DepartureHandlers previous;
  {
    const std::lock_guard lock(handlers_mutex());
    previous = std::exchange(installed_handlers(), std::move(handlers));
  }
}

void install_departure_step(DeviceStep DepartureHandlers::*step, DeviceStep handler) {
  DeviceStep previous;
  {
    const std::lock_guard lock(handlers_mutex());
    previous = std::exchange(installed_handlers().*step, std::move(handler));
  }
}

void drop_camera_source(const CompanionState& state, const std::string& token) {
  run(&DepartureHandlers::camera_device_gone, state, token);
}

void end_trackpad_client_mode(const CompanionState& state, const std::string& token) {
  run(&DepartureHandlers::trackpad_client_mode_off, state, token);
}

void release_held_input_for(const CompanionState& state, const std::string& token) {
  run(&DepartureHandlers::release_held_input, state, token);
  run(&DepartureHandlers::release_remote_keys, state, token);
}

void stop_cable_bound_sessions(const CompanionState& state, const std::string& token) {
  run(&DepartureHandlers::cable_device_gone, state, token);
}

void remove_fast_lane_sessions(const CompanionState& state, std::string_view token) {
  auto sessions = state.fast_lane_sessions->lock();
  std::erase_if(*sessions,
                [&](const FastLaneSession& session) { return session.owner_token == token; });
}

}  // namespace tessarix::state
