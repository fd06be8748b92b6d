// The bounded channels of one cable: the inbound frame channel (reader → session) and the cable
// send queue (session → writer). One sender and one receiver each, carrying owned payloads (a
// frame's bytes without their length prefix). Either end may be a blocking thread (the Android
// reader and writer) or an Asio coroutine (the session, the iOS reader and writer): blocking ends
// wait on the channel's condition variable, asynchronous ends arm a waker, as the broadcast
// channel's receivers do, and wait for it on their own executor (cable_channel_async.h).
//
// Closing: dropping the sender closes the channel for the receiver once it has taken everything
// queued; dropping the receiver closes it for the sender at once and discards what is queued.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tessarix::cable {

// One frame's payload: a client message text or a media frame with its header.
using CablePayload = std::string;

// The capacities of the cable's channels, in payloads.
inline constexpr std::size_t kInboundFrameCapacity = 128;
inline constexpr std::size_t kIosSendQueueCapacity = 64;
inline constexpr std::size_t kAndroidSendQueueCapacity = 128;

enum class SendRefusal : std::uint8_t { full, closed };
enum class ReceiveRefusal : std::uint8_t { empty, closed };

namespace detail {
struct CableChannelState;
}

class CableReceiver;

// Move-only; one user at a time. A moved-from sender must not be used.
class CableSender {
 public:
  CableSender(CableSender&&) noexcept = default;
  CableSender& operator=(CableSender&& other) noexcept;
  CableSender(const CableSender&) = delete;
  CableSender& operator=(const CableSender&) = delete;
  ~CableSender();

  // Queues the payload when there is room; on `full` the payload is left untouched.
  std::expected<void, SendRefusal> try_send(CablePayload& payload);
  // Waits for room; false when the receiver is gone (the payload is dropped).
  bool send_blocking(CablePayload payload);
  // Calls `wake` once, from whichever thread makes it true, when there is room or the receiver
  // is gone; at once (on this thread) when that holds already. A new arming replaces the old.
  void notify_when_space(std::function<void()> wake);
  void cancel_notify();
  bool is_closed() const;
  // Drops this end now, as its destructor would.
  void close();

 private:
  friend std::pair<CableSender, CableReceiver> make_cable_channel(std::size_t capacity);
  explicit CableSender(std::shared_ptr<detail::CableChannelState> state);
  std::shared_ptr<detail::CableChannelState> state_;
};

// Move-only; one user at a time. A moved-from receiver must not be used.
class CableReceiver {
 public:
  CableReceiver(CableReceiver&&) noexcept = default;
  CableReceiver& operator=(CableReceiver&& other) noexcept;
  CableReceiver(const CableReceiver&) = delete;
  CableReceiver& operator=(const CableReceiver&) = delete;
  ~CableReceiver();

  std::expected<CablePayload, ReceiveRefusal> try_receive();
  // Waits for the next payload; none once the sender is gone and everything was taken.
  std::optional<CablePayload> receive_blocking();
  // As receive_blocking, but `empty` once `deadline` of the real steady clock has passed.
  std::expected<CablePayload, ReceiveRefusal> receive_until(
      std::chrono::steady_clock::time_point deadline);
  // Calls `wake` once when a payload is waiting or the sender is gone; at once when that holds
  // already. A new arming replaces the old.
  void notify_when_ready(std::function<void()> wake);
  void cancel_notify();
  // Drops this end now, as its destructor would.
  void close();

 private:
  friend std::pair<CableSender, CableReceiver> make_cable_channel(std::size_t capacity);
  explicit CableReceiver(std::shared_ptr<detail::CableChannelState> state);
  std::shared_ptr<detail::CableChannelState> state_;
};

// A channel holding at most `capacity` payloads (at least 1).
std::pair<CableSender, CableReceiver> make_cable_channel(std::size_t capacity);

}  // namespace tessarix::cable
