// The session's incoming pointer coalescing over the messages its reader has already taken.
#include "server/websocket/client_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tessarix::server
