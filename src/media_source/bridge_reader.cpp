// The bridge reader's thread: connect, read frames until something fails, pause, again. The socket
// in use sits in one atomic slot so that stop() can wake a blocked read: whichever side takes the
// socket out of the slot is the one that closes it, and stop() closes what it took only after
// the thread has ended, so the reader never reads from a descriptor number already reused.
#include "media_source/bridge_reader.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "media_source/bridge_frame_layout.h"
#include "media_source/bridge_socket.h"
#include "media_source/frame_generator.h"
#include "runtime/named_thread.h"

namespace tessarix::media_source {
namespace {

using detail::kNoSocket;
using detail::SocketHandle;

using namespace bridge_layout;

std::uint32_t u32_le(std::span<const std::uint8_t, kBridgeHeaderSize> header, std::size_t at) {
  return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 |
         std::uint32_t{header[at + 2]} << 16 | std::uint32_t{header[at + 3]} << 24;
}

bool has_text(std::span<const std::uint8_t, kBridgeHeaderSize> header, std::size_t at,
              std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (header[at + k] != static_cast<std::uint8_t>(text[k])) return false;
  }
  return true;
}

void add(std::atomic<std::uint64_t>& count) {
  count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::expected<BridgeFrameHeader, BridgeHeaderFault> check_bridge_header(
    std::span<const std::uint8_t, kBridgeHeaderSize> header) {
  if (!has_text(header, kMagicAt, kMagic) || u32_le(header, kVersionAt) != kBridgeVersion) {
    return std::unexpected(BridgeHeaderFault::bad_magic_or_version);
  }
  BridgeFrameHeader frame;
  frame.width = u32_le(header, kWidthAt);
  frame.height = u32_le(header, kHeightAt);
  frame.stride = u32_le(header, kStrideAt);
  frame.payload_length = u32_le(header, kPayloadLengthAt);
  if (frame.width == 0 || frame.height == 0) return std::unexpected(BridgeHeaderFault::zero_size);
  if (frame.width > kBridgeMaxSide || frame.height > kBridgeMaxSide) {
    return std::unexpected(BridgeHeaderFault::too_large);
  }
  if (!has_text(header, kPixelFormatAt, kPixelFormat)) {
    return std::unexpected(BridgeHeaderFault::bad_pixel_format);
  }
  if (frame.stride != std::uint64_t{frame.width} * kBytesPerPixel) {
    return std::unexpected(BridgeHeaderFault::bad_stride);
  }
  if (frame.payload_length != std::uint64_t{frame.width} * frame.height * kBytesPerPixel) {
    return std::unexpected(BridgeHeaderFault::bad_length);
  }
  return frame;
}

struct BridgeReader::State {
  State(std::shared_ptr<LatestFrame> latest_frame, std::shared_ptr<runtime::Clock> steady_clock,
        BridgeReaderSettings reader_settings)
      : latest(std::move(latest_frame)),
        clock(std::move(steady_clock)),
        settings(reader_settings) {}

  bool stopped() const { return stopping.load(); }

  // Returns early when stop() is called, and at once when it already was.
  void pause(std::chrono::milliseconds length) {
    add(pauses);
    std::unique_lock lock(mutex);
    wake.wait_for(lock, length, [this] { return stopped(); });
  }

  // Closes the current socket unless stop() has taken it (and closes it itself).
  void release_socket() {
    const SocketHandle taken = current.exchange(kNoSocket);
    if (taken != kNoSocket) detail::close_socket(taken);
  }

  bool receive_exactly(SocketHandle socket, std::span<std::uint8_t> into) {
    while (!into.empty()) {
      if (stopped()) return false;
      const std::int64_t received = detail::receive_some(socket, into);
      if (received <= 0) return false;
      into = into.subspan(static_cast<std::size_t>(received));
    }
    return true;
  }

  void read_frames(SocketHandle socket) {
    std::vector<std::uint8_t> header(kBridgeHeaderSize);
    while (!stopped()) {
      if (!receive_exactly(socket, header)) return;
      const auto checked = check_bridge_header(
          std::span<const std::uint8_t, kBridgeHeaderSize>(header.data(), kBridgeHeaderSize));
      if (!checked) {
        add(bad_headers);
        return;
      }
      if (stopped()) return;
      std::vector<std::uint8_t> pixels(checked->payload_length);
      if (!receive_exactly(socket, pixels)) return;
      if (stopped()) return;
      latest->replace(std::move(pixels), checked->width, checked->height,
                      steady_nanoseconds(*clock));
      add(frames);
    }
  }

  void run() {
    while (!stopped()) {
      const SocketHandle socket = detail::open_stream_socket();
      if (socket == kNoSocket) {
        pause(settings.socket_retry_pause);
        continue;
      }
      current.store(socket);
      // stop() may have come before the socket was in the slot, and so not have woken it.
      if (stopped()) {
        release_socket();
        return;
      }
      add(connect_attempts);
      if (!detail::connect_to_loopback(socket, settings.port)) {
        release_socket();
        pause(settings.reconnect_pause);
        continue;
      }
      add(connections);
      read_frames(socket);
      release_socket();
      if (stopped()) return;
      pause(settings.reconnect_pause);
    }
  }

  const std::shared_ptr<LatestFrame> latest;
  const std::shared_ptr<runtime::Clock> clock;
  const BridgeReaderSettings settings;

  // Guards nothing but the wait: stop() sets `stopping` under it, so a pause about to begin
  // cannot miss the wake-up.
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  std::atomic<SocketHandle> current{kNoSocket};

  std::atomic<std::uint64_t> connect_attempts{0};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> bad_headers{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> pauses{0};

  std::jthread thread;
};

BridgeReader::BridgeReader(std::shared_ptr<LatestFrame> latest,
                           std::shared_ptr<runtime::Clock> clock, BridgeReaderSettings settings)
    : state_(std::make_unique<State>(std::move(latest), std::move(clock), settings)) {}

BridgeReader::~BridgeReader() {
  stop();
}

std::expected<void, std::string> BridgeReader::start() {
  State& state = *state_;
  if (state.thread.joinable()) return {};
  state.stopping.store(false);
  auto thread = runtime::spawn_named_thread("bridge-reader", [&state] { state.run(); });
  if (!thread) return std::unexpected(std::move(thread.error()));
  state.thread = std::move(*thread);
  return {};
}

void BridgeReader::stop() {
  State& state = *state_;
  if (!state.thread.joinable()) return;
  {
    const std::lock_guard lock(state.mutex);
    state.stopping.store(true);
  }
  state.wake.notify_all();
  const SocketHandle taken = state.current.exchange(kNoSocket);
  if (taken != kNoSocket) detail::shut_down_socket(taken);
  state.thread.join();
  if (taken != kNoSocket) detail::close_socket(taken);
}

BridgeReaderCounts BridgeReader::counts() const {
  const State& state = *state_;
  const auto read = [](const std::atomic<std::uint64_t>& count) {
    return count.load(std::memory_order_relaxed);
  };
  return BridgeReaderCounts{read(state.connect_attempts), read(state.connections),
                            read(state.bad_headers), read(state.frames), read(state.pauses)};
}

}  // namespace tessarix::media_source
