// The dispatcher frame: sender check, the two protocol errors, exact matching and the transport
// rule, seen through the client event channel and the recording stand-ins; what it tells the
// session of each message, and the session's limit on messages it cannot understand.
#include "dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/bad_message_limit.h"
#include "dispatch/dispatcher_stubs.h"
#include "records/json_reader.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

const std::string kSender(64, 'a');

class DispatcherTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    pair_device(kSender);
    (void)take_recorded_dispatches();
  }

  // Runs one dispatch to its end and answers every event it published.
  std::vector<std::string> dispatch(const std::string& token, const std::string& text,
                                    bool is_usb = false) {
    auto events = state().events.subscribe();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, handle_client_message(state(), token, text, is_usb),
                                      boost::asio::use_future);
    io.run();
    done.get();
    std::vector<std::string> published;
    for (auto received = events.try_receive(); received.message; received = events.try_receive()) {
      published.push_back(received.message->text);
    }
    return published;
  }
};

// The code of a protocol error, which is addressed to its sender alone.
std::string error_code_of(const std::string& text, const std::string& sender = kSender) {
  auto value = records::parse_json_value_text(text);
  const auto* code = value->get("code");
  const auto* target = value->get("targetToken");
  EXPECT_TRUE(target != nullptr && target->as_text() != nullptr && *target->as_text() == sender)
      << "a protocol error goes to its sender alone: " << text;
  return code != nullptr && code->as_text() != nullptr ? *code->as_text() : "";
}

TEST_F(DispatcherTest, AnswersProtocolErrorsToTheirSenderAlone) {
  struct Case {
    std::string text;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"", "bad_message"},
      {"not json", "bad_message"},
      {"{\"type\":", "bad_message"},
      {"[1,2]", "unknown_message"},
      {"7", "unknown_message"},
      {"\"device.heartbeat\"", "unknown_message"},
      {"{}", "unknown_message"},
      {"{\"type\":7}", "unknown_message"},
      {"{\"type\":\"Button.invoke\"}", "unknown_message"},
      {"{\"type\":\"button.invoke \"}", "unknown_message"},
      {"{\"type\":\"no.such.type\"}", "unknown_message"},
  };
  for (const auto& test : cases) {
    const auto published = dispatch(kSender, test.text);
    ASSERT_EQ(published.size(), 1u) << test.text;
    EXPECT_EQ(error_code_of(published[0]), test.code) << test.text;
  }
  // Another sender is answered under its own token, the keys in byte order.
  EXPECT_EQ(dispatch(desktop_token_, "{"),
            std::vector<std::string>{
                R"({"code":"bad_message","message":"Message must be JSON","targetToken":")" +
                desktop_token_ + R"(","type":"error"})"});
  EXPECT_TRUE(take_recorded_dispatches().empty());
}

TEST_F(DispatcherTest, IgnoresSendersThatAreNotPaired) {
  EXPECT_TRUE(dispatch(std::string(64, 'f'), "not json").empty());
  EXPECT_TRUE(dispatch(std::string(64, 'f'), "{\"type\":\"device.heartbeat\"}").empty());
  EXPECT_TRUE(take_recorded_dispatches().empty());
}

TEST_F(DispatcherTest, MatchesEveryIncomingTypeExactly) {
  ASSERT_EQ(incoming_message_types().size(), 31u);
  for (const auto type : incoming_message_types()) {
    if (type == "touch.input" || type == "display.control") continue;  // bound to the cable
    const std::string text = "{\"type\":\"" + std::string(type) + "\",\"extra\":[1]}";
    EXPECT_TRUE(dispatch(desktop_token_, text).empty()) << type;
    const auto recorded = take_recorded_dispatches();
    ASSERT_EQ(recorded.size(), 1u) << type;
    EXPECT_EQ(recorded[0], (RecordedDispatch{std::string(type), desktop_token_, false}));
  }
}

TEST_F(DispatcherTest, BindsThreeTypesToTheTransport) {
  // Over a cable the LAN's second-screen request is not understood.
  auto published = dispatch(kSender, R"({"type":"display.usb.request"})", true);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(error_code_of(published[0]), "unknown_message");

  // Touch is accepted and ignored on the LAN, handled over a cable.
  EXPECT_TRUE(dispatch(kSender, R"({"type":"touch.input"})", false).empty());
  EXPECT_TRUE(take_recorded_dispatches().empty());
  EXPECT_TRUE(dispatch(kSender, R"({"type":"touch.input"})", true).empty());
  EXPECT_EQ(take_recorded_dispatches().size(), 1u);

  // The second screen over the LAN: the sender alone hears why.
  published = dispatch(kSender, R"({"type":"display.control","action":"start"})", false);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0],
            "{\"active\":false,\"error\":\"usb_required\",\"message\":\"Second Screen supports "
            "USB connections only.\",\"targetToken\":\"" +
                kSender + "\",\"type\":\"display.status\"}");
  EXPECT_TRUE(take_recorded_dispatches().empty());
}

TEST_F(DispatcherTest, AHandlerAddedToTheTableReplacesTheStandIn) {
  std::optional<std::string> seen;
  messages_->add("button.invoke", [&](ClientMessage message) -> boost::asio::awaitable<void> {
    seen = *message.object.find("buttonId")->as_text();
    co_return;
  });
  EXPECT_TRUE(dispatch(kSender, R"({"type":"button.invoke","buttonId":"b1"})").empty());
  EXPECT_EQ(seen, "b1");
  EXPECT_TRUE(take_recorded_dispatches().empty());
}

TEST_F(DispatcherTest, AMessageItsHandlerAnsweredWithAnErrorIsRefused) {
  bool refuse = true;
  messages_->add("button.invoke", [&](ClientMessage message) -> boost::asio::awaitable<void> {
    if (refuse) message.answered_with_error();
    co_return;
  });
  for (const bool refused : {true, false}) {
    refuse = refused;
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io,
        handle_client_message(state(), kSender, R"({"type":"button.invoke","buttonId":"b"})",
                              false),
        boost::asio::use_future);
    io.run();
    EXPECT_EQ(done.get(), refused ? Dispatched::refused : Dispatched::handled);
  }
}

TEST_F(DispatcherTest, TellsTheSessionWhatBecameOfEachMessage) {
  struct Case {
    std::string token;
    std::string text;
    bool is_usb;
    Dispatched outcome;
  };
  const std::string stranger(64, '9');
  const std::vector<Case> cases = {
      {kSender, "not json", false, Dispatched::not_understood},
      {kSender, "[1]", false, Dispatched::not_understood},
      {kSender, R"({"type":"no.such.type"})", false, Dispatched::not_understood},
      {kSender, R"({"type":"display.usb.request"})", true, Dispatched::not_understood},
      {kSender, R"({"type":"device.heartbeat"})", false, Dispatched::handled},
      // Dropped without a word: not even the parse fails.
      {stranger, "not json", false, Dispatched::ignored},
      {stranger, R"({"type":"device.heartbeat"})", false, Dispatched::ignored},
  };
  for (const auto& test : cases) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, handle_client_message(state(), test.token, test.text, test.is_usb),
        boost::asio::use_future);
    io.run();
    EXPECT_EQ(done.get(), test.outcome) << test.text;
  }
}

TEST(BadMessageLimitTest, DropsTheRestOfASecondPastAHundredAndTellsOnce) {
  using std::chrono::milliseconds;
  struct Step {
    milliseconds at;  // since the first bad message
    std::size_t bad;  // counted at that moment
    bool admits;      // what comes next
    bool told;        // one of them reached the limit for the first time
  };
  const std::vector<Step> steps = {
      {milliseconds{0}, 99, true, false},
      {milliseconds{500}, 1, false, true},  // the hundredth within the second
      {milliseconds{999}, 0, false, false},
      {milliseconds{1000}, 0, true, false},     // that second is over
      {milliseconds{1000}, 100, false, false},  // a second flood, not told again
      {milliseconds{2500}, 0, true, false},
      {milliseconds{2500}, 50, true, false},
      {milliseconds{3499}, 49, true, false},  // 99 in the second that began at 2500
      {milliseconds{3500}, 1, true, false},   // the first of a new second
  };
  BadMessageLimit limit;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours{1};
  for (const auto& step : steps) {
    bool told = false;
    for (std::size_t counted = 0; counted < step.bad; ++counted) {
      told = limit.count_bad(start + step.at) || told;
    }
    EXPECT_EQ(limit.admits(start + step.at), step.admits) << step.at.count();
    EXPECT_EQ(told, step.told) << step.at.count();
  }
}

}  // namespace
}  // namespace tessarix::server
