// The lagging broadcast channel: every receiver gets each message sent after it subscribed, in
// send order; each message is stored once, shared by all receivers as std::shared_ptr<const T>.
// The channel holds the last `capacity` messages in a ring. A receiver that falls further behind
// loses the oldest ones: its next receive answers `lagged` with the number it missed, once, and
// it goes on with the oldest message still held. Senders never wait for receivers.
//
// Asynchronous receivers (the per-session Asio writer) do not block: they drain try_receive()
// until `empty`, then arm notify_when_ready() and wait for the waker, for example
//     rx.notify_when_ready([strand, timer] { asio::post(strand, [timer] { timer->cancel(); }); });
//     co_await timer->async_wait(...);  // on the same strand; the cancel cannot overtake the wait
// The one waker may be armed on several receivers at once (events, revocations, frames).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/fatal.h"

namespace tessarix::runtime {

enum class ReceiveStatus : std::uint8_t {
  message,  // `message` holds the next message
  empty,    // nothing waiting; only try_receive answers this
  lagged,   // `missed` messages were lost; the next receive gives the oldest one still held
  closed,   // every sender is gone and everything queued for this receiver was taken
};

template <typename T>
struct Received {
  ReceiveStatus status = ReceiveStatus::empty;
  std::shared_ptr<const T> message;  // with `message` only
  std::uint64_t missed = 0;          // with `lagged` only
};

template <typename T>
class BroadcastSender;
template <typename T>
class BroadcastReceiver;
template <typename T>
BroadcastSender<T> make_broadcast_channel(std::size_t capacity);

namespace detail {

template <typename T>
struct BroadcastState {
  struct Slot {
    std::shared_ptr<const T> message;
    // Receivers that have still to take this message; the ring lets go of it at 0 rather than
    // keeping up to `capacity` old messages alive.
    std::size_t unread = 0;
  };
  struct Waiter {
    std::uint64_t receiver;
    std::function<void()> wake;
  };

  explicit BroadcastState(std::size_t capacity) : ring(capacity) {}

  // Positions count every message ever stored; the ring holds [oldest_held(), tail).
  std::uint64_t oldest_held() const { return tail > ring.size() ? tail - ring.size() : 0; }
  Slot& slot(std::uint64_t position) { return ring[position % ring.size()]; }

  void disarm(std::uint64_t receiver) {
    std::erase_if(waiters, [&](const Waiter& waiter) { return waiter.receiver == receiver; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> ring;
  std::uint64_t tail = 0;
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::size_t blocked_receivers = 0;
  std::uint64_t next_receiver_id = 0;
  std::vector<Waiter> waiters;
  bool closed = false;
};

// Wakes everyone who waits, after the caller released the lock: a waker may call straight back
// into the channel.
template <typename T>
void wake(BroadcastState<T>& state, bool notify_blocked,
          std::vector<typename BroadcastState<T>::Waiter>& waiters) {
  if (notify_blocked) state.changed.notify_all();
  for (auto& waiter : waiters) waiter.wake();
}

}  // namespace detail

// Copyable; the copies count as senders and the channel closes when the last one goes. Safe to
// use from several threads at once. A moved-from sender must not be used.
template <typename T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&& other) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() { release(); }

  // Stores the message for every receiver subscribed now and answers how many there are; with
  // none the message is dropped and the answer is 0. Never waits for a receiver.
  std::size_t send(T value) const {
    return send_shared(std::make_shared<const T>(std::move(value)));
  }

  // The same with a message already shared: receivers get this very pointer, so whatever its
  // control block carries (a custom deleter, an aliased owner) travels with it.
  std::size_t send_shared(std::shared_ptr<const T> message) const {
    std::shared_ptr<const T> overwritten;
    std::vector<typename detail::BroadcastState<T>::Waiter> waiters;
    std::size_t receivers = 0;
    bool notify_blocked = false;
    {
      std::lock_guard lock(state_->mutex);
      receivers = state_->receivers;
      if (receivers == 0) return 0;
      auto& slot = state_->slot(state_->tail);
      overwritten = std::exchange(slot.message, std::move(message));
      slot.unread = receivers;
      ++state_->tail;
      waiters.swap(state_->waiters);
      notify_blocked = state_->blocked_receivers > 0;
    }
    detail::wake(*state_, notify_blocked, waiters);
    return receivers;
  }

  // A receiver of every message sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->next_receiver_id++, state_->tail);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  friend BroadcastSender make_broadcast_channel<T>(std::size_t capacity);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state)
      : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::vector<typename detail::BroadcastState<T>::Waiter> waiters;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders != 0) return;
      state_->closed = true;
      waiters.swap(state_->waiters);
    }
    detail::wake(*state_, true, waiters);
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// Move-only; used by one thread (or strand) at a time. A moved-from receiver answers `closed`.
template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), id_(other.id_), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(id_, other.id_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
    state_->disarm(id_);
    // The messages this receiver will never take no longer wait for it.
    for (auto position = std::max(next_, state_->oldest_held()); position < state_->tail;
         ++position) {
      auto& slot = state_->slot(position);
      if (--slot.unread == 0) slot.message.reset();
    }
  }

  Received<T> try_receive() {
    if (!state_) return {ReceiveStatus::closed, nullptr, 0};
    std::lock_guard lock(state_->mutex);
    return take();
  }

  // Waits until a message, a lag or the close; never answers `empty`.
  Received<T> receive() {
    if (!state_) return {ReceiveStatus::closed, nullptr, 0};
    std::unique_lock lock(state_->mutex);
    ++state_->blocked_receivers;
    state_->changed.wait(lock, [&] { return is_ready(); });
    --state_->blocked_receivers;
    return take();
  }

  // Calls `waker` once, as soon as a receive would not answer `empty`: right here when that is
  // already so, else from the next send or from the close of the channel, on that thread, after
  // the channel's lock is released. The waker may outlive this receiver, so it should capture
  // what it needs by value and hand the real work to an executor rather than run it inline in a
  // sender. Arming again replaces a waker that has not been called; an empty one only disarms.
  void notify_when_ready(std::function<void()> waker) {
    if (!waker) return cancel_notify();
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->disarm(id_);
      if (!is_ready()) {
        state_->waiters.push_back({id_, std::move(waker)});
        return;
      }
    }
    waker();
  }

  // Drops an armed waker without calling it.
  void cancel_notify() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->disarm(id_);
  }

 private:
  friend class BroadcastSender<T>;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t id,
                    std::uint64_t next)
      : state_(std::move(state)), id_(id), next_(next) {}

  // The rest runs with the channel's lock held.
  bool is_ready() const { return next_ != state_->tail || state_->closed; }

  Received<T> take() {
    if (next_ == state_->tail) {
      return {state_->closed ? ReceiveStatus::closed : ReceiveStatus::empty, nullptr, 0};
    }
    const std::uint64_t oldest = state_->oldest_held();
    if (next_ < oldest) {
      const std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return {ReceiveStatus::lagged, nullptr, missed};
    }
    auto& slot = state_->slot(next_++);
    Received<T> received{ReceiveStatus::message, slot.message, 0};
    if (--slot.unread == 0) slot.message.reset();
    return received;
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t id_ = 0;
  std::uint64_t next_ = 0;  // position of the next message this receiver takes
};

// A channel holding the last `capacity` messages (at least 1); only its sending end comes back,
// receivers come from subscribe().
template <typename T>
BroadcastSender<T> make_broadcast_channel(std::size_t capacity) {
  if (capacity == 0) stop_program("a broadcast channel needs a capacity of at least 1");
  return BroadcastSender<T>(std::make_shared<detail::BroadcastState<T>>(capacity));
}

}  // namespace tessarix::runtime
