// The virtual-camera stand-in's record of the pictures and cameras.
#include "platform/standin/standin_virtual_camera.h"

namespace tessarix::platform {

bool StandinVirtualCamera::send_frame(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> bgra) {
  if (!is_whole_bgra_picture(width, height, bgra)) return false;
  const CameraSize size{width, height};
  std::lock_guard lock(mutex_);
  if (refusing_) return false;
  if (camera_ != size) {
    camera_ = size;
    ++cameras_;
    camera_sizes_.push_back(size);
  }
  ++frames_;
  last_size_ = size;
  return true;
}

void StandinVirtualCamera::delete_camera() {
  std::lock_guard lock(mutex_);
  camera_.reset();
}

void StandinVirtualCamera::refuse_frames(bool refuse) {
  std::lock_guard lock(mutex_);
  refusing_ = refuse;
}

std::uint64_t StandinVirtualCamera::frames_taken() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::optional<CameraSize> StandinVirtualCamera::last_size() const {
  std::lock_guard lock(mutex_);
  return last_size_;
}

std::uint64_t StandinVirtualCamera::cameras_made() const {
  std::lock_guard lock(mutex_);
  return cameras_;
}

std::vector<CameraSize> StandinVirtualCamera::recent_camera_sizes() const {
  std::lock_guard lock(mutex_);
  return camera_sizes_.copy();
}

bool StandinVirtualCamera::has_camera() const {
  std::lock_guard lock(mutex_);
  return camera_.has_value();
}

}  // namespace tessarix::platform
