// The session writer's pointer route keys and its outgoing pointer coalescing over a real event
// channel, and the writer itself over a recording socket.
#include "server/websocket/session_writer.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "records/json_reader.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

std::string pointer(const std::string& computer, int x) {
  return R"({"type":"computer.pointer","computerId":")" + computer + R"(","x":)" +
         std::to_string(x) + "}";
}

TEST(PointerRouteKeyTest, KeysOnlyPointerEvents) {
  EXPECT_EQ(pointer_route_key(pointer("m1", 1)),
            (PointerRouteKey{std::nullopt, "m1", std::nullopt}));
  EXPECT_EQ(pointer_route_key(R"({"type":"computer.route","targetId":"t","targetToken":"k",)"
                              R"("event":{"type":"computer.pointer","computerId":"m2"}})"),
            (PointerRouteKey{"t", "m2", "k"}));
  EXPECT_EQ(pointer_route_key(R"({"type":"computer.route","event":{"type":"computer.key"}})"),
            std::nullopt);
  EXPECT_EQ(pointer_route_key(R"({"type":"computer.key","computerId":"m1"})"), std::nullopt);
  // A route without a text "targetId" names no pointer route.
  EXPECT_EQ(pointer_route_key(R"({"type":"computer.route","targetId":3,)"
                              R"("event":{"type":"computer.pointer","computerId":"m2"}})"),
            std::nullopt);
  EXPECT_EQ(pointer_route_key("computer.pointer"), std::nullopt);
  // An absent part is equal only to an absent part.
  EXPECT_NE(
      pointer_route_key(pointer("m1", 1)),
      pointer_route_key(R"({"type":"computer.pointer","computerId":"m1","targetToken":"k"})"));
}

class CoalescingTest : public ::testing::Test {
 protected:
  void publish(const std::vector<std::string>& texts) {
    for (const auto& text : texts) (void)channel_.send(records::client_event_of_text(text));
  }
  CoalescedEvents coalesce_first(const DeliveryCheck& deliver) {
    auto first = receiver_.try_receive();
    return coalesce_outgoing_pointer_events(first.message, receiver_, deliver);
  }

  runtime::BroadcastSender<records::ClientEvent> channel_ =
      runtime::make_broadcast_channel<records::ClientEvent>(8);
  EventReceiver receiver_ = channel_.subscribe();
  DeliveryCheck everything_ = [](const state::ClientEvent&) { return true; };
};

TEST_F(CoalescingTest, KeepsTheNewestPointerOfARouteAndStopsAtAnotherEvent) {
  publish(
      {pointer("m1", 1), pointer("m1", 2), pointer("m1", 3), pointer("m2", 4), pointer("m1", 5)});
  const auto coalesced = coalesce_first(everything_);
  EXPECT_EQ(coalesced.now->text, pointer("m1", 3));
  ASSERT_TRUE(coalesced.next);
  EXPECT_EQ((*coalesced.next)->text, pointer("m2", 4));
  // The read-ahead is not coalesced further: the event behind it is still waiting.
  EXPECT_EQ(receiver_.try_receive().message->text, pointer("m1", 5));
}

TEST_F(CoalescingTest, DropsRefusedEventsAndWritesOtherEventsAsTheyCame) {
  const std::string refused = R"({"type":"secret"})";
  publish({pointer("m1", 1), refused, pointer("m1", 2)});
  const auto coalesced =
      coalesce_first([&](const state::ClientEvent& event) { return event.text != refused; });
  EXPECT_EQ(coalesced.now->text, pointer("m1", 2));
  EXPECT_FALSE(coalesced.next);

  publish({R"({"type":"state.patch"})", pointer("m1", 3)});
  const auto plain = coalesce_first(everything_);
  EXPECT_EQ(plain.now->text, R"({"type":"state.patch"})");
  EXPECT_FALSE(plain.next);
}

TEST_F(CoalescingTest, PassesOverALagWhileLookingAhead) {
  publish({pointer("m1", 0)});
  auto first = receiver_.try_receive();
  for (int x = 1; x <= 12; ++x) publish({pointer("m1", x)});  // 4 more than it holds
  const auto coalesced = coalesce_outgoing_pointer_events(first.message, receiver_, everything_);
  EXPECT_EQ(coalesced.now->text, pointer("m1", 12));
}

// Stands in for the websocket: records what the writer writes, every write succeeding after a
// turn of the io_context, as a real write would.
class RecordingSocket final : public ClientSocket {
 public:
  explicit RecordingSocket(boost::asio::io_context& io) : io_(io) {}

  boost::asio::any_io_executor executor() override { return io_.get_executor(); }
  boost::asio::awaitable<ReceivedMessage> read_message() override {
    co_return ReceivedMessage{ReceivedMessage::Kind::ended, ""};
  }
  boost::asio::awaitable<bool> write_text(std::string_view text) override {
    written.emplace_back(text);
    co_await boost::asio::post(io_, boost::asio::use_awaitable);
    co_return true;
  }
  boost::asio::awaitable<bool> write_binary(std::span<const std::uint8_t> bytes) override {
    binary_written.emplace_back(bytes.begin(), bytes.end());
    co_await boost::asio::post(io_, boost::asio::use_awaitable);
    co_return true;
  }
  boost::asio::awaitable<void> close(CloseCode code) override {
    closed = code;
    co_await boost::asio::post(io_, boost::asio::use_awaitable);
  }
  void close_transport() override {}

  std::vector<std::string> written;
  std::vector<state::BinaryFrame> binary_written;
  std::optional<CloseCode> closed;

 private:
  boost::asio::io_context& io_;
};

class WriterRenewalTest : public testing::ServerStateTest {
 protected:
  void start_writer(bool secure) {
    pair_device(kToken);
    control_ = std::make_shared<WriterControl>(io_.get_executor());
    WriterInputs inputs{state().events.subscribe(),
                        state().revocations.subscribe(),
                        state::route_binary_frame(state(), kToken),
                        state(),
                        kToken,
                        "connection-1",
                        secure,
                        4181};
    boost::asio::co_spawn(io_, run_client_writer(socket_, control_, std::move(inputs)),
                          boost::asio::detached);
    settle();
  }
  // Lets the writer see the clock: wakes it from its wait and runs everything that is ready.
  void settle() {
    boost::asio::post(io_, [control = control_] { control->wake.cancel(); });
    io_.restart();
    io_.poll();
  }
  std::vector<std::string> offers() const {
    std::vector<std::string> ids;
    for (const auto& text : socket_->written) {
      const auto message = records::parse_json_value_text(text);
      if (!message || *message->get("type")->as_text() != "transport.ready") continue;
      EXPECT_EQ(*message->get("reliable")->as_text(), "wss-pinned");
      ids.push_back(*message->get("fastLane")->get("sessionId")->as_text());
    }
    return ids;
  }
  void stop_writer() {
    control_->stop = true;
    settle();
    EXPECT_TRUE(control_->ended);
  }

  const std::string kToken = std::string(64, 'f');
  boost::asio::io_context io_;
  std::shared_ptr<RecordingSocket> socket_ = std::make_shared<RecordingSocket>(io_);
  std::shared_ptr<WriterControl> control_;
};

TEST_F(WriterRenewalTest, OffersAFreshFastLaneSessionEvery1500SecondsOnTheSecureListener) {
  using namespace std::chrono_literals;
  start_writer(true);
  EXPECT_TRUE(offers().empty());

  clock_->advance(1499s);
  settle();
  EXPECT_TRUE(offers().empty());

  clock_->advance(1s);
  settle();
  ASSERT_EQ(offers().size(), 1u);

  clock_->advance(1499s);
  settle();
  EXPECT_EQ(offers().size(), 1u);
  clock_->advance(1s);
  settle();
  const auto ids = offers();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  // Both sessions stay in the table, tied to the connection, until they expire or it ends.
  EXPECT_EQ(state().fast_lane_sessions->lock()->size(), 2u);
  stop_writer();
}

TEST_F(WriterRenewalTest, NeverRenewsOnThePlainListener) {
  using namespace std::chrono_literals;
  start_writer(false);
  clock_->advance(3000s);
  settle();
  EXPECT_TRUE(offers().empty());
  EXPECT_TRUE(state().fast_lane_sessions->lock()->empty());
  stop_writer();
}

TEST_F(WriterRenewalTest, ClosesWithTheCodeOfWhyItStops) {
  // A revoked token hears "device.revoked", then a close without a status code.
  start_writer(false);
  (void)state().revocations.send(std::string(64, 'e'));
  (void)state().revocations.send(kToken);
  settle();
  EXPECT_EQ(socket_->written, std::vector<std::string>{std::string(kDeviceRevokedText)});
  EXPECT_EQ(socket_->closed, CloseCode::none);
  EXPECT_TRUE(control_->ended);

  // A subscription that lags closes with "try again later" and writes nothing more.
  socket_ = std::make_shared<RecordingSocket>(io_);
  start_writer(false);
  for (std::size_t sent = 0; sent <= state::kClientEventCapacity; ++sent) {
    (void)state().events.send(
        records::client_event_of_text(R"({"type":"state.patch","state":{"x":1}})"));
  }
  settle();
  EXPECT_TRUE(socket_->written.empty());
  EXPECT_EQ(socket_->closed, CloseCode::try_again_later);
  EXPECT_TRUE(control_->ended);
}

// A speaker-audio frame stamped `age` before `now`, with the given kind and flags.
state::BinaryFrame media_frame(std::uint8_t kind, std::uint8_t flags,
                               std::chrono::system_clock::time_point now,
                               std::chrono::microseconds age) {
  state::BinaryFrame frame{'T', 'X', 'M', 'P', kind, flags, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7};
  const auto stamp = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch() - age).count());
  for (int shift = 56; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<std::uint8_t>(stamp >> shift));
  }
  frame.push_back(0x5a);
  return frame;
}

TEST(StaleSpeakerAudioTest, OnlySpeakerFramesOlderThanSixtyMillisecondsAreStale) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::time_point(1'800'000'000s);
  struct Case {
    const char* name;
    state::BinaryFrame frame;
    bool stale;
  };
  auto short_frame = media_frame(6, 0, now, 1s);
  short_frame.resize(23);
  auto wrong_magic = media_frame(6, 0, now, 1s);
  wrong_magic[0] = 'Q';
  const Case cases[] = {
      {"exactly 60 ms old", media_frame(6, 0, now, 60'000us), false},
      {"a microsecond older", media_frame(6, 0, now, 60'001us), true},
      {"flags 4", media_frame(6, 4, now, 1s), true},
      {"flags 5", media_frame(6, 5, now, 1s), false},
      {"screen video", media_frame(3, 1, now, 1s), false},
      {"stamped in the future", media_frame(6, 0, now, -5s), false},
      {"shorter than a header", short_frame, false},
      {"another magic", wrong_magic, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_stale_camera_audio_frame(c.frame, now), c.stale) << c.name;
  }
  const auto before_1970 = std::chrono::system_clock::time_point(-1s);
  EXPECT_FALSE(is_stale_camera_audio_frame(media_frame(6, 0, now, 1s), before_1970));
}

class WriterFramesTest : public WriterRenewalTest {};

TEST_F(WriterFramesTest, SendsTheTokensFramesAsBinaryMessagesAndDropsLateSpeakerAudio) {
  using namespace std::chrono_literals;
  start_writer(false);
  const auto now = clock_->system_now();  // the writer judges ages by the state's clock
  const auto video = media_frame(3, 1, now, 10s);
  const auto late_audio = media_frame(6, 0, now, 10s);
  const auto fresh_audio = media_frame(6, 0, now + 10s, 0us);
  for (const auto* frame : {&video, &late_audio, &fresh_audio}) {
    state::send_binary_to_client(state(), kToken,
                                 std::make_shared<const state::BinaryFrame>(*frame));
  }
  state::send_binary_to_client(state(), std::string(64, 'e'),
                               std::make_shared<const state::BinaryFrame>(video));
  settle();
  EXPECT_EQ(socket_->binary_written, (std::vector<state::BinaryFrame>{video, fresh_audio}));
  EXPECT_TRUE(socket_->written.empty()) << "frames never go out as text";
  stop_writer();
}

}  // namespace
}  // namespace tessarix::server
