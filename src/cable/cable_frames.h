// Cable frames: a 4-byte big-endian length, then that many payload bytes (a client message text
// or a media frame). The readers and writers of both transports and the writers' pending queue
// with its media policy. Asio appears only in cable_stream.h, for the iOS stream's reader and
// writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>

#include "cable/bulk_pipe.h"
#include "cable/cable_channel.h"

namespace tessarix::cable {

inline constexpr std::uint32_t kLargestCableFrame = 12'582'912;  // 12 MiB

// The pending queue of a writer: payloads taken from the send queue, not yet written.
using PendingFrames = std::deque<CablePayload>;

// Appends or inserts one payload under the media policy: a screen-video keyframe makes every
// queued screen-video frame obsolete; kind-5 frames with flags 2 and 0 jump the queue.
void enqueue_outgoing_cable_frame(PendingFrames& pending, CablePayload payload);

// 2 s plus the payload's transfer time at 2 MiB/s, in whole milliseconds rounded down.
std::chrono::milliseconds frame_write_deadline(std::size_t payload_length);

// The 4 length bytes and the payload, as one buffer.
std::string cable_frame_bytes(std::string_view payload);

// The Android accessory's reader (on the accessory thread) and writer (on its own thread) over
// the bulk endpoints. The reader stops when `writer_finished` reads true before a transfer.
// Both answer why they stopped: success only for the writer's closed-and-drained send queue.
class WriterFinished {
 public:
  virtual ~WriterFinished() = default;
  virtual bool finished() const = 0;
};
std::expected<void, std::string> read_android_usb_frames(BulkPipe& pipe, std::uint8_t in_endpoint,
                                                         CableSender& inbound,
                                                         const WriterFinished& writer);
std::expected<void, std::string> write_android_usb_frames(CableReceiver& send_queue, BulkPipe& pipe,
                                                          std::uint8_t out_endpoint);

}  // namespace tessarix::cable
