// The departure steps of one connection, in the order the header gives.
#include "server/websocket/connection_departure.h"

#include <utility>

#include "runtime/log.h"
#include "server/websocket/client_session.h"
#include "server/websocket/computer_hello.h"
#include "state/client_events.h"
#include "state/departure_hooks.h"
#include "state/fast_lane_sessions.h"
#include "state/workers.h"

namespace tessarix::server {

ConnectionDeparture::ConnectionDeparture(state::CompanionState state, std::string token,
                                         std::string connection_id,
                                         state::DeviceConnection registration)
    : state_(std::move(state)),
      token_(std::move(token)),
      connection_id_(std::move(connection_id)),
      registration_(std::move(registration)) {}

ConnectionDeparture::~ConnectionDeparture() {
  depart();
}

void ConnectionDeparture::snapshot_sent() {
  reached_ = Reached::snapshot_sent;
}

void ConnectionDeparture::serving() {
  reached_ = Reached::serving;
}

void ConnectionDeparture::depart() {
  const Reached reached = std::exchange(reached_, Reached::departed);
  if (reached == Reached::departed) return;
  if (reached != Reached::opening) {
    state::remove_fast_lane_sessions_of_connection(state_, connection_id_);
  }
  if (reached == Reached::serving) {
    if (state_.gamepad) state::release_virtual_controller(*state_.gamepad, token_);
    state::drop_camera_source(state_, token_);
    state::release_held_input_for(state_, token_);
    drop_inbound_computer(state_, token_, connection_id_);
    state::leave_trackpad_mode(state_, token_);
    runtime::log(kWebsocketDisconnected);
  }
  state::set_device_connected(std::move(registration_));
}

}  // namespace tessarix::server
