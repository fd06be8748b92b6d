// The session's incoming pointer coalescing over the messages its reader has already taken, and
// its limit on messages the dispatcher cannot understand, over a scripted client.
#include "server/websocket/client_session.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "dispatch/bad_message_limit.h"
#include "dispatch/dispatcher.h"
#include "server_state_fixture.h"

namespace tessarix::server {
namespace {

using Kind = ReceivedMessage::Kind;

ReceivedMessage text(std::string bytes) {
  return {Kind::text, std::move(bytes)};
}

ReceivedMessage pointer(const std::string& computer, int x) {
  return text(R"({"type":"computer.pointer","computerId":")" + computer + R"(","x":)" +
              std::to_string(x) + "}");
}

ReceivedMessage key(int code) {
  return text(R"({"type":"computer.key","computerId":"m1","code":)" + std::to_string(code) + "}");
}

// Handles everything as the session does: takes the front, coalesces, and records what is left
// to handle.
std::vector<std::string> handled(std::deque<ReceivedMessage> arrived) {
  std::vector<std::string> out;
  while (!arrived.empty()) {
    auto message = std::move(arrived.front());
    arrived.pop_front();
    message = coalesce_incoming_pointer_messages(std::move(message), arrived);
    out.push_back(message.kind == Kind::binary ? "<binary>" : message.bytes);
  }
  return out;
}

TEST(IncomingPointerCoalescingTest, HandlesOnlyTheNewestPointerOfEachRunOnARoute) {
  EXPECT_EQ(handled({pointer("m1", 1), pointer("m1", 2), pointer("m1", 3), pointer("m1", 4),
                     pointer("m1", 5)}),
            std::vector<std::string>{pointer("m1", 5).bytes});
  // Another message breaks the run: the newest pointer before it, it, the newest after it.
  EXPECT_EQ(
      handled({pointer("m1", 1), pointer("m1", 2), key(7), pointer("m1", 4), pointer("m1", 5)}),
      (std::vector<std::string>{pointer("m1", 2).bytes, key(7).bytes, pointer("m1", 5).bytes}));
  // Another route, a binary frame or a routed pointer of another target stop it too.
  const auto routed = text(
      R"({"type":"computer.route","targetId":"t","event":{"type":"computer.pointer","computerId":"m1"}})");
  EXPECT_EQ(handled({pointer("m1", 1), pointer("m2", 2), pointer("m1", 3),
                     ReceivedMessage{Kind::binary, "TXMP"}, pointer("m1", 4), routed, routed}),
            (std::vector<std::string>{pointer("m1", 1).bytes, pointer("m2", 2).bytes,
                                      pointer("m1", 3).bytes, "<binary>", pointer("m1", 4).bytes,
                                      routed.bytes}));
}

TEST(IncomingPointerCoalescingTest, LeavesOtherMessagesAndTheEndAlone) {
  std::deque<ReceivedMessage> arrived{key(2), pointer("m1", 3)};
  EXPECT_EQ(coalesce_incoming_pointer_messages(key(1), arrived).bytes, key(1).bytes);
  EXPECT_EQ(arrived.size(), 2u);
  // A binary frame that happens to hold pointer text is no pointer message.
  arrived = {pointer("m1", 2)};
  EXPECT_EQ(
      coalesce_incoming_pointer_messages({Kind::binary, pointer("m1", 1).bytes}, arrived).kind,
      Kind::binary);
  EXPECT_EQ(arrived.size(), 1u);
  // The end of the connection stays queued behind the pointer handled before it.
  arrived = {pointer("m1", 2), {Kind::ended, "closed"}};
  EXPECT_EQ(coalesce_incoming_pointer_messages(pointer("m1", 1), arrived).bytes,
            pointer("m1", 2).bytes);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived.front().kind, Kind::ended);
}

TEST(IncomingPointerCoalescingTest, ReplacesAtMost128TimesBeforeHandling) {
  std::deque<ReceivedMessage> arrived;
  for (int x = 1; x <= 130; ++x) arrived.push_back(pointer("m1", x));
  const auto now = coalesce_incoming_pointer_messages(pointer("m1", 0), arrived);
  EXPECT_EQ(now.bytes, pointer("m1", 128).bytes);
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived.front().bytes, pointer("m1", 129).bytes);
}

// Stands in for a client's websocket: the session reads the texts the test has sent, waits when it
// has read them all, and meets the end of the connection once the client has left. Writes always
// succeed and are dropped.
class ScriptedClient final : public ClientSocket {
 public:
  explicit ScriptedClient(boost::asio::io_context& io) : io_(io), sent_(io) {}

  void send(const std::vector<std::string>& texts) {
    for (const auto& text : texts) arrived_.push_back({Kind::text, text});
    sent_.cancel();
  }
  void leave() {
    left_ = true;
    sent_.cancel();
  }

  boost::asio::any_io_executor executor() override { return io_.get_executor(); }
  boost::asio::awaitable<ReceivedMessage> read_message() override {
    while (arrived_.empty() && !left_) {
      sent_.expires_at(boost::asio::steady_timer::time_point::max());
      auto [ignored] = co_await sent_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)ignored;
    }
    if (arrived_.empty()) co_return ReceivedMessage{Kind::ended, ""};
    auto message = std::move(arrived_.front());
    arrived_.pop_front();
    co_return message;
  }
  boost::asio::awaitable<bool> write_text(std::string_view) override { co_return true; }
  boost::asio::awaitable<bool> write_binary(std::span<const std::uint8_t>) override {
    co_return true;
  }
  boost::asio::awaitable<void> close(CloseCode) override { co_return; }
  void close_transport() override {}

 private:
  boost::asio::io_context& io_;
  boost::asio::steady_timer sent_;
  std::deque<ReceivedMessage> arrived_;
  bool left_ = false;
};

class BadMessageFloodTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    pair_device(kPhone);
    messages_->add("device.heartbeat", [this](ClientMessage) -> boost::asio::awaitable<void> {
      ++heartbeats_;
      co_return;
    });
  }
  // Runs everything the session can do with what it has been sent.
  void settle() {
    io_.restart();
    io_.poll();
  }

  const std::string kPhone = std::string(64, 'a');
  boost::asio::io_context io_;
  std::shared_ptr<ScriptedClient> client_ = std::make_shared<ScriptedClient>(io_);
  std::size_t heartbeats_ = 0;
};

// Counts the protocol errors among the events published since the last call.
std::size_t protocol_errors(runtime::BroadcastReceiver<state::ClientEvent>& events) {
  std::size_t errors = 0;
  for (auto received = events.try_receive(); received.message; received = events.try_receive()) {
    errors += received.message->text.find(R"("type":"error")") != std::string::npos;
  }
  return errors;
}

TEST_F(BadMessageFloodTest, DropsTheRestOfAFloodedSecondUnreadAndLogsOnce) {
  using std::chrono::milliseconds;
  const std::string heartbeat = R"({"type":"device.heartbeat"})";
  // Both kinds the dispatcher cannot understand count, one after the other.
  const auto junk = [](std::size_t count) {
    std::vector<std::string> texts;
    for (std::size_t sent = 0; sent < count; ++sent) {
      texts.push_back(sent % 2 == 0 ? "not json" : R"({"type":"nope"})");
    }
    return texts;
  };
  const auto then = [](std::vector<std::string> texts, const std::string& last) {
    texts.push_back(last);
    return texts;
  };
  struct Step {
    milliseconds advance;  // before the texts are sent
    std::vector<std::string> texts;
    std::size_t errors;      // answered in this step
    std::size_t heartbeats;  // handled so far
  };
  const std::vector<Step> steps = {
      // A hundred are answered; the rest of the second, the good message too, is not read.
      {milliseconds{0}, then(junk(150), heartbeat), kMostBadMessagesPerSecond, 0},
      {milliseconds{999}, {heartbeat}, 0, 0},
      {milliseconds{1}, {heartbeat, "not json"}, 1, 1},  // that second is over
      {milliseconds{0}, junk(120), kMostBadMessagesPerSecond - 1, 1},
      {milliseconds{1000}, {heartbeat}, 0, 2},
  };
  auto events = state().events.subscribe();
  ::testing::internal::CaptureStderr();
  boost::asio::co_spawn(io_, handle_client_socket(client_, state(), kPhone, false, 0),
                        boost::asio::detached);
  settle();
  (void)protocol_errors(events);
  for (const auto& step : steps) {
    clock_->advance(step.advance);
    client_->send(step.texts);
    settle();
    EXPECT_EQ(protocol_errors(events), step.errors) << step.texts.size();
    EXPECT_EQ(heartbeats_, step.heartbeats) << step.texts.size();
  }
  client_->leave();
  io_.restart();
  io_.run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = runtime::logged_line(kBadMessageFlood) + "\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once: " << log;
}

}  // namespace
}  // namespace tessarix::server
