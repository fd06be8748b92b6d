// The virtual-camera stand-in: takes every picture (unless told to refuse them) and shows it
// nowhere, keeping what a test asks about: how many pictures it took, the last one's size, how
// many cameras it made and the sizes of the recent ones (kStandinCameraSizesKept at most: a
// computer without a loopback device runs on this stand-in for as long as the program serves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/virtual_camera.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

inline constexpr std::size_t kStandinCameraSizesKept = 16;

struct CameraSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CameraSize&, const CameraSize&) = default;
};

class StandinVirtualCamera final : public VirtualCamera {
 public:
  // A whole picture is taken unless refusing; the first one, one of a new size and the first
  // after delete_camera() each make a camera.
  bool send_frame(std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> bgra) override;
  void delete_camera() override;
  std::string_view backend_name() const override { return "standin"; }

  // While set, every picture is refused (send_frame answers false), as by a camera that cannot
  // be written; nothing of a refused picture is recorded.
  void refuse_frames(bool refuse);

  std::uint64_t frames_taken() const;
  // Of the last picture taken; none before the first.
  std::optional<CameraSize> last_size() const;
  std::uint64_t cameras_made() const;
  // The size of each camera made, oldest first, the newest kStandinCameraSizesKept.
  std::vector<CameraSize> recent_camera_sizes() const;
  // Whether a camera exists now (made, and not deleted since).
  bool has_camera() const;

 private:
  mutable std::mutex mutex_;
  bool refusing_ = false;
  std::optional<CameraSize> camera_;
  std::optional<CameraSize> last_size_;
  std::uint64_t frames_ = 0;
  std::uint64_t cameras_ = 0;
  runtime::RecentRecords<CameraSize> camera_sizes_{kStandinCameraSizesKept};
};

}  // namespace tessarix::platform
