// The session writer's pointer route keys and its outgoing pointer coalescing over a real event
// channel.
#include "server/session_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
  EXPECT_EQ(pointer_route_key("computer.pointer"), std::nullopt);
  // An absent part is equal only to an absent part.
  EXPECT_NE(
      pointer_route_key(pointer("m1", 1)),
      pointer_route_key(R"({"type":"computer.pointer","computerId":"m1","targetToken":"k"})"));
}

class CoalescingTest : public ::testing::Test {
 protected:
  void publish(const std::vector<std::string>& texts) {
    for (const auto& text : texts) (void)channel_.send(text);
  }
  CoalescedEvents coalesce_first(const DeliveryCheck& deliver) {
    auto first = receiver_.try_receive();
    return coalesce_outgoing_pointer_events(first.message, receiver_, deliver);
  }

  runtime::BroadcastSender<std::string> channel_ = runtime::make_broadcast_channel<std::string>(8);
  EventReceiver receiver_ = channel_.subscribe();
  DeliveryCheck everything_ = [](const std::string&) { return true; };
};

TEST_F(CoalescingTest, KeepsTheNewestPointerOfARouteAndStopsAtAnotherEvent) {
  publish(
      {pointer("m1", 1), pointer("m1", 2), pointer("m1", 3), pointer("m2", 4), pointer("m1", 5)});
  const auto coalesced = coalesce_first(everything_);
  EXPECT_EQ(*coalesced.now, pointer("m1", 3));
  ASSERT_TRUE(coalesced.next);
  EXPECT_EQ(**coalesced.next, pointer("m2", 4));
  // The read-ahead is not coalesced further: the event behind it is still waiting.
  EXPECT_EQ(*receiver_.try_receive().message, pointer("m1", 5));
}

TEST_F(CoalescingTest, DropsRefusedEventsAndWritesOtherEventsAsTheyCame) {
  const std::string refused = R"({"type":"secret"})";
  publish({pointer("m1", 1), refused, pointer("m1", 2)});
  const auto coalesced = coalesce_first([&](const std::string& text) { return text != refused; });
  EXPECT_EQ(*coalesced.now, pointer("m1", 2));
  EXPECT_FALSE(coalesced.next);

  publish({R"({"type":"state.patch"})", pointer("m1", 3)});
  const auto plain = coalesce_first(everything_);
  EXPECT_EQ(*plain.now, R"({"type":"state.patch"})");
  EXPECT_FALSE(plain.next);
}

TEST_F(CoalescingTest, PassesOverALagWhileLookingAhead) {
  (void)channel_.send(pointer("m1", 0));
  auto first = receiver_.try_receive();
  for (int x = 1; x <= 12; ++x) (void)channel_.send(pointer("m1", x));  // 4 more than it holds
  const auto coalesced = coalesce_outgoing_pointer_events(first.message, receiver_, everything_);
  EXPECT_EQ(*coalesced.now, pointer("m1", 12));
}

}  // namespace
}  // namespace tessarix::server
