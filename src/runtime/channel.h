// The queue that feeds a worker thread: many senders, one receiver, unbounded. Senders never
// wait; the receiver learns when every sender is gone, senders learn when the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessarix::runtime {

// The receiver is gone; the value was not queued.
struct ChannelClosed {};

enum class TryReceiveError : std::uint8_t { empty, closed };

template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel();

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

// Copyable; the copies count as senders. Safe to use from several threads at once.
template <typename T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { release(); }

  std::expected<void, ChannelClosed> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(ChannelClosed{});
      state_->queue.push_back(std::move(value));
    }
    state_->arrived.notify_one();
    return {};
  }

 private:
  friend std::pair<ChannelSender, ChannelReceiver<T>> make_channel<T>();
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders != 0) return;
    }
    state_->arrived.notify_one();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Move-only; one thread receives. Dropping it discards what is still queued.
template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&& other) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelReceiver() {
    if (!state_) return;
    std::deque<T> discarded;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    discarded.swap(state_->queue);
  }

  // Waits for the next value; none once every sender is gone and the queue is empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  std::expected<T, TryReceiveError> try_receive() {
    std::unique_lock lock(state_->mutex);
    return take_or_error(lock);
  }

  // Waits until `deadline` of the real steady clock at most; `empty` when it passed first. A
  // deadline already passed makes this a try_receive.
  std::expected<T, TryReceiveError> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_until(lock, deadline,
                               [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take_or_error(lock);
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver> make_channel<T>();
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  std::expected<T, TryReceiveError> take_or_error(std::unique_lock<std::mutex>& lock) {
    if (auto value = take(lock)) return std::move(*value);
    return std::unexpected(state_->senders == 0 ? TryReceiveError::closed : TryReceiveError::empty);
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace tessarix::runtime
