// The camera bridge: the phone camera's decoded pictures offered on a loopback TCP port, where the
// virtual camera's reader picks them up, each frame a fixed header and its BGRA pixels. This file
// owns the frame's bytes, the listener with its admission of readers (a few, of this program's
// user only), the forwarding of the newest frame and each reader's writer and watch; decoding the
// camera's video is camera_pictures.h's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media_source/bridge_frame_layout.h"
#include "platform/loopback_peers.h"
#include "runtime/clock.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace tessarix::camera {

inline constexpr std::uint16_t kCameraBridgePort = media_source::bridge_layout::kPort;
inline constexpr std::size_t kCameraBridgeHeaderSize = media_source::bridge_layout::kHeaderSize;
inline constexpr std::uint32_t kCameraBridgeVersion = media_source::bridge_layout::kVersion;
// The widest and tallest picture a reader is promised; anything larger is no camera frame.
inline constexpr std::uint32_t kCameraBridgeMaxSide = media_source::bridge_layout::kMaxSide;
// The decoder never waits on the network: it hands over at most this many frames that the
// forwarder has not taken yet, and a frame beyond them is dropped, since the newest wins anyway.
inline constexpr std::size_t kCameraBridgeQueuedFrames = 2;
// A reader that cannot take a whole frame in this time is gone: a camera picture that late is no
// longer live, and waiting would hold its frame in memory.
inline constexpr std::chrono::milliseconds kCameraBridgeWriteLimit{250};
// After a failed accept (out of descriptors, mostly) the listener rests before it tries again.
inline constexpr std::chrono::milliseconds kCameraBridgeAcceptPause{500};
// Readers connected at once: the media source that camera applications load, a second one while
// another application opens the camera, and spares for a reconnect. A connection beyond them is
// closed as soon as it is accepted, so that the bridge's descriptors stay within the share the
// server's connection gate leaves it (core/connection_gate.h).
inline constexpr std::size_t kCameraBridgeMostClients = 4;
// A reader that has not taken a frame written to it for this long, while frames keep coming, has
// stopped reading: it is closed and its place freed. Small frames fit the socket buffers by the
// thousand, so the write limit alone would never notice.
inline constexpr std::chrono::seconds kCameraBridgeReadLimit{3};
// While no frame has been forwarded for this long the camera counts as off, and a full bridge
// lets a newcomer of this program's user in: the reader that has gone longest without taking a
// frame or sending a byte gives up its place, as the listeners' idle connections do. Readers
// that only hold a place would otherwise keep the media source out until frames flow and the
// read limit can tell them apart; while frames flow, a full bridge refuses newcomers.
inline constexpr std::chrono::seconds kCameraBridgeIdleCameraAfter{3};
// Lines about refused connections and failed accepts: one of each kind in this long.
inline constexpr std::chrono::seconds kCameraBridgeLogWindow{10};

// One frame as it goes on the wire, header and pixels in one buffer, shared read-only by every
// connection that sends it.
using CameraBridgeFrame = std::shared_ptr<const std::vector<std::uint8_t>>;

// The frame for a picture of `width` x `height` BGRA pixels (top-down rows without padding); none
// unless both sides are 1..kCameraBridgeMaxSide and `bgra` holds exactly width * height * 4 bytes.
std::optional<CameraBridgeFrame> make_camera_bridge_frame(std::uint32_t width, std::uint32_t height,
                                                          std::span<const std::uint8_t> bgra);

// The buffers of bridge frames, used again: a frame's buffer comes back when the last reader lets
// go of it, so that a stream of pictures of one size allocates nothing, and touches no fresh
// page, after its first few frames. Safe from any thread: the decoder makes the frames, the
// bridge's strand lets them go.
class CameraBridgeFramePool {
 public:
  // Buffers kept for reuse at most; one that comes back beyond them is freed. With one reader
  // three frames circulate: one being written, one in its slot, one being made.
  static constexpr std::size_t kKeptBuffers = 4;

  CameraBridgeFramePool();
  // Frames still held elsewhere may outlive the pool; their buffers are then freed.
  ~CameraBridgeFramePool();
  CameraBridgeFramePool(const CameraBridgeFramePool&) = delete;
  CameraBridgeFramePool& operator=(const CameraBridgeFramePool&) = delete;

  // As make_camera_bridge_frame, in a kept buffer when one is free.
  std::optional<CameraBridgeFrame> make_frame(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> bgra);
  // Frees the kept buffers (those in frames still held come back later): the camera lets its
  // whole picture path go when it idles.
  void release_kept();
  // Buffers allocated so far, and those waiting for reuse now.
  std::size_t buffers_made() const;
  std::size_t buffers_kept() const;

 private:
  struct Shelf;
  std::shared_ptr<Shelf> shelf_;
};

// The standard-error lines of the bridge, without their line feed.
std::string camera_bridge_bind_failure_line(std::string_view address, std::uint16_t port,
                                            std::string_view error);
std::string camera_bridge_accept_error_line(std::string_view error);
std::string camera_bridge_full_line();
std::string camera_bridge_other_user_line(std::uint32_t user);
std::string camera_bridge_unknown_peer_line(std::string_view error);
std::string camera_bridge_stalled_reader_line();
std::string camera_bridge_idle_reader_line();

// What the bridge asks of the computer about the connections it accepts.
struct CameraBridgeHost {
  // The peer's socket of an accepted connection: its user, and what it has not read yet.
  std::function<std::expected<platform::LoopbackPeer, std::string>(
      const platform::LocalConnection&)>
      peer_of;
  // Bytes written to an accepted socket that have not reached its peer yet.
  std::function<std::expected<std::uint64_t, std::string>(int socket)> in_flight;
  // The only user whose processes may read the pictures.
  std::optional<std::uint32_t> own_user;
  // Read for the read limit and the log windows.
  std::shared_ptr<const runtime::Clock> clock;
};

// The platform's answers, this process's user and the system clock. CameraBridge::start fills
// any member left empty from these.
CameraBridgeHost camera_bridge_host_of_this_computer();

// Called on the bridge's strand, never while the bridge waits for anything.
struct CameraBridgeObserver {
  // The port could not be had; the bridge stays closed (nothing retries).
  std::function<void()> bind_failed;
  // After each forwarded frame: how many readers are still connected.
  std::function<void(std::size_t connected)> clients_counted;
};

// The listener and its readers on one strand of `io`. The bridge must be dropped (or closed and
// left to finish) before `io` is destroyed, as every Asio object must.
class CameraBridge {
 public:
  // Binds the listener at once (so bound_port() answers when this returns); a failure is reported
  // through the standard-error line and observer.bind_failed on the strand.
  static std::shared_ptr<CameraBridge> start(
      boost::asio::io_context& io, std::string address, std::uint16_t port,
      CameraBridgeObserver observer, CameraBridgeHost host = camera_bridge_host_of_this_computer());

  CameraBridge(const CameraBridge&) = delete;
  CameraBridge& operator=(const CameraBridge&) = delete;
  // Closes the bridge.
  ~CameraBridge();

  // Any thread, never waits: true when the frame was queued for the readers, false when
  // kCameraBridgeQueuedFrames are already waiting or the bridge is closed (the frame is dropped).
  bool offer(CameraBridgeFrame frame);

  // Stops accepting and closes every reader's connection; later offers are refused. Any thread
  // but the observer's own calls, any number of times; `io` may go on running other work. Once it
  // returns the observer is never called again, so what the observer points into may go.
  void close();

  // The port the listener holds (the one asked for, or the system's pick for port 0); 0 when
  // binding failed.
  std::uint16_t bound_port() const;

 private:
  struct Shared;
  explicit CameraBridge(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessarix::camera
