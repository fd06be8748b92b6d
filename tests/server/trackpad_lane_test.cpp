// The plain trackpad lane on loopback and the trackpad intake.
#include "server/lanes/trackpad_lane.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "state/client_events.h"
#include "state/companion_data.h"
#include "trackpad_lanes_fixture.h"

namespace tessarix::server {
namespace {

using testing::LaneClient;
using testing::TrackpadLanesTest;

const std::string kPhone(64, 'a');
const std::string kStranger(64, 'b');

std::string move_json(const std::string& token, int dx) {
  return R"({"type":"trackpad.event","event":"move","dx":)" + std::to_string(dx) +
         R"(,"dy":0,"token":")" + token + R"("})";
}

std::vector<std::uint8_t> qmt2_mode(const std::string& token, bool on) {
  std::vector<std::uint8_t> out = {'Q', 'M', 'T', '2', 1, 5};
  out.resize(24, 0);
  out[22] = on ? 1 : 0;
  out.push_back(static_cast<std::uint8_t>(token.size()));
  out.insert(out.end(), token.begin(), token.end());
  return out;
}

const std::vector<std::uint8_t> kAck = {'Q', 'M', 'T', 'A'};

class PlainLaneTest : public TrackpadLanesTest {
 protected:
  void SetUp() override {
    TrackpadLanesTest::SetUp();
    pair_device(kPhone);
    lane_ = start_lane([](state::CompanionState s, boost::asio::ip::udp::socket socket) {
      return serve_trackpad_datagrams(std::move(s), std::move(socket));
    });
  }
  boost::asio::ip::udp::endpoint lane_;
};

TEST_F(PlainLaneTest, AcknowledgesRegisteredTokensAndQueuesTheirEventsInOrder) {
  LaneClient client(lane_);
  client.send(move_json(kStranger, 5));  // unknown: no answer, no event
  client.send(move_json(kPhone, 1));
  client.send(move_json(desktop_token_, 2));  // the built-in device counts as paired
  EXPECT_EQ(client.receive(), kAck);
  EXPECT_EQ(client.receive(), kAck);

  auto first = next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->token, kPhone);
  EXPECT_EQ(std::get<trackpad::Move>(first->event).dx, 1);
  auto second = next_event();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->token, desktop_token_);
  EXPECT_TRUE(client.nothing_waiting());
  EXPECT_TRUE(no_more_events());
  EXPECT_TRUE(state::read_trackpad_activity(state()));
}

TEST_F(PlainLaneTest, ModeDatagramsSwitchTrackpadMode) {
  LaneClient client(lane_);
  client.send(qmt2_mode(kPhone, true));
  EXPECT_EQ(client.receive(), kAck);
  // The next ack proves the previous datagram was handled (one at a time, in order).
  client.send(R"({"type":"trackpad.mode","token":")" + kPhone + R"(","active":"yes"})");
  client.send(move_json(kPhone, 1));
  EXPECT_EQ(client.receive(), kAck);
  ASSERT_TRUE(next_event());
  EXPECT_TRUE(state().trackpad_clients->lock()->contains(kPhone));

  client.send(R"({"type":"trackpad.mode","token":")" + kPhone + R"(","active":false})");
  client.send(move_json(kPhone, 1));
  EXPECT_EQ(client.receive(), kAck);
  EXPECT_EQ(client.receive(), kAck);
  ASSERT_TRUE(next_event());
  EXPECT_FALSE(state().trackpad_clients->lock()->contains(kPhone));
}

TEST_F(PlainLaneTest, GarbageFloodDoesNotStopValidDatagrams) {
  LaneClient client(lane_);
  std::mt19937 random(7);
  int answered = 0;
  for (int round = 0; round < 20; ++round) {
    for (int k = 0; k < 50; ++k) {
      std::vector<std::uint8_t> junk(random() % 300);
      for (auto& b : junk) b = static_cast<std::uint8_t>(random());
      if (k % 5 == 0 && junk.size() >= 4) std::copy_n("QMT2", 4, junk.begin());
      client.send(junk);
    }
    client.send(move_json(kPhone, round));
    if (client.receive() == kAck) ++answered;
  }
  EXPECT_EQ(answered, 20);
  for (int round = 0; round < 20; ++round) {
    auto event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<trackpad::Move>(event->event).dx, round);
  }
  EXPECT_TRUE(client.nothing_waiting());
}

TEST_F(TrackpadLanesTest, IntakeReportsUnreadableEvents) {
  auto message = records::JsonObject{{"type", "trackpad.event"}, {"event", "move"}, {"dx", 1}};
  auto queued = handle_trackpad_message(state(), kPhone, message);
  ASSERT_FALSE(queued);
  EXPECT_TRUE(queued.error().starts_with("invalid trackpad event: ")) << queued.error();
  EXPECT_NE(queued.error().find("dy"), std::string::npos);
  EXPECT_TRUE(no_more_events());
}

}  // namespace
}  // namespace tessarix::server
