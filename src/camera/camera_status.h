// The camera's status records as the program fills them: the snapshot behind `CameraStatus`, the
// checks of the capture settings a device reports, and the state of the virtual-camera
// components of this computer. The records' forms are records/status_records.h's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "camera/camera.h"
#include "records/json_value.h"
#include "records/status_records.h"
#include "state/companion_state.h"

namespace tessarix::camera {

// How a mode's lens is matched: exactly (both absent, or both present and equal), or as the
// desktop's start does, where no lens asked for matches any.
enum class LensMatch : std::uint8_t { exact, any_when_absent };

bool find_camera_capture_mode(std::span<const records::CameraCaptureMode> modes,
                              std::string_view position, const std::optional<std::string>& lens_id,
                              std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                              LensMatch lens_match = LensMatch::exact);
bool validate_camera_capture_modes(std::span<const records::CameraCaptureMode> modes);
// Settings that read and pass every check, including that the current setting is one of the
// device's own modes; none otherwise (the device is not told).
std::optional<records::CameraCaptureSettings> parse_camera_capture_settings(
    const records::JsonValue& value);

// This computer's virtual-camera components over the platform's host, with what this build
// carries (nothing, on this platform: "notBundled").
records::CameraExtensionDiagnostics camera_component_status();

// The camera status's component where the computer provides it instead of the program (on Linux,
// the v4l2loopback module with a device): "ready" when it is there, else "notBundled" with the
// platform's sentence on how to add it.
records::CameraExtensionDiagnostics system_component_status(
    const std::expected<void, std::string>& component);

// The snapshot of the publisher; a broken publisher lock gives the default one.
records::CameraStatus ensure_camera_publisher(Camera& camera);
// The same with "sourceDeviceId" filled from the registry: the desktop commands' reply.
records::CameraStatus collect_virtual_camera_status(const state::CompanionState& state,
                                                    Camera& camera);

}  // namespace tessarix::camera
