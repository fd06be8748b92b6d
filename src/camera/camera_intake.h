// The camera source's H.264 access units on their way in: only the confirmed source's are taken,
// nothing passes until an IDR picture after every reset, the decoder queue never makes a session
// wait, and a lost reference chain owes the device one keyframe request per 250 ms at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "camera/camera.h"
#include "state/companion_state.h"

namespace tessarix::camera {

inline constexpr std::string_view kSourceLockFailed = "Camera source lock failed";
inline constexpr std::string_view kInvalidAccessUnit = "Invalid camera access unit";
// Keyframe requests closer together than this are held back.
inline constexpr std::chrono::milliseconds kKeyframeRequestInterval{250};

// Whether the unit (Annex B) holds an IDR slice: a four-byte start code first, and only when none
// is found a three-byte one.
bool contains_idr_picture(std::span<const std::uint8_t> unit);

// One unit from `token`: whether it was queued for the decoder, or an error text for the session
// (which drops it without a word). Nothing from a device that is not the confirmed source counts.
std::expected<bool, std::string> receive_camera_packet(const state::CompanionState& state,
                                                       Camera& camera, const std::string& token,
                                                       std::span<const std::uint8_t> payload);
std::expected<bool, std::string> publish_camera_packet(Camera& camera,
                                                       std::span<const std::uint8_t> payload);

// True when the caller must now send the source a keyframe request.
bool report_camera_intake_stats(Camera& camera);

}  // namespace tessarix::camera
