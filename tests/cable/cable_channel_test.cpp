// The cable channel between blocking threads and Asio coroutines: bounds, order, both ways of
// closing, and wakers that end an asynchronous wait from another thread.
#include "cable/cable_channel.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cable/cable_channel_async.h"

namespace tessarix::cable {
namespace {

TEST(CableChannel, HoldsAtMostItsCapacityInOrder) {
  auto [sender, receiver] = make_cable_channel(2);
  CablePayload a = "a", b = "b", c = "c";
  ASSERT_TRUE(sender.try_send(a));
  ASSERT_TRUE(sender.try_send(b));
  auto full = sender.try_send(c);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), SendRefusal::full);
  EXPECT_EQ(c, "c") << "a refused payload stays with the sender";
  EXPECT_EQ(receiver.try_receive().value(), "a");
  ASSERT_TRUE(sender.try_send(c));
  EXPECT_EQ(receiver.try_receive().value(), "b");
  EXPECT_EQ(receiver.try_receive().value(), "c");
  EXPECT_EQ(receiver.try_receive().error(), ReceiveRefusal::empty);
}

TEST(CableChannel, ClosingEitherEnd) {
  {
    // The sender gone: what was queued still arrives, then the channel reads closed.
    auto [sender, receiver] = make_cable_channel(4);
    ASSERT_TRUE(sender.send_blocking("last"));
    sender.close();
    EXPECT_EQ(receiver.receive_blocking().value(), "last");
    EXPECT_FALSE(receiver.receive_blocking());
    EXPECT_EQ(receiver.try_receive().error(), ReceiveRefusal::closed);
  }
  {
    // The receiver gone: the sender learns at once, a blocked sender included.
    auto [sender, receiver] = make_cable_channel(1);
    ASSERT_TRUE(sender.send_blocking("fills it"));
    std::thread closer([receiver = std::move(receiver)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      receiver.close();
    });
    EXPECT_FALSE(sender.send_blocking("waits for room that never comes"));
    EXPECT_TRUE(sender.is_closed());
    closer.join();
  }
}

TEST(CableChannel, ReceiveUntilAnswersEmptyAtTheDeadline) {
  auto [sender, receiver] = make_cable_channel(1);
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
  EXPECT_EQ(receiver.receive_until(soon).error(), ReceiveRefusal::empty);
  ASSERT_TRUE(sender.send_blocking("x"));
  EXPECT_EQ(receiver.receive_until(soon).value(), "x");
}

// A blocking producer thread feeding a coroutine, and the coroutine feeding a blocking consumer
// through a channel of one payload: every payload arrives once, in order, whichever side is ahead.
TEST(CableChannel, CoroutineAndThreadsPassEveryPayloadInOrder) {
  constexpr int kCount = 2000;
  auto [to_session, from_reader] = make_cable_channel(3);
  auto [to_writer, from_session] = make_cable_channel(1);
  boost::asio::io_context context;
  boost::asio::co_spawn(
      context,
      [](CableReceiver inbound, CableSender outbound) -> boost::asio::awaitable<void> {
        while (auto payload = co_await async_receive(inbound)) {
          if (!co_await async_send(outbound, std::move(*payload))) co_return;
        }
      }(std::move(from_reader), std::move(to_writer)),
      boost::asio::detached);
  std::thread reader([sender = std::move(to_session)]() mutable {
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(sender.send_blocking(std::to_string(i)));
  });
  std::vector<std::string> written;
  std::thread writer([&written, receiver = std::move(from_session)]() mutable {
    while (auto payload = receiver.receive_blocking()) written.push_back(std::move(*payload));
  });
  context.run();
  reader.join();
  writer.join();
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(written[i], std::to_string(i));
}

// A cancelled coroutine stops waiting on an empty queue or a full one, as if the channel closed;
// the channels themselves stay open.
TEST(CableChannel, CancellingTheCoroutineEndsItsWait) {
  auto [sender, receiver] = make_cable_channel(1);
  CablePayload fill = "fills the queue";
  auto [other_sender, empty_receiver] = make_cable_channel(1);
  ASSERT_TRUE(sender.try_send(fill));
  boost::asio::io_context context;
  boost::asio::cancellation_signal stop_receive;
  boost::asio::cancellation_signal stop_send;
  std::optional<std::optional<CablePayload>> received;
  std::optional<bool> sent;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> { received = co_await async_receive(empty_receiver); },
      boost::asio::bind_cancellation_slot(stop_receive.slot(), boost::asio::detached));
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> { sent = co_await async_send(sender, "no room"); },
      boost::asio::bind_cancellation_slot(stop_send.slot(), boost::asio::detached));
  boost::asio::post(context, [&] {
    stop_receive.emit(boost::asio::cancellation_type::terminal);
    stop_send.emit(boost::asio::cancellation_type::terminal);
  });
  context.run();
  ASSERT_TRUE(received.has_value());
  EXPECT_FALSE(received->has_value());
  ASSERT_TRUE(sent.has_value());
  EXPECT_FALSE(*sent);
  EXPECT_FALSE(other_sender.is_closed());
  EXPECT_EQ(receiver.try_receive().value(), "fills the queue");
}

}  // namespace
}  // namespace tessarix::cable
