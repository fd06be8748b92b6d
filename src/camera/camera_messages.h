// The camera's client messages: "camera.status" from a device with its reply and the desktop's
// event, "camera.audio.request" and "camera.audio.status", the camera's media frames from the
// sessions (video, microphone), and what a departing device ends (broadcast_camera_status).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "camera/camera.h"
#include "records/json_value.h"
#include "records/media_frame.h"
#include "state/companion_state.h"

namespace tessarix::server {
class MessageTable;
}  // namespace tessarix::server

namespace tessarix::camera {

inline constexpr std::string_view kCameraUnavailable = "camera_unavailable";
inline constexpr std::string_view kCameraTimeout = "camera_timeout";

// "camera.status" from `token`.
void handle_camera_status(const state::CompanionState& state, Camera& camera,
                          const std::string& token, const records::JsonObject& message);

// A media frame of kind 1 or 2 from a paired device, over the LAN or a cable; other kinds are
// not the camera's and are left alone.
void take_camera_media_frame(const state::CompanionState& state, const std::string& token,
                             const records::MediaFrame& frame);

// The device is gone (session end, revocation, cable): its audio session and its hold on the
// source end, and the desktop hears of it when it held the source.
void broadcast_camera_status(const state::CompanionState& state, const std::string& token);

// The desktop's event for a claim the device never confirmed.
records::JsonValue camera_timeout_event(Camera& camera);

// "camera.status", "camera.audio.request" and "camera.audio.status".
void add_camera_message_handlers(server::MessageTable& table);

}  // namespace tessarix::camera
