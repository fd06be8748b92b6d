// The iOS cable's frame reader and writer as coroutines over the usbmuxd byte stream. The writer
// races every frame's write against its deadline: the timer cancels that one write (not the
// reader's read on the same socket), and the writer reports the stall as the cable's end.
#include "cable/cable_stream.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>
#include <utility>

#include "cable/cable_channel_async.h"
#include "cable/cable_frames.h"

namespace tessarix::cable {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using StreamResult = std::expected<void, error_code>;

// Boost's category base has a protected non-virtual destructor by design: categories are static
// objects, never deleted through the base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CableStreamCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "cable frame"; }
  std::string message(int value) const override {
    switch (static_cast<CableStreamError>(value)) {
      case CableStreamError::invalid_frame_length:
        return "invalid USB frame length";
      case CableStreamError::write_stalled:
        return "USB write stalled; reconnecting";
    }
    return "cable frame error";
  }
  boost::system::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<CableStreamError>(value)) {
      case CableStreamError::invalid_frame_length:
        return boost::system::errc::make_error_code(boost::system::errc::invalid_argument)
            .default_error_condition();
      case CableStreamError::write_stalled:
        return boost::system::errc::make_error_code(boost::system::errc::timed_out)
            .default_error_condition();
    }
    return {value, *this};
  }
};
#pragma GCC diagnostic pop

// Shared with the deadline timer's handler, which may run after the write it guarded is done.
struct WriteGuard {
  asio::cancellation_signal cancel;
  bool stalled = false;
};

// One length prefix and the payload before the deadline. The socket has nothing to flush: a
// completed write has handed every byte to the kernel.
asio::awaitable<error_code> write_cable_frame(CableStream& stream, asio::steady_timer& timer,
                                              const CablePayload& payload,
                                              std::chrono::milliseconds deadline) {
  auto guard = std::make_shared<WriteGuard>();
  timer.expires_after(deadline);
  timer.async_wait([guard](const error_code& error) {
    if (error) return;
    guard->stalled = true;
    guard->cancel.emit(asio::cancellation_type::terminal);
  });
  const auto prefix = cable_length_prefix(payload.size());
  const std::array buffers{asio::buffer(prefix), asio::buffer(payload)};
  auto [error, written] = co_await asio::async_write(
      stream, buffers,
      asio::bind_cancellation_slot(guard->cancel.slot(), asio::as_tuple(asio::use_awaitable)));
  (void)written;
  timer.cancel();
  if (!error) co_return error_code{};
  if (guard->stalled) co_return make_error_code(CableStreamError::write_stalled);
  co_return error;
}

}  // namespace

const boost::system::error_category& cable_stream_category() {
  static const CableStreamCategory category;
  return category;
}

boost::system::error_code make_error_code(CableStreamError error) {
  return {static_cast<int>(error), cable_stream_category()};
}

asio::awaitable<StreamResult> read_usb_frames(CableStream& stream, CableSender inbound) {
  std::array<std::uint8_t, 4> prefix{};
  while (true) {
    // An end of the stream here is an error too, even between two frames: the phone never closes
    // a healthy cable.
    auto [prefix_error, prefix_read] = co_await asio::async_read(
        stream, asio::buffer(prefix), asio::as_tuple(asio::use_awaitable));
    (void)prefix_read;
    if (prefix_error) co_return std::unexpected(prefix_error);
    const std::uint32_t length = cable_frame_length(prefix.data());
    // Refused before the buffer exists: a hostile length must not cost 4 GiB.
    if (length == 0 || length > kLargestCableFrame) {
      co_return std::unexpected(make_error_code(CableStreamError::invalid_frame_length));
    }
    CablePayload payload(length, '\0');
    auto [payload_error, payload_read] = co_await asio::async_read(
        stream, asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
    (void)payload_read;
    if (payload_error) co_return std::unexpected(payload_error);
    if (!co_await async_send(inbound, std::move(payload))) co_return StreamResult{};
  }
}

asio::awaitable<StreamResult> write_usb_frames(CableReceiver send_queue, CableStream& stream) {
  co_return co_await write_usb_frames(std::move(send_queue), stream, frame_write_deadline);
}

asio::awaitable<StreamResult> write_usb_frames(CableReceiver send_queue, CableStream& stream,
                                               FrameDeadlineRule deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  PendingFrames pending;
  while (true) {
    auto first = co_await async_receive(send_queue);
    if (!first) co_return StreamResult{};
    enqueue_outgoing_cable_frame(pending, std::move(*first));
    take_waiting_payloads(send_queue, pending);
    while (!pending.empty()) {
      // The payload being written has left the pending queue: the policy can no longer drop it.
      CablePayload payload = std::move(pending.front());
      pending.pop_front();
      const auto error =
          co_await write_cable_frame(stream, timer, payload, deadline(payload.size()));
      if (error) co_return std::unexpected(error);
      take_waiting_payloads(send_queue, pending);
    }
  }
}

}  // namespace tessarix::cable
