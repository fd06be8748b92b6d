// The cable channel's shared state: a deque under one mutex, a condition variable for the
// blocking ends and one waker slot per end for the asynchronous ones. Wakers are called after the
// lock is released, since a waker may call straight back into the channel.
#include "cable/cable_channel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tessarix::cable {
namespace detail {

struct CableChannelState {
  explicit CableChannelState(std::size_t limit) : capacity(std::max<std::size_t>(limit, 1)) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CablePayload> queue;
  std::size_t capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> wake_receiver;  // armed by an asynchronous receiver
  std::function<void()> wake_sender;    // armed by an asynchronous sender

  bool receiver_may_go() const { return !queue.empty() || !sender_alive; }
  bool sender_may_go() const { return queue.size() < capacity || !receiver_alive; }
};

namespace {

void call(std::function<void()>& wake) {
  if (wake) wake();
}

}  // namespace
}  // namespace detail

using detail::CableChannelState;

std::pair<CableSender, CableReceiver> make_cable_channel(std::size_t capacity) {
  auto state = std::make_shared<CableChannelState>(capacity);
  return {CableSender(state), CableReceiver(state)};
}

CableSender::CableSender(std::shared_ptr<CableChannelState> state) : state_(std::move(state)) {}

CableSender& CableSender::operator=(CableSender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

CableSender::~CableSender() {
  close();
}

void CableSender::close() {
  if (!state_) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->wake_sender = nullptr;
    wake = std::exchange(state_->wake_receiver, nullptr);
  }
  state_->changed.notify_all();
  detail::call(wake);
  state_.reset();
}

std::expected<void, SendRefusal> CableSender::try_send(CablePayload& payload) {
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return std::unexpected(SendRefusal::closed);
    if (state_->queue.size() >= state_->capacity) return std::unexpected(SendRefusal::full);
    state_->queue.push_back(std::move(payload));
    wake = std::exchange(state_->wake_receiver, nullptr);
  }
  state_->changed.notify_all();
  detail::call(wake);
  return {};
}

bool CableSender::send_blocking(CablePayload payload) {
  std::function<void()> wake;
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->sender_may_go(); });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(payload));
    wake = std::exchange(state_->wake_receiver, nullptr);
  }
  state_->changed.notify_all();
  detail::call(wake);
  return true;
}

void CableSender::notify_when_space(std::function<void()> wake) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->sender_may_go()) {
      state_->wake_sender = std::move(wake);
      return;
    }
    state_->wake_sender = nullptr;
  }
  wake();
}

void CableSender::cancel_notify() {
  std::lock_guard lock(state_->mutex);
  state_->wake_sender = nullptr;
}

bool CableSender::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

CableReceiver::CableReceiver(std::shared_ptr<CableChannelState> state) : state_(std::move(state)) {}

CableReceiver& CableReceiver::operator=(CableReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

CableReceiver::~CableReceiver() {
  close();
}

void CableReceiver::close() {
  if (!state_) return;
  std::deque<CablePayload> discarded;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->wake_receiver = nullptr;
    discarded.swap(state_->queue);
    wake = std::exchange(state_->wake_sender, nullptr);
  }
  state_->changed.notify_all();
  detail::call(wake);
  state_.reset();
}

namespace {

// Takes the front payload under the caller's lock; answers the sender's waker to call after it.
CablePayload take_front(CableChannelState& state, std::function<void()>& wake) {
  CablePayload payload = std::move(state.queue.front());
  state.queue.pop_front();
  wake = std::exchange(state.wake_sender, nullptr);
  return payload;
}

}  // namespace

std::expected<CablePayload, ReceiveRefusal> CableReceiver::try_receive() {
  std::function<void()> wake;
  CablePayload payload;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::unexpected(state_->sender_alive ? ReceiveRefusal::empty : ReceiveRefusal::closed);
    }
    payload = take_front(*state_, wake);
  }
  state_->changed.notify_all();
  detail::call(wake);
  return payload;
}

std::optional<CablePayload> CableReceiver::receive_blocking() {
  auto received = receive_until(std::chrono::steady_clock::time_point::max());
  if (!received) return std::nullopt;
  return std::move(*received);
}

std::expected<CablePayload, ReceiveRefusal> CableReceiver::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  std::function<void()> wake;
  CablePayload payload;
  {
    std::unique_lock lock(state_->mutex);
    const auto ready = [&] { return state_->receiver_may_go(); };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      state_->changed.wait(lock, ready);
    } else if (!state_->changed.wait_until(lock, deadline, ready)) {
      return std::unexpected(ReceiveRefusal::empty);
    }
    if (state_->queue.empty()) return std::unexpected(ReceiveRefusal::closed);
    payload = take_front(*state_, wake);
  }
  state_->changed.notify_all();
  detail::call(wake);
  return payload;
}

void CableReceiver::notify_when_ready(std::function<void()> wake) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_may_go()) {
      state_->wake_receiver = std::move(wake);
      return;
    }
    state_->wake_receiver = nullptr;
  }
  wake();
}

void CableReceiver::cancel_notify() {
  std::lock_guard lock(state_->mutex);
  state_->wake_receiver = nullptr;
}

}  // namespace tessarix::cable
