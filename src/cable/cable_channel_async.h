// Waiting on a cable channel from an Asio coroutine. The coroutine's executor must be a strand or
// a single-threaded context: the waker posts a cancel of the wait timer to that executor, and only
// then can the cancel not overtake the wait it is meant to end.
//
// A coroutine that waits on several sources at once (the cable session) arms the same waker on
// each of them and waits once on its timer, as the websocket session's writer does.
//
// Both waits end when the coroutine is cancelled (a cancellation signal bound to its co_spawn, or
// an awaitable operator|| that another branch won), answering as a closed channel would.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "cable/cable_channel.h"

namespace tessarix::cable {

// A waker that ends the current wait on `timer`, from any thread.
inline std::function<void()> timer_waker(const std::shared_ptr<boost::asio::steady_timer>& timer) {
  return [timer] { boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); }); };
}

// Sends, waiting for room; false when the receiver is gone or the coroutine was cancelled.
inline boost::asio::awaitable<bool> async_send(CableSender& sender, CablePayload payload) {
  const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  auto timer =
      std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
  while (true) {
    auto sent = sender.try_send(payload);
    if (sent) co_return true;
    if (sent.error() == SendRefusal::closed) co_return false;
    timer->expires_at(boost::asio::steady_timer::time_point::max());
    sender.notify_when_space(timer_waker(timer));
    auto [ignored] = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ignored;
    sender.cancel_notify();
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) co_return false;
  }
}

// The next payload, waiting for one; none once the sender is gone and everything was taken, or
// when the coroutine was cancelled.
inline boost::asio::awaitable<std::optional<CablePayload>> async_receive(CableReceiver& receiver) {
  const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  auto timer =
      std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
  while (true) {
    auto received = receiver.try_receive();
    if (received) co_return std::move(*received);
    if (received.error() == ReceiveRefusal::closed) co_return std::nullopt;
    timer->expires_at(boost::asio::steady_timer::time_point::max());
    receiver.notify_when_ready(timer_waker(timer));
    auto [ignored] = co_await timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ignored;
    receiver.cancel_notify();
    if (cancellation.cancelled() != boost::asio::cancellation_type::none) co_return std::nullopt;
  }
}

}  // namespace tessarix::cable
