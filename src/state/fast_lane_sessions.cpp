// Creation, expiry and removal of fast-lane sessions on the state's "fast lane" table.
#include "state/fast_lane_sessions.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "records/json_writer.h"
#include "runtime/clock.h"
#include "runtime/fatal.h"
#include "runtime/random.h"
#include "state/pairing.h"

namespace tessarix::state {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> bytes{};
  // No session is ever made with weak or partial random bytes.
  if (auto filled = runtime::fill_random(bytes); !filled) {
    runtime::stop_program("the system random source failed: " + filled.error());
  }
  return bytes;
}

}  // namespace

records::FastLaneOffer create_fast_lane_session(const state::CompanionState& state,
                                                std::string_view owner_token,
                                                std::string_view connection_id,
                                                std::uint16_t port) {
  // Drawn before the lock: the datagram path takes the same lock for every datagram.
  state::FastLaneSession session;
  session.id = random_bytes<16>();
  session.key = random_bytes<32>();
  session.nonce_prefix = random_bytes<4>();
  session.owner_token = std::string(owner_token);
  session.connection_id = std::string(connection_id);

  auto offer = records::fast_lane_offer_for(session.id, session.key, session.nonce_prefix);
  offer.port = port;
  offer.expires_in_seconds = static_cast<std::uint64_t>(kFastLaneLifetime.count());

  auto sessions = state.fast_lane_sessions->lock();
  const auto now = state.clock->steady_now();
  purge_expired_fast_lane_sessions(*sessions, now);
  session.expires_at = now + kFastLaneLifetime;
  // 128 random bits make a repeat practically impossible; were it to happen, the new one wins.
  std::erase_if(*sessions,
                [&](const state::FastLaneSession& held) { return held.id == session.id; });
  sessions->push_back(std::move(session));
  return offer;
}

void purge_expired_fast_lane_sessions(state::FastLaneSessions& sessions, state::SteadyInstant now) {
  std::erase_if(sessions,
                [&](const state::FastLaneSession& session) { return now >= session.expires_at; });
}

void remove_fast_lane_sessions_of_connection(const state::CompanionState& state,
                                             std::string_view connection_id) {
  auto sessions = state.fast_lane_sessions->lock();
  std::erase_if(*sessions, [&](const state::FastLaneSession& session) {
    return session.connection_id == connection_id;
  });
}

records::JsonValue fast_lane_offer_json(const records::FastLaneOffer& offer) {
  records::JsonObject object;
  object.insert("sessionId", records::JsonValue(offer.session_id));
  object.insert("key", records::JsonValue(offer.key));
  object.insert("noncePrefix", records::JsonValue(offer.nonce_prefix));
  object.insert("port", records::JsonValue(static_cast<std::uint64_t>(offer.port)));
  object.insert("expiresInSeconds", records::JsonValue(offer.expires_in_seconds));
  object.insert("protocol", records::JsonValue(offer.protocol));
  return records::JsonValue(std::move(object));
}

std::string transport_ready_text(const records::FastLaneOffer& offer, std::string_view reliable) {
  records::JsonObject message;
  message.insert("fastLane", fast_lane_offer_json(offer));
  message.insert("reliable", records::JsonValue(std::string(reliable)));
  message.insert("type", records::JsonValue(std::string("transport.ready")));
  return records::to_compact_text(records::JsonValue(std::move(message)));
}

std::string cable_transport_ready(const state::CompanionState& state, std::string_view token,
                                  std::string_view client_id) {
  const auto offer =
      create_fast_lane_session(state, token, client_id, state.fast_lane_port->load());
  return transport_ready_text(offer, "usb");
}

}  // namespace tessarix::state
