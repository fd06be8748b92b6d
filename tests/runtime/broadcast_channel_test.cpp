// The lagging broadcast channel: delivery to every subscriber, lag, close, wakers, and a threaded
// run that checks order and accounting.
#include "runtime/broadcast_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace tessarix::runtime {
namespace {

// Takes messages until the receiver answers anything else, which it leaves in `last`.
template <typename T>
std::vector<T> take_messages(BroadcastReceiver<T>& receiver, Received<T>* last = nullptr) {
  std::vector<T> values;
  for (;;) {
    auto received = receiver.try_receive();
    if (received.status != ReceiveStatus::message) {
      if (last != nullptr) *last = received;
      return values;
    }
    values.push_back(*received.message);
  }
}

TEST(BroadcastChannel, EverySubscriberGetsEveryMessageInOrderSharingOneCopy) {
  auto sender = make_broadcast_channel<std::string>(128);
  std::array receivers{sender.subscribe(), sender.subscribe(), sender.subscribe()};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sender.send(std::to_string(i)), 3u);

  const auto first = receivers[0].try_receive();
  const auto second = receivers[1].try_receive();
  ASSERT_EQ(first.status, ReceiveStatus::message);
  EXPECT_EQ(first.message.get(), second.message.get());

  const std::vector<std::string> rest{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  EXPECT_EQ(take_messages(receivers[0]), rest);
  EXPECT_EQ(take_messages(receivers[1]), rest);
  Received<std::string> last;
  const auto all = take_messages(receivers[2], &last);
  EXPECT_EQ(all.front(), "0");
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(last.status, ReceiveStatus::empty);
}

TEST(BroadcastChannel, ReceiverSeesOnlyMessagesSentAfterItSubscribed) {
  auto sender = make_broadcast_channel<int>(8);
  auto early = sender.subscribe();
  sender.send(1);
  auto late = sender.subscribe();
  sender.send(2);

  EXPECT_EQ(take_messages(early), (std::vector{1, 2}));
  EXPECT_EQ(take_messages(late), (std::vector{2}));
}

TEST(BroadcastChannel, MessageWithoutSubscriberIsDropped) {
  auto sender = make_broadcast_channel<int>(8);
  EXPECT_EQ(sender.send(1), 0u);
  {
    auto gone = sender.subscribe();
    EXPECT_EQ(sender.send(2), 1u);
  }
  EXPECT_EQ(sender.receiver_count(), 0u);
  EXPECT_EQ(sender.send(3), 0u);

  auto receiver = sender.subscribe();
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::empty);
}

// Sent messages stay queued while unread; the ring keeps nothing alive after the last receiver
// that needed it took it or went away.
TEST(BroadcastChannel, RingReleasesMessagesNobodyStillNeeds) {
  auto sender = make_broadcast_channel<std::shared_ptr<int>>(8);
  auto fast = sender.subscribe();
  auto slow = sender.subscribe();
  auto payload = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = payload;
  sender.send(std::move(payload));

  fast.try_receive();
  EXPECT_FALSE(watch.expired()) << "the slow receiver has not taken it yet";
  slow.try_receive();
  EXPECT_TRUE(watch.expired());

  auto unused = std::make_shared<int>(8);
  const std::weak_ptr<int> watch_unused = unused;
  sender.send(std::move(unused));
  fast.try_receive();
  { auto leaving = std::move(slow); }
  EXPECT_TRUE(watch_unused.expired()) << "a receiver that went away still pinned its messages";
  EXPECT_EQ(sender.send(nullptr), 1u);
}

struct LagCase {
  std::size_t capacity;
  int sent;
  std::uint64_t missed;  // 0: no lag expected
  int first_after;

  friend void PrintTo(const LagCase& c, std::ostream* out) {
    *out << "capacity " << c.capacity << ", sent " << c.sent;
  }
};

class BroadcastLag : public testing::TestWithParam<LagCase> {};

TEST_P(BroadcastLag, SlowReceiverLagsOnceThenResumesAtOldestHeld) {
  const auto& c = GetParam();
  auto sender = make_broadcast_channel<int>(c.capacity);
  auto fast = sender.subscribe();
  auto slow = sender.subscribe();
  std::vector<int> fast_seen;
  for (int i = 0; i < c.sent; ++i) {
    sender.send(i);
    auto received = fast.try_receive();
    ASSERT_EQ(received.status, ReceiveStatus::message);
    fast_seen.push_back(*received.message);
  }
  for (int i = 0; i < c.sent; ++i) EXPECT_EQ(fast_seen[static_cast<std::size_t>(i)], i);

  if (c.missed > 0) {
    const auto lag = slow.try_receive();
    ASSERT_EQ(lag.status, ReceiveStatus::lagged);
    EXPECT_EQ(lag.missed, c.missed);
  }
  Received<int> last;
  const auto rest = take_messages(slow, &last);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.front(), c.first_after);
  EXPECT_EQ(rest.back(), c.sent - 1);
  EXPECT_EQ(rest.size(), std::min<std::size_t>(c.capacity, static_cast<std::size_t>(c.sent)));
  EXPECT_EQ(last.status, ReceiveStatus::empty);
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastLag,
                         testing::Values(LagCase{4, 4, 0, 0},  // exactly full: nothing lost
                                         LagCase{4, 5, 1, 1}, LagCase{4, 10, 6, 6},
                                         LagCase{1, 3, 2, 2}, LagCase{128, 129, 1, 1},
                                         LagCase{32, 100, 68, 68}));

TEST(BroadcastChannel, LagCountsOnlyWhatThisReceiverMissedAfterItsLastReceive) {
  auto sender = make_broadcast_channel<int>(3);
  auto receiver = sender.subscribe();
  sender.send(0);
  sender.send(1);
  EXPECT_EQ(*receiver.try_receive().message, 0);
  for (int i = 2; i < 8; ++i) sender.send(i);  // 1..7 unread, 5..7 held

  const auto lag = receiver.try_receive();
  ASSERT_EQ(lag.status, ReceiveStatus::lagged);
  EXPECT_EQ(lag.missed, 4u);
  EXPECT_EQ(take_messages(receiver), (std::vector{5, 6, 7}));
}

TEST(BroadcastChannel, ClosesOnlyWhenLastSenderGoesAndQueueIsTaken) {
  auto sender = make_broadcast_channel<int>(2);
  auto receiver = sender.subscribe();
  auto copy = sender;
  for (int i = 0; i < 5; ++i) sender.send(i);
  { auto gone = std::move(sender); }
  EXPECT_EQ(copy.send(5), 1u) << "one copy going must not close the channel";
  { auto gone = std::move(copy); }

  const auto lag = receiver.try_receive();
  ASSERT_EQ(lag.status, ReceiveStatus::lagged);
  EXPECT_EQ(lag.missed, 4u);
  Received<int> last;
  EXPECT_EQ(take_messages(receiver, &last), (std::vector{4, 5}));
  EXPECT_EQ(last.status, ReceiveStatus::closed);
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::closed);
  EXPECT_EQ(receiver.receive().status, ReceiveStatus::closed);
}

TEST(BroadcastChannel, BlockingReceiveWakesOnSendAndOnClose) {
  auto sender = make_broadcast_channel<int>(4);
  auto receiver = sender.subscribe();
  std::vector<Received<int>> results;
  std::thread reader([&] {
    results.push_back(receiver.receive());
    results.push_back(receiver.receive());
  });
  sender.send(42);
  { auto gone = std::move(sender); }
  reader.join();

  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].status, ReceiveStatus::message);
  EXPECT_EQ(*results[0].message, 42);
  EXPECT_EQ(results[1].status, ReceiveStatus::closed);
}

TEST(BroadcastWaker, FiresOnceOnNextSend) {
  auto sender = make_broadcast_channel<int>(4);
  auto receiver = sender.subscribe();
  int calls = 0;
  receiver.notify_when_ready([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  sender.send(1);
  EXPECT_EQ(calls, 1);
  sender.send(2);
  EXPECT_EQ(calls, 1) << "a waker is called once per arming";
}

TEST(BroadcastWaker, FiresAtOnceWhenSomethingIsAlreadyWaiting) {
  auto sender = make_broadcast_channel<int>(4);
  auto receiver = sender.subscribe();
  sender.send(1);
  int calls = 0;
  receiver.notify_when_ready([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(BroadcastWaker, FiresOnClose) {
  auto sender = make_broadcast_channel<int>(4);
  auto receiver = sender.subscribe();
  int calls = 0;
  receiver.notify_when_ready([&] { ++calls; });
  { auto gone = std::move(sender); }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::closed);
}

TEST(BroadcastWaker, ReplacedCancelledOrAbandonedWakersAreNeverCalled) {
  auto sender = make_broadcast_channel<int>(4);
  auto replaced = sender.subscribe();
  auto cancelled = sender.subscribe();
  int replaced_calls = 0;
  int replacement_calls = 0;
  int cancelled_calls = 0;
  int abandoned_calls = 0;
  replaced.notify_when_ready([&] { ++replaced_calls; });
  replaced.notify_when_ready([&] { ++replacement_calls; });
  cancelled.notify_when_ready([&] { ++cancelled_calls; });
  cancelled.cancel_notify();
  {
    auto abandoned = sender.subscribe();
    abandoned.notify_when_ready([&] { ++abandoned_calls; });
  }
  sender.send(1);
  EXPECT_EQ(replaced_calls, 0);
  EXPECT_EQ(replacement_calls, 1);
  EXPECT_EQ(cancelled_calls, 0);
  EXPECT_EQ(abandoned_calls, 0);
}

TEST(BroadcastWaker, RunsOutsideTheLockSoItCanReceiveAndRearm) {
  auto sender = make_broadcast_channel<int>(4);
  auto receiver = sender.subscribe();
  std::vector<int> seen;
  std::function<void()> drain = [&] {
    while (true) {
      auto received = receiver.try_receive();
      if (received.status != ReceiveStatus::message) break;
      seen.push_back(*received.message);
    }
    receiver.notify_when_ready(drain);
  };
  receiver.notify_when_ready(drain);
  sender.send(1);
  sender.send(2);
  EXPECT_EQ(seen, (std::vector{1, 2}));
  receiver.cancel_notify();
}

// Several senders and receivers at once, on a ring small enough to force lags. Each receiver
// must see every sender's messages in increasing order, and account for each message exactly
// once, as received or as missed. Half the receivers block, half wait through the waker.
TEST(BroadcastStress, ConcurrentSendersAndReceiversKeepOrderAndAccount) {
  constexpr int kSenders = 3;
  constexpr int kPerSender = 20000;
  constexpr int kReceivers = 4;
  struct Stamp {
    int sender;
    int sequence;
  };
  struct Tally {
    std::uint64_t received = 0;
    std::uint64_t missed = 0;
    bool in_order = true;
    std::array<int, kSenders> last{-1, -1, -1};
  };

  auto sender = make_broadcast_channel<Stamp>(8);
  std::vector<BroadcastReceiver<Stamp>> receivers;
  for (int i = 0; i < kReceivers; ++i) receivers.push_back(sender.subscribe());
  std::vector<Tally> tallies(kReceivers);

  auto count = [](Tally& tally, const Received<Stamp>& received) {
    if (received.status == ReceiveStatus::lagged) {
      tally.missed += received.missed;
      return;
    }
    ++tally.received;
    auto& last = tally.last[static_cast<std::size_t>(received.message->sender)];
    if (received.message->sequence <= last) tally.in_order = false;
    last = received.message->sequence;
  };

  std::vector<std::thread> threads;
  for (std::size_t r = 0; r < kReceivers; ++r) {
    threads.emplace_back([&, r] {
      auto& receiver = receivers[r];
      auto& tally = tallies[r];
      if (r % 2 == 0) {
        for (auto received = receiver.receive(); received.status != ReceiveStatus::closed;
             received = receiver.receive()) {
          count(tally, received);
        }
        return;
      }
      // Shared with the waker: a sender may still be inside release() when this thread has
      // already woken and ended.
      auto ready = std::make_shared<std::binary_semaphore>(0);
      for (;;) {
        auto received = receiver.try_receive();
        if (received.status == ReceiveStatus::closed) return;
        if (received.status == ReceiveStatus::empty) {
          receiver.notify_when_ready([ready] { ready->release(); });
          ready->acquire();
          continue;
        }
        count(tally, received);
      }
    });
  }
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, own = sender] {
      for (int i = 0; i < kPerSender; ++i) own.send(Stamp{s, i});
    });
  }
  { auto gone = std::move(sender); }  // the senders' copies keep the channel open
  for (auto& thread : threads) thread.join();

  for (const auto& tally : tallies) {
    EXPECT_TRUE(tally.in_order);
    EXPECT_EQ(tally.received + tally.missed, std::uint64_t{kSenders} * kPerSender);
    EXPECT_GT(tally.received, 0u);
  }
}

}  // namespace
}  // namespace tessarix::runtime
