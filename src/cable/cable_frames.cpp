// The cable's frame format, the pending queue's media policy and the Android accessory's reader and
// writer over the bulk endpoints. The iOS stream's reader and writer are in cable_stream.cpp; the
// two share the policy and the deadline rule here.
#include "cable/cable_frames.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "records/media_frame.h"

namespace tessarix::cable {
namespace {

// The USB library's own texts for the two failures the writer decides by itself (libusb_strerror).
constexpr std::string_view kUsbTimeoutText = "Operation timed out";
constexpr std::string_view kUsbIoErrorText = "Input/Output Error";

constexpr std::string_view kInvalidAndroidFrameLength = "invalid Android USB frame length";
constexpr std::string_view kAndroidSessionStopped = "Android cable session stopped";

constexpr std::uint8_t kScreenVideo = static_cast<std::uint8_t>(records::MediaKind::screen_video);
constexpr std::uint8_t kKind5 = static_cast<std::uint8_t>(records::MediaKind::unused_5);

// The policy reads only these bytes of a media payload; it never parses the header further.
struct MediaBits {
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  bool keyframe_bit = false;
};

std::optional<MediaBits> media_bits(std::string_view payload) {
  if (!records::has_media_frame_magic(payload)) return std::nullopt;
  return MediaBits{static_cast<std::uint8_t>(payload[4]), static_cast<std::uint8_t>(payload[5]),
                   (static_cast<std::uint8_t>(payload[7]) & 0x01) != 0};
}

bool is_media(std::string_view payload, std::uint8_t kind, std::uint8_t flags) {
  auto bits = media_bits(payload);
  return bits && bits->kind == kind && bits->flags == flags;
}

bool is_screen_video(std::string_view payload) {
  auto bits = media_bits(payload);
  return bits && bits->kind == kScreenVideo;
}

std::string_view or_default(const std::string& text, std::string_view fallback) {
  return text.empty() ? fallback : std::string_view(text);
}

// Writes one frame's bytes in chunks before `deadline`; the USB library's error text on failure.
std::expected<void, std::string> write_android_frame(BulkPipe& pipe, std::uint8_t endpoint,
                                                     std::string_view frame,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const runtime::Clock& clock) {
  std::size_t written = 0;
  while (written < frame.size()) {
    const auto left = deadline - clock.steady_now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return std::unexpected(std::string(kUsbTimeoutText));
    }
    // Never 0: the USB library reads a time-out of 0 as no limit at all.
    const auto timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                  std::chrono::milliseconds{1});
    const auto chunk = frame.substr(written, kAndroidWriteChunk);
    const auto result = pipe.write_out(
        endpoint, std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
        timeout);
    const std::size_t moved = std::min(result.bytes, chunk.size());
    switch (result.status) {
      case BulkStatus::completed:
        if (moved == 0) return std::unexpected(std::string(kUsbIoErrorText));
        break;
      case BulkStatus::timed_out:
        if (moved == 0)
          return std::unexpected(std::string(or_default(result.error, kUsbTimeoutText)));
        break;
      case BulkStatus::interrupted:
        if (moved == 0)
          return std::unexpected(std::string(or_default(result.error, kUsbIoErrorText)));
        break;
      case BulkStatus::no_device:
      case BulkStatus::failed:
        return std::unexpected(std::string(or_default(result.error, kUsbIoErrorText)));
    }
    written += moved;
  }
  return {};
}

}  // namespace

void take_waiting_payloads(CableReceiver& send_queue, PendingFrames& pending) {
  while (pending_has_room(pending)) {
    auto next = send_queue.try_receive();
    if (!next) return;
    enqueue_outgoing_cable_frame(pending, std::move(*next));
  }
}

bool pending_has_room(const PendingFrames& pending) {
  if (pending.size() >= kPendingFrameLimit) return false;
  std::size_t bytes = 0;
  for (const auto& payload : pending) bytes += payload.size();
  return bytes < kPendingByteLimit;
}

void enqueue_outgoing_cable_frame(PendingFrames& pending, CablePayload payload) {
  const auto bits = media_bits(payload);
  if (!bits) {
    pending.push_back(std::move(payload));
    return;
  }
  if (bits->kind == kScreenVideo && (bits->flags == 1 || bits->keyframe_bit)) {
    std::erase_if(pending, [](const CablePayload& queued) { return is_screen_video(queued); });
    pending.push_back(std::move(payload));
    return;
  }
  if (bits->kind == kKind5 && bits->flags == 2) {
    std::erase_if(pending, [](const CablePayload& queued) { return is_media(queued, kKind5, 2); });
    pending.push_front(std::move(payload));
    return;
  }
  if (bits->kind == kKind5 && bits->flags == 0) {
    std::erase_if(pending, [](const CablePayload& queued) { return is_media(queued, kKind5, 0); });
    auto leader = std::ranges::find_if(
        pending, [](const CablePayload& queued) { return is_media(queued, kKind5, 2); });
    pending.insert(leader == pending.end() ? pending.begin() : std::next(leader),
                   std::move(payload));
    return;
  }
  pending.push_back(std::move(payload));
}

std::chrono::milliseconds frame_write_deadline(std::size_t payload_length) {
  const auto transfer = static_cast<std::uint64_t>(payload_length) * 1'000 / 2'097'152;
  return std::chrono::milliseconds{2'000 + static_cast<std::int64_t>(transfer)};
}

std::array<std::uint8_t, 4> cable_length_prefix(std::size_t payload_length) {
  const auto value = static_cast<std::uint32_t>(payload_length);
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t cable_frame_length(const std::uint8_t* prefix) {
  return (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
         (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
}

std::string cable_frame_bytes(std::string_view payload) {
  const auto prefix = cable_length_prefix(payload.size());
  std::string frame;
  frame.reserve(prefix.size() + payload.size());
  frame.append(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  frame.append(payload);
  return frame;
}

std::expected<void, std::string> read_android_usb_frames(BulkPipe& pipe, std::uint8_t in_endpoint,
                                                         CableSender& inbound,
                                                         const WriterFinished& writer) {
  std::vector<std::uint8_t> accumulated;
  std::vector<std::uint8_t> chunk(kAndroidReadChunk);
  while (true) {
    if (writer.finished()) return {};
    const auto result = pipe.read_in(in_endpoint, chunk, kAndroidReadTimeout);
    const std::size_t delivered = std::min(result.bytes, chunk.size());
    switch (result.status) {
      case BulkStatus::completed:
      case BulkStatus::timed_out:
        if (delivered == 0) continue;
        break;
      case BulkStatus::interrupted:
        if (delivered == 0) {
          return std::unexpected(fmt::format("reading Android USB input endpoint 0x{:x} failed: {}",
                                             in_endpoint,
                                             or_default(result.error, kUsbIoErrorText)));
        }
        break;
      case BulkStatus::no_device:
      case BulkStatus::failed:
        return std::unexpected(fmt::format("reading Android USB input endpoint 0x{:x} failed: {}",
                                           in_endpoint, or_default(result.error, kUsbIoErrorText)));
    }
    accumulated.insert(accumulated.end(), chunk.begin(),
                       chunk.begin() + static_cast<std::ptrdiff_t>(delivered));

    // Frames are split off from the front; the consumed bytes leave the buffer once per transfer,
    // so that a transfer carrying many small frames costs one move, not one per frame.
    std::size_t consumed = 0;
    while (accumulated.size() - consumed >= 4) {
      const std::uint32_t length = cable_frame_length(accumulated.data() + consumed);
      // Checked as soon as the length is known, before any buffer of that size exists.
      if (length == 0 || length > kLargestCableFrame) {
        return std::unexpected(std::string(kInvalidAndroidFrameLength));
      }
      if (accumulated.size() - consumed < std::size_t{length} + 4) break;
      const auto* start = reinterpret_cast<const char*>(accumulated.data() + consumed + 4);
      CablePayload payload(start, length);
      consumed += std::size_t{length} + 4;
      if (!inbound.send_blocking(std::move(payload))) {
        return std::unexpected(std::string(kAndroidSessionStopped));
      }
    }
    accumulated.erase(accumulated.begin(),
                      accumulated.begin() + static_cast<std::ptrdiff_t>(consumed));
  }
}

std::expected<void, std::string> write_android_usb_frames(CableReceiver& send_queue, BulkPipe& pipe,
                                                          std::uint8_t out_endpoint,
                                                          const runtime::Clock& clock) {
  PendingFrames pending;
  while (true) {
    auto first = send_queue.receive_blocking();
    if (!first) return {};
    enqueue_outgoing_cable_frame(pending, std::move(*first));
    take_waiting_payloads(send_queue, pending);
    while (!pending.empty()) {
      CablePayload payload = std::move(pending.front());
      pending.pop_front();
      const auto frame = cable_frame_bytes(payload);
      const auto deadline = clock.steady_now() + frame_write_deadline(payload.size());
      auto written = write_android_frame(pipe, out_endpoint, frame, deadline, clock);
      if (!written) {
        pending.clear();
        send_queue.close();
        return std::unexpected(
            fmt::format("writing {}-byte Android USB frame to endpoint 0x{:x} failed: {}",
                        payload.size(), out_endpoint, written.error()));
      }
      take_waiting_payloads(send_queue, pending);
    }
  }
}

}  // namespace tessarix::cable
