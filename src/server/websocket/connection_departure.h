// The end of one client connection: one owner, made when the session starts, that runs the
// connection's departure steps exactly once, from its destructor on any way out of the session (an
// early return, a handler that throws) or earlier when the session calls depart(). How far the
// connection got decides which steps it takes; the stream itself (the writer, the socket) stays
// the session's.
#pragma once

#include <cstdint>
#include <string>

#include "state/companion_state.h"
#include "state/device_connection.h"

namespace tessarix::server {

class ConnectionDeparture {
 public:
  ConnectionDeparture(state::CompanionState state, std::string token, std::string connection_id,
                      state::DeviceConnection registration);
  ConnectionDeparture(const ConnectionDeparture&) = delete;
  ConnectionDeparture& operator=(const ConnectionDeparture&) = delete;
  ~ConnectionDeparture();

  // The snapshot went out: from here on the connection may own fast-lane sessions.
  void snapshot_sent();
  // The connection reached its receive loop: its end is a whole departure.
  void serving();

  // Runs the steps now; afterwards the destructor does nothing. In this order: the fast-lane
  // sessions the connection opened, the virtual controller, the camera source, the input held
  // for the device (the computer link's, then the remote keys), the computer it brought into the
  // link, the end of its trackpad mode, the "websocket disconnected" line, and last the device's
  // connection status. Before the snapshot only the status; between the snapshot and
  // the receive loop the fast-lane sessions and the status.
  void depart();

 private:
  enum class Reached : std::uint8_t { opening, snapshot_sent, serving, departed };

  state::CompanionState state_;
  std::string token_;
  std::string connection_id_;
  state::DeviceConnection registration_;
  Reached reached_ = Reached::opening;
};

}  // namespace tessarix::server
