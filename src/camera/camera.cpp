// The camera's process-wide state, the decoder thread and the publishing of each picture.
#include "camera/camera.h"

#include <cstdio>
#include <utility>

#include "camera/camera_pictures.h"
#include "camera/camera_status.h"
#include "runtime/fatal.h"
#include "runtime/named_thread.h"

namespace tessarix::camera {
namespace {

double milliseconds_between(std::chrono::steady_clock::time_point from,
                            std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Throws the decoder's input away: the next unit must be a keyframe, and the device is asked for
// one.
void reset_reference_chain(Camera& camera) {
  camera.generation.fetch_add(1);
  camera.keyframe_requested.store(true, std::memory_order_release);
  camera.awaiting_keyframe.store(true);
}

}  // namespace

CameraFacilities default_camera_facilities(std::shared_ptr<runtime::Clock> clock,
                                           std::shared_ptr<platform::VirtualCamera> virtual_camera,
                                           boost::asio::io_context& io) {
  CameraFacilities facilities;
  facilities.clock = std::move(clock);
  facilities.decoders = make_h264_decoder;
  facilities.virtual_camera = std::move(virtual_camera);
  facilities.bridge_io = &io;
  facilities.bridge_host = camera_bridge_host_of_this_computer();
  facilities.bridge_host.clock = facilities.clock;
  facilities.watchdog_wait = [] { std::this_thread::sleep_for(kCameraStartLimit); };
  // Looked up at every status, so a module loaded while the program runs shows at once.
  facilities.component_status = [] {
    return system_component_status(platform::find_virtual_camera_component());
  };
  return facilities;
}

PublisherState initial_publisher_state() {
  PublisherState state;
  state.is_running = true;
  state.zoom_factor = 1.0;
  state.torch_level = 1.0;
  return state;
}

// ---- the decoder queue --------------------------------------------------------------------------

QueueOffer DecoderQueue::offer(VideoPacket packet) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return QueueOffer::closed;
    if (packets_.size() >= kDecoderQueueCapacity) return QueueOffer::full;
    packets_.push_back(std::move(packet));
  }
  arrived_.notify_one();
  return QueueOffer::queued;
}

std::optional<VideoPacket> DecoderQueue::receive_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, limit, [this] { return !packets_.empty() || closed_; });
  if (packets_.empty()) return std::nullopt;
  VideoPacket packet = std::move(packets_.front());
  packets_.pop_front();
  return packet;
}

bool DecoderQueue::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t DecoderQueue::size() const {
  std::lock_guard lock(mutex_);
  return packets_.size();
}

void DecoderQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    packets_.clear();
  }
  arrived_.notify_all();
}

// ---- the camera ---------------------------------------------------------------------------------

Camera::Camera(CameraFacilities facilities)
    : facilities_(std::move(facilities)), audio_(facilities_.clock) {}

Camera::~Camera() {
  queue_.close();
  if (decoder_.joinable()) decoder_.join();
  if (bridge_) bridge_->close();
}

runtime::NamedLock<PublisherState>& Camera::publisher() {
  std::call_once(publisher_once_, [this] {
    if (facilities_.bridge_io == nullptr) return;
    // The observer outlives nothing it points at: the bridge is closed before the camera goes.
    CameraBridgeObserver observer{
        .bind_failed =
            [this] {
              if (auto held = publisher_.try_lock_unpoisoned()) (*held)->is_running = false;
            },
        .clients_counted =
            [this](std::size_t connected) {
              if (auto held = publisher_.try_lock_unpoisoned()) {
                (*held)->connected_clients = static_cast<std::uint32_t>(connected);
              }
            },
    };
    bridge_ =
        CameraBridge::start(*facilities_.bridge_io, facilities_.bridge_address,
                            facilities_.bridge_port, std::move(observer), facilities_.bridge_host);
  });
  return publisher_;
}

DecoderQueue& Camera::decoder_queue() {
  std::call_once(source_once_, [this] {
    // The publisher exists before the first picture can reach it.
    publisher();
    auto thread = runtime::spawn_named_thread("tessarix-camera-decode", [this] { run_decoder(); });
    if (!thread) runtime::stop_program("camera decoder thread: " + thread.error());
    decoder_ = std::move(*thread);
    source_made_.store(true, std::memory_order_release);
  });
  return queue_;
}

void Camera::run_decoder() {
  std::unique_ptr<H264Decoder> decoder;
  std::optional<std::uint64_t> decoded_generation;
  // Reused from picture to picture while the size stays, across decoders too.
  BgraFrame picture;
  while (true) {
    std::optional<VideoPacket> packet = queue_.receive_for(kDecoderIdleReset);
    if (!packet) {
      if (queue_.is_closed()) break;
      // One idle second lets the whole picture path go: the next unit must be a keyframe, and
      // the next picture makes the virtual camera anew.
      decoder.reset();
      if (facilities_.virtual_camera) facilities_.virtual_camera->delete_camera();
      bridge_frames_.release_kept();
      awaiting_keyframe.store(true);
      continue;
    }
    if (packet->generation != generation.load()) continue;
    const auto received_at = clock().steady_now();
    if (received_at - packet->accepted_at > kStaleUnitAge) {
      reset_reference_chain(*this);
      if (auto held = publisher_.try_lock_unpoisoned()) ++(*held)->queue_resets;
      continue;
    }
    if (decoded_generation != packet->generation) {
      decoder.reset();
      decoded_generation = packet->generation;
    }
    const auto started = clock().steady_now();
    const double queue_ms = milliseconds_between(packet->accepted_at, started);
    // The picture is turned as it is converted: the phone's orientation at this unit.
    std::uint32_t rotation = 0;
    if (auto held = publisher_.try_lock_unpoisoned()) rotation = (*held)->source_rotation;
    // A unit announcing a picture too large for the camera is refused before a decoder exists
    // for it (and the last picture stays as it was): a stream of them makes no decoder at all.
    std::expected<bool, std::string> decoded = false;
    if (auto fits = check_announced_pictures(packet->bytes); !fits) {
      decoded = std::unexpected(std::move(fits.error()));
    } else {
      if (!decoder && facilities_.decoders) decoder = facilities_.decoders();
      decoded = decode_camera_packet(decoder.get(), packet->bytes, rotation, picture);
    }
    if (!decoded) {
      decoder.reset();
      reset_reference_chain(*this);
      if (auto held = publisher_.try_lock_unpoisoned()) {
        ++(*held)->decode_failures;
        (*held)->last_error = std::move(decoded.error());
      }
    } else if (*decoded && packet->generation == generation.load()) {
      publish_camera_frame(*this, picture.width, picture.height, picture.pixels);
    }
    if (auto held = publisher_.try_lock_unpoisoned()) {
      (*held)->last_decode_ms = milliseconds_between(started, clock().steady_now());
      (*held)->last_queue_ms = queue_ms;
    }
  }
}

bool publish_camera_frame(Camera& camera, std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> pixels) {
  auto& publisher = camera.publisher();
  const auto failed = [&publisher] {
    if (auto held = publisher.try_lock_unpoisoned()) {
      (*held)->last_error = std::string(kPublisherFailed);
    }
    return false;
  };
  auto frame = camera.bridge_frames_.make_frame(width, height, pixels);
  if (!frame) return failed();
  const auto& virtual_camera = camera.facilities_.virtual_camera;
  if (!virtual_camera || !virtual_camera->send_frame(width, height, pixels)) return failed();
  // A full or closed bridge loses the frame without a record: the virtual camera has it.
  const std::size_t bytes = (*frame)->size();
  if (!camera.bridge_ || !camera.bridge_->offer(std::move(*frame))) return false;
  if (auto held = publisher.try_lock_unpoisoned()) {
    ++(*held)->frames_published;
    (*held)->bytes_published += bytes;
    (*held)->last_resolution = std::pair{width, height};
    (*held)->last_error.reset();
  }
  return true;
}

}  // namespace tessarix::camera
