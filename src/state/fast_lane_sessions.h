// The fast-lane session table's operations: creating a session and its offer for one client
// connection, purging expired sessions, and removing a connection's sessions when it ends. The
// table itself is the state's "fast lane" NamedLock; removal by owner token lives with the
// registry (state::remove_fast_lane_sessions), which calls it on revocation.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "records/status_records.h"
#include "state/companion_state.h"

namespace tessarix::state {

// A session is usable while now is strictly before creation plus this.
inline constexpr std::chrono::seconds kFastLaneLifetime{1800};

// Draws the identifier, key and nonce prefix from the system's random source (a failing source
// stops the program), purges expired sessions and stores the new one owned by `owner_token` and
// tied to `connection_id`, with its expiry on the state's monotonic clock. `port` is the UDP port
// of the fast-lane receiver (the base port plus 4).
records::FastLaneOffer create_fast_lane_session(const state::CompanionState& state,
                                                std::string_view owner_token,
                                                std::string_view connection_id, std::uint16_t port);

// Removes every session whose expiry is not after `now`. The caller holds the "fast lane" lock.
void purge_expired_fast_lane_sessions(state::FastLaneSessions& sessions, state::SteadyInstant now);

// Removes every session of the connection; expired ones are left to the next purge.
void remove_fast_lane_sessions_of_connection(const state::CompanionState& state,
                                             std::string_view connection_id);

// {"expiresInSeconds", "key", "noncePrefix", "port", "protocol", "sessionId"} in byte order.
records::JsonValue fast_lane_offer_json(const records::FastLaneOffer& offer);

// {"fastLane": offer, "reliable": reliable, "type": "transport.ready"}: "wss-pinned" on the TLS
// websocket, "usb" on the cable.
std::string transport_ready_text(const records::FastLaneOffer& offer, std::string_view reliable);

// The "transport.ready" of a cable session ("reliable" "usb"), with a new fast-lane session for
// the token tied to the cable's `client_id`, naming the port the state's fast lane listens on.
std::string cable_transport_ready(const state::CompanionState& state, std::string_view token,
                                  std::string_view client_id);

}  // namespace tessarix::state
