// The iOS cable's byte stream (a usbmuxd connection turned into a pipe to the phone's port) and
// its frame reader and writer, as coroutines on the iOS thread's runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <type_traits>

#include "cable/cable_channel.h"

namespace tessarix::cable {

// A Unix or TCP socket alike.
using CableStream = boost::asio::generic::stream_protocol::socket;

// The frame code's own failures, with the texts the cable's end reports. They compare equal to
// the generic conditions invalid_argument and timed_out.
enum class CableStreamError {
  invalid_frame_length = 1,  // "invalid USB frame length"
  write_stalled,             // "USB write stalled; reconnecting"
};
const boost::system::error_category& cable_stream_category();
boost::system::error_code make_error_code(CableStreamError error);

// The time one frame's write may take, from its payload length (frame_write_deadline).
using FrameDeadlineRule = std::function<std::chrono::milliseconds(std::size_t)>;

// Reads frames into `inbound` until the session drops its end (success) or the stream fails,
// ends (even at a frame boundary) or brings a length of 0 or above 12 MiB ("invalid USB frame
// length").
boost::asio::awaitable<std::expected<void, boost::system::error_code>> read_usb_frames(
    CableStream& stream, CableSender inbound);

// Writes the send queue's payloads through the pending queue's media policy until the queue is
// closed and drained (success) or a write fails or passes its deadline ("USB write stalled;
// reconnecting").
boost::asio::awaitable<std::expected<void, boost::system::error_code>> write_usb_frames(
    CableReceiver send_queue, CableStream& stream);
// The same with another deadline rule, so that a test sees a stall without waiting seconds.
boost::asio::awaitable<std::expected<void, boost::system::error_code>> write_usb_frames(
    CableReceiver send_queue, CableStream& stream, FrameDeadlineRule deadline);

}  // namespace tessarix::cable

template <>
struct boost::system::is_error_code_enum<tessarix::cable::CableStreamError> : std::true_type {};
