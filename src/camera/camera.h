// The phone camera's process-wide state: the source's generation and flags, the decoder queue and
// its thread, the publisher's counters and settings store, the camera bridge and camera audio.
// The source slot itself is the state's "camera source" lock; what runs over all this is
// camera_source.h (the slot), camera_intake.h (units in), the decoder loop and camera_status.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera/camera_audio.h"
#include "camera/camera_bridge.h"
#include "camera/h264_decoding.h"
#include "platform/virtual_camera.h"
#include "records/status_records.h"
#include "runtime/clock.h"
#include "runtime/named_lock.h"

namespace tessarix::camera {

// How many accepted units wait for the decoder: few, so a slow decoder costs a keyframe instead
// of delay.
inline constexpr std::size_t kDecoderQueueCapacity = 6;
// A unit that waited longer than this is never decoded.
inline constexpr std::chrono::milliseconds kStaleUnitAge{100};
// A claim that the device does not confirm within this long is dropped.
inline constexpr std::chrono::seconds kCameraStartLimit{15};
// A decoder without units for this long lets the whole picture path go.
inline constexpr std::chrono::seconds kDecoderIdleReset{1};

// What the camera runs on; the program's entry fills it, a test passes stand-ins.
struct CameraFacilities {
  std::shared_ptr<runtime::Clock> clock;
  H264DecoderFactory decoders;
  std::shared_ptr<platform::VirtualCamera> virtual_camera;
  // The runtime the camera bridge serves on; without one there is no bridge, so nothing is
  // published (a pipeline test without sockets).
  boost::asio::io_context* bridge_io = nullptr;
  std::string bridge_address = "127.0.0.1";
  std::uint16_t bridge_port = kCameraBridgePort;
  // Who may read the bridge, and the clock of its limits.
  CameraBridgeHost bridge_host;
  // How the claim's watchdog waits out kCameraStartLimit (a test releases it by hand).
  std::function<void()> watchdog_wait;
  // The virtual-camera components of this computer.
  std::function<records::CameraExtensionDiagnostics()> component_status;
};

// The facilities of the program: libavcodec's decoder, the platform's virtual camera, the bridge on
// 127.0.0.1:35890 served by `io`.
CameraFacilities default_camera_facilities(std::shared_ptr<runtime::Clock> clock,
                                           std::shared_ptr<platform::VirtualCamera> virtual_camera,
                                           boost::asio::io_context& io);

// One accepted access unit on its way to the decoder.
struct VideoPacket {
  std::chrono::steady_clock::time_point accepted_at;
  std::uint64_t generation = 0;
  std::vector<std::uint8_t> bytes;
};

enum class QueueOffer : std::uint8_t { queued, full, closed };

// The decoder queue: many senders that never wait, one receiver that waits with a limit.
class DecoderQueue {
 public:
  QueueOffer offer(VideoPacket packet);
  // The next packet; none when `limit` passed first or the queue is closed and empty.
  std::optional<VideoPacket> receive_for(std::chrono::milliseconds limit);
  bool is_closed() const;
  std::size_t size() const;
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<VideoPacket> packets_;
  bool closed_ = false;
};

// What the publisher lock guards is the camera status itself, less what a snapshot adds (whether
// the source runs, the components, the source's device): its counters and last values, the frame
// rotation ("sourceRotation") and the capture settings each device last reported, by registry id
// ("sourceSettings").
using PublisherState = records::CameraStatus;

// The publisher state at creation: running, with the fixed zoom and torch values.
PublisherState initial_publisher_state();

class Camera {
 public:
  explicit Camera(CameraFacilities facilities);
  // Closes the decoder queue and waits for the decoder thread, then closes the bridge.
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  const CameraFacilities& facilities() const { return facilities_; }
  runtime::Clock& clock() const { return *facilities_.clock; }
  CameraAudio& audio() { return audio_; }

  // The publisher state, made (with the bridge) at its first use.
  runtime::NamedLock<PublisherState>& publisher();
  // The source state (the decoder queue and thread), made at the first operation on the source.
  DecoderQueue& decoder_queue();
  bool has_source_state() const { return source_made_.load(std::memory_order_acquire); }
  // Where the bridge frames' buffers come from and go back to.
  const CameraBridgeFramePool& bridge_frames() const { return bridge_frames_; }

  // Changed with atomic operations by the slot's changes, the intake and the decoder.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> source_active{false};
  std::atomic<bool> awaiting_keyframe{true};
  std::atomic<bool> keyframe_requested{false};
  // When the last keyframe request went to the source; none before the first and after a change
  // of source.
  runtime::NamedLock<std::optional<std::chrono::steady_clock::time_point>> last_keyframe_request{
      "Camera intake stats"};

 private:
  void run_decoder();

  CameraFacilities facilities_;
  CameraAudio audio_;
  runtime::NamedLock<PublisherState> publisher_{"Camera publisher", initial_publisher_state()};
  std::once_flag publisher_once_;
  std::shared_ptr<CameraBridge> bridge_;
  // The bridge frames' buffers, which the bridge's readers hand back.
  CameraBridgeFramePool bridge_frames_;
  std::once_flag source_once_;
  std::atomic<bool> source_made_{false};
  DecoderQueue queue_;
  std::jthread decoder_;

  friend bool publish_camera_frame(Camera& camera, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> pixels);
};

// Publishes one decoded picture to the virtual camera and the bridge; true when both took it.
// The decoder thread's only.
bool publish_camera_frame(Camera& camera, std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> pixels);

inline constexpr std::string_view kPublisherFailed =
    "Tessarix Camera could not load its bundled component or create the camera publisher.";

}  // namespace tessarix::camera
