// The camera's video intake.
#include "camera/camera_intake.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

namespace tessarix::camera {
namespace {

constexpr std::uint8_t kIdrSliceType = 5;

bool is_idr_header(std::uint8_t nal_header) {
  return (nal_header & 0x1F) == kIdrSliceType;
}

bool has_idr_after_start_code(std::span<const std::uint8_t> unit, std::size_t zeros) {
  const std::size_t code = zeros + 1;
  for (std::size_t at = 0; at + code < unit.size(); ++at) {
    bool starts = true;
    for (std::size_t k = 0; k < zeros; ++k) starts = starts && unit[at + k] == 0;
    if (starts && unit[at + zeros] == 1 && is_idr_header(unit[at + code])) return true;
  }
  return false;
}

}  // namespace

bool contains_idr_picture(std::span<const std::uint8_t> unit) {
  return has_idr_after_start_code(unit, 3) || has_idr_after_start_code(unit, 2);
}

std::expected<bool, std::string> receive_camera_packet(const state::CompanionState& state,
                                                       Camera& camera, const std::string& token,
                                                       std::span<const std::uint8_t> payload) {
  auto slot = state.camera_source->try_lock_unpoisoned();
  if (!slot) return std::unexpected(std::string(kSourceLockFailed));
  if (**slot != token || !camera.source_active.load()) return false;
  // Under the slot lock: a change of source cannot slip between the check and the queue.
  return publish_camera_packet(camera, payload);
}

std::expected<bool, std::string> publish_camera_packet(Camera& camera,
                                                       std::span<const std::uint8_t> payload) {
  if (auto held = camera.publisher().try_lock_unpoisoned()) ++(*held)->encoded_packets_received;
  if (payload.empty() || payload.size() > kMaxAccessUnitBytes) {
    return std::unexpected(std::string(kInvalidAccessUnit));
  }
  if (contains_idr_picture(payload)) {
    camera.keyframe_requested.store(false, std::memory_order_release);
    camera.awaiting_keyframe.store(false);
  } else if (camera.awaiting_keyframe.load()) {
    return false;
  }
  VideoPacket packet{
      .accepted_at = camera.clock().steady_now(),
      .generation = camera.generation.load(),
      .bytes = std::vector<std::uint8_t>(payload.begin(), payload.end()),
  };
  if (camera.decoder_queue().offer(std::move(packet)) == QueueOffer::queued) return true;
  camera.keyframe_requested.store(true, std::memory_order_release);
  if (auto held = camera.publisher().try_lock_unpoisoned()) ++(*held)->queue_resets;
  camera.generation.fetch_add(1);
  camera.awaiting_keyframe.store(true);
  return false;
}

bool report_camera_intake_stats(Camera& camera) {
  if (!camera.keyframe_requested.load(std::memory_order_acquire)) return false;
  auto last = camera.last_keyframe_request.try_lock_unpoisoned();
  if (!last) return false;
  const auto now = camera.clock().steady_now();
  if (**last && now - ***last < kKeyframeRequestInterval) return false;
  if (!camera.keyframe_requested.exchange(false)) return false;
  **last = now;
  if (auto held = camera.publisher().try_lock_unpoisoned()) {
    ++(*held)->recovery_requests;
    const std::string line = fmt::format(
        "[tessarix-camera] Reference recovery: resets={} decode={:.1f}ms queue={:.1f}ms\n",
        (*held)->queue_resets, (*held)->last_decode_ms, (*held)->last_queue_ms);
    std::fputs(line.c_str(), stderr);
  }
  return true;
}

}  // namespace tessarix::camera
