// The worker queue: order, the two ways it closes, and waiting receivers.
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace tessarix::runtime {
namespace {

TEST(Channel, DeliversInSendOrderAndMovesOnlyValues) {
  auto [sender, receiver] = make_channel<std::unique_ptr<int>>();
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::empty);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(std::make_unique<int>(i)));
  for (int i = 0; i < 5; ++i) {
    auto value = receiver.try_receive();
    ASSERT_TRUE(value);
    EXPECT_EQ(**value, i);
  }
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::empty);
}

TEST(Channel, ClosesForTheReceiverOnlyAfterLastSenderAndQueue) {
  auto [sender, receiver] = make_channel<int>();
  auto copy = sender;
  ASSERT_TRUE(sender.send(1));
  { auto gone = std::move(sender); }
  ASSERT_TRUE(copy.send(2));
  EXPECT_EQ(receiver.receive(), 1);
  { auto gone = std::move(copy); }

  EXPECT_EQ(receiver.receive(), 2) << "values queued before the close are still delivered";
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::closed);
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::time_point::max()).error(),
            TryReceiveError::closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = queued;
  ASSERT_TRUE(sender.send(std::move(queued)));
  { auto gone = std::move(receiver); }

  EXPECT_TRUE(watch.expired()) << "values left in the queue go with the receiver";
  EXPECT_FALSE(sender.send(std::make_shared<int>(2)));
}

TEST(Channel, ReceiveUntilAnswersQueuedValueOrEmptyAtAPassedDeadline) {
  auto [sender, receiver] = make_channel<int>();
  const auto passed = std::chrono::steady_clock::time_point::min();
  EXPECT_EQ(receiver.receive_until(passed).error(), TryReceiveError::empty);
  ASSERT_TRUE(sender.send(3));
  EXPECT_EQ(receiver.receive_until(passed), 3);
}

TEST(Channel, WaitingReceiverGetsEveryValueFromConcurrentSenders) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 5000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  std::vector<std::jthread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, own = sender] {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(own.send({s, i}));
    });
  }
  { auto gone = std::move(sender); }

  std::vector<int> next(kSenders, 0);
  int total = 0;
  while (auto value = receiver.receive()) {
    auto& expected = next[static_cast<std::size_t>(value->first)];
    EXPECT_EQ(value->second, expected);
    expected = value->second + 1;
    ++total;
  }
  EXPECT_EQ(total, kSenders * kPerSender);
}

}  // namespace
}  // namespace tessarix::runtime
