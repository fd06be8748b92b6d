// The media source's side of the camera bridge: from stream start to stop, one thread connects to
// the desktop program's loopback port, reads each frame's header and pixels and makes the frame
// the latest one, and connects again whenever the connection ends. The header's check is a pure
// function here; drawing the frame is frame_generator.h's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "media_source/bridge_frame_layout.h"
#include "runtime/clock.h"

namespace tessarix::media_source {

class LatestFrame;

inline constexpr std::uint16_t kBridgePort = bridge_layout::kPort;
inline constexpr std::size_t kBridgeHeaderSize = bridge_layout::kHeaderSize;
inline constexpr std::uint32_t kBridgeVersion = bridge_layout::kVersion;
// The largest side a frame may have; a larger header is no camera frame (and would have us
// allocate whatever it claims).
inline constexpr std::uint32_t kBridgeMaxSide = bridge_layout::kMaxSide;
// After a connection failed or ended: the desktop program may be starting or between phones.
inline constexpr std::chrono::milliseconds kReconnectPause{300};
// After the system refused a socket: descriptors run out for a while, not for a moment.
inline constexpr std::chrono::milliseconds kSocketRetryPause{500};

// Why a header is not one of a frame this reader takes, in the order the fields are checked.
enum class BridgeHeaderFault {
  bad_magic_or_version,
  zero_size,
  too_large,
  bad_pixel_format,
  bad_stride,
  bad_length,
};

// A header that passed the check: the pixels that follow are payload_length bytes of top-down
// BGRA rows, stride = width * 4.
struct BridgeFrameHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t payload_length = 0;
  friend bool operator==(const BridgeFrameHeader&, const BridgeFrameHeader&) = default;
};

// Reads the 128 little-endian header bytes: "EKAV" at 0, version at 4, width at 8, height at 12,
// stride at 16, "ARGB" at 20, payload length at 48. The other bytes are reserved and not looked at.
std::expected<BridgeFrameHeader, BridgeHeaderFault> check_bridge_header(
    std::span<const std::uint8_t, kBridgeHeaderSize> header);

struct BridgeReaderSettings {
  std::uint16_t port = kBridgePort;
  std::chrono::milliseconds reconnect_pause = kReconnectPause;
  std::chrono::milliseconds socket_retry_pause = kSocketRetryPause;
};

// What the reader has done since it was made, for tests and diagnostics.
struct BridgeReaderCounts {
  std::uint64_t connect_attempts = 0;
  std::uint64_t connections = 0;  // attempts that connected
  std::uint64_t bad_headers = 0;  // connections ended by a header that failed the check
  std::uint64_t frames = 0;       // frames made the latest one
  std::uint64_t pauses = 0;       // waits begun before trying again
};

// The reader thread of one stream. start() and stop() come from the stream's own calls (one at a
// time); counts() from any thread.
class BridgeReader {
 public:
  // Arrivals are stamped with `clock`'s steady reading, in nanoseconds.
  BridgeReader(std::shared_ptr<LatestFrame> latest, std::shared_ptr<runtime::Clock> clock,
               BridgeReaderSettings settings = {});
  BridgeReader(const BridgeReader&) = delete;
  BridgeReader& operator=(const BridgeReader&) = delete;
  // Stops the reader.
  ~BridgeReader();

  // Starts the thread; starting a running reader does nothing. Fails with the system's reason
  // when no thread can be had.
  std::expected<void, std::string> start();

  // Ends the pause or the read in progress and joins the thread; it returns without waiting for
  // either to run out. Stopping a stopped reader does nothing.
  void stop();

  BridgeReaderCounts counts() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessarix::media_source
