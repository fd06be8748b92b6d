// The iOS cable's byte stream (a usbmuxd connection turned into a pipe to the phone's port) and
// its frame reader and writer, as coroutines on the iOS thread's runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <expected>

#include "cable/cable_channel.h"

namespace tessarix::cable {

// A Unix or TCP socket alike.
using CableStream = boost::asio::generic::stream_protocol::socket;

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

}  // namespace tessarix::cable
