// Cable frames: a 4-byte big-endian length, then that many payload bytes (a client message text
// or a media frame). The readers and writers of both transports and the writers' pending queue
// with its media policy. Asio appears only in cable_stream.h, for the iOS stream's reader and
// writer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>

#include "cable/bulk_pipe.h"
#include "cable/cable_channel.h"
#include "runtime/clock.h"

namespace tessarix::cable {

inline constexpr std::uint32_t kLargestCableFrame = 12'582'912;  // 12 MiB

// The Android reader's bulk IN transfers: short, so that it notices a finished writer promptly.
inline constexpr std::chrono::milliseconds kAndroidReadTimeout{20};
inline constexpr std::size_t kAndroidReadChunk = 65'536;
// The Android writer cuts a frame into bulk OUT transfers of at most this many bytes.
inline constexpr std::size_t kAndroidWriteChunk = 16'384;

// The pending queue of a writer: payloads taken from the send queue, not yet written.
using PendingFrames = std::deque<CablePayload>;

// A writer takes from its send queue only while its pending queue holds fewer than this many
// payloads and fewer than kPendingByteLimit bytes. The media policy keeps the queue short for
// video, but nothing else shortens it: without a bound a slow phone would let message texts pile
// up without end. Past the bound the send queue fills and the session's sends wait instead.
inline constexpr std::size_t kPendingFrameLimit = 64;
inline constexpr std::size_t kPendingByteLimit = 16 * 1024 * 1024;

// Whether a writer with this pending queue may take one more payload from its send queue.
bool pending_has_room(const PendingFrames& pending);

// Moves the payloads already waiting in the send queue through the policy into the pending
// queue, without waiting, as far as pending_has_room allows.
void take_waiting_payloads(CableReceiver& send_queue, PendingFrames& pending);

// Appends or inserts one payload under the media policy: a screen-video keyframe makes every
// queued screen-video frame obsolete; kind-5 frames with flags 2 and 0 jump the queue.
void enqueue_outgoing_cable_frame(PendingFrames& pending, CablePayload payload);

// 2 s plus the payload's transfer time at 2 MiB/s, in whole milliseconds rounded down.
std::chrono::milliseconds frame_write_deadline(std::size_t payload_length);

// The 4 big-endian length bytes in front of a payload, and the length they carry.
std::array<std::uint8_t, 4> cable_length_prefix(std::size_t payload_length);
std::uint32_t cable_frame_length(const std::uint8_t* prefix);

// The 4 length bytes and the payload, as one buffer.
std::string cable_frame_bytes(std::string_view payload);

// The Android accessory's reader (on the accessory thread) and writer (on its own thread) over
// the bulk endpoints. The reader stops when `writer` reads finished before a transfer, and then
// answers success: the cable's result is the writer's. Every other stop of the reader is an
// error text. The writer answers success only for its closed-and-drained send queue; on a
// failure it closes the send queue, so that the session's next send sees the cable gone. The
// writer's per-frame deadline reads `clock`.
class WriterFinished {
 public:
  virtual ~WriterFinished() = default;
  virtual bool finished() const = 0;
};
std::expected<void, std::string> read_android_usb_frames(BulkPipe& pipe, std::uint8_t in_endpoint,
                                                         CableSender& inbound,
                                                         const WriterFinished& writer);
std::expected<void, std::string> write_android_usb_frames(
    CableReceiver& send_queue, BulkPipe& pipe, std::uint8_t out_endpoint,
    const runtime::Clock& clock = *runtime::system_clock());

}  // namespace tessarix::cable
