// Fast-lane sessions: the offer's form, expiry on the injected monotonic clock, and removal by
// connection and by owner.
#include "state/fast_lane_sessions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "records/json_writer.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"
#include "state/departure_hooks.h"

namespace tessarix::server {
namespace {

using state::create_fast_lane_session;

class FastLaneSessionsTest : public testing::ServerStateTest {
 protected:
  std::size_t stored() { return state().fast_lane_sessions->lock()->size(); }
};

TEST_F(FastLaneSessionsTest, OfferCarriesFreshRandomSecretsInBase64) {
  const auto first = create_fast_lane_session(state(), "owner", "conn-1", 40004);
  const auto second = create_fast_lane_session(state(), "owner", "conn-1", 40004);
  EXPECT_EQ(first.session_id.size(), 24u);
  EXPECT_TRUE(first.session_id.ends_with("=="));
  EXPECT_EQ(first.key.size(), 44u);
  EXPECT_TRUE(first.key.ends_with("=") && !first.key.ends_with("=="));
  EXPECT_EQ(first.nonce_prefix.size(), 8u);
  EXPECT_NE(first.session_id, second.session_id);
  EXPECT_NE(first.key, second.key);
  EXPECT_EQ(first.port, 40004);
  EXPECT_EQ(first.expires_in_seconds, 1800u);

  const std::string text = records::to_compact_text(state::fast_lane_offer_json(first));
  EXPECT_EQ(text, "{\"expiresInSeconds\":1800,\"key\":\"" + first.key + "\",\"noncePrefix\":\"" +
                      first.nonce_prefix +
                      "\",\"port\":40004,\"protocol\":\"QMT3-AES256-GCM+QMT4-AES256-CBC-HMAC-"
                      "SHA256\",\"sessionId\":\"" +
                      first.session_id + "\"}");
  EXPECT_EQ(state::transport_ready_text(first, "wss-pinned"),
            "{\"fastLane\":" + text + ",\"reliable\":\"wss-pinned\",\"type\":\"transport.ready\"}");
}

TEST_F(FastLaneSessionsTest, ExpiresAfterItsLifetimeAtTheNextPurge) {
  (void)create_fast_lane_session(state(), "owner", "old", 1);
  clock_->advance(std::chrono::seconds(1));
  (void)create_fast_lane_session(state(), "owner", "younger", 1);
  clock_->advance(std::chrono::seconds(1799));
  // The first is exactly 1800 s old: purged by this creation; the second (1799 s) stays.
  (void)create_fast_lane_session(state(), "owner", "new", 1);
  auto sessions = state().fast_lane_sessions->lock();
  std::set<std::string> connections;
  for (const auto& session : *sessions) connections.insert(session.connection_id);
  EXPECT_EQ(connections, (std::set<std::string>{"younger", "new"}));
}

TEST_F(FastLaneSessionsTest, RemovesByConnectionAndByOwner) {
  (void)create_fast_lane_session(state(), "alice", "conn-a", 1);
  (void)create_fast_lane_session(state(), "alice", "conn-a", 1);
  (void)create_fast_lane_session(state(), "alice", "conn-b", 1);
  (void)create_fast_lane_session(state(), "bob", "conn-c", 1);
  state::remove_fast_lane_sessions_of_connection(state(), "conn-none");
  EXPECT_EQ(stored(), 4u);
  state::remove_fast_lane_sessions_of_connection(state(), "conn-a");
  EXPECT_EQ(stored(), 2u);
  state::remove_fast_lane_sessions(state(), "alice");
  auto sessions = state().fast_lane_sessions->lock();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().owner_token, "bob");
}

}  // namespace
}  // namespace tessarix::server
