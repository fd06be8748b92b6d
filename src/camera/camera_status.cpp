// The camera status snapshot, the reported settings' checks and the components' state.
#include "camera/camera_status.h"

#include <algorithm>

#include "camera/camera_components.h"
#include "platform/camera_host.h"
#include "records/record.h"

namespace tessarix::camera {
namespace {

constexpr std::uint32_t kLargestReportedSide = 4096;
constexpr std::size_t kMostModes = 256;
constexpr std::size_t kMostFrameRates = 32;
constexpr std::size_t kLongestReportedLensId = 256;
constexpr std::size_t kLongestLensLabel = 128;

bool is_position(std::string_view position) {
  return position == "front" || position == "back";
}

bool is_even_reported_side(std::uint32_t side) {
  return side % 2 == 0 && side >= 2 && side <= kLargestReportedSide;
}

bool is_frame_rate(std::uint32_t fps) {
  return fps >= 1 && fps <= 240;
}

bool is_text_within(const std::optional<std::string>& text, std::size_t longest) {
  return !text || (!text->empty() && text->size() <= longest);
}

bool is_valid_mode(const records::CameraCaptureMode& mode) {
  return is_position(mode.position) && is_text_within(mode.lens_id, kLongestReportedLensId) &&
         is_text_within(mode.lens_label, kLongestLensLabel) && is_even_reported_side(mode.width) &&
         is_even_reported_side(mode.height) && !mode.frame_rates.empty() &&
         mode.frame_rates.size() <= kMostFrameRates &&
         std::ranges::all_of(mode.frame_rates, is_frame_rate);
}

bool lens_matches(const std::optional<std::string>& wanted, const std::optional<std::string>& mode,
                  LensMatch match) {
  if (!wanted) return match == LensMatch::any_when_absent || !mode;
  return mode == wanted;
}

}  // namespace

bool find_camera_capture_mode(std::span<const records::CameraCaptureMode> modes,
                              std::string_view position, const std::optional<std::string>& lens_id,
                              std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                              LensMatch lens_match) {
  return std::ranges::any_of(modes, [&](const records::CameraCaptureMode& mode) {
    return mode.position == position && lens_matches(lens_id, mode.lens_id, lens_match) &&
           mode.width == width && mode.height == height &&
           std::ranges::find(mode.frame_rates, fps) != mode.frame_rates.end();
  });
}

bool validate_camera_capture_modes(std::span<const records::CameraCaptureMode> modes) {
  return std::ranges::all_of(modes, is_valid_mode);
}

std::optional<records::CameraCaptureSettings> parse_camera_capture_settings(
    const records::JsonValue& value) {
  auto read = records::read_json_value<records::CameraCaptureSettings>(value);
  if (!read) return std::nullopt;
  const records::CameraCaptureSettings& settings = *read;
  const bool valid =
      is_position(settings.position) && is_even_reported_side(settings.width) &&
      is_even_reported_side(settings.height) && is_frame_rate(settings.fps) &&
      (settings.rotation == 0 || settings.rotation == 90 || settings.rotation == 180 ||
       settings.rotation == 270) &&
      is_text_within(settings.lens_id, kLongestReportedLensId) &&
      (!settings.stabilization_policy || *settings.stabilization_policy == "responsive" ||
       *settings.stabilization_policy == "maximum") &&
      !settings.modes.empty() && settings.modes.size() <= kMostModes &&
      validate_camera_capture_modes(settings.modes) &&
      find_camera_capture_mode(settings.modes, settings.position, settings.lens_id, settings.width,
                               settings.height, settings.fps);
  if (!valid) return std::nullopt;
  return std::move(*read);
}

records::CameraExtensionDiagnostics camera_component_status() {
  return CameraComponents(platform::make_camera_host(), carried_camera_components())
      .camera_component_status();
}

records::CameraExtensionDiagnostics system_component_status(
    const std::expected<void, std::string>& component) {
  return records::CameraExtensionDiagnostics{
      .macos_major_version = std::nullopt,
      .supported = true,
      .bundled = component.has_value(),
      .available = component.has_value(),
      .status =
          std::string(component ? records::kCameraStatusReady : records::kCameraStatusNotBundled),
      .message = component ? std::string(records::kCameraReadyMessage) : component.error(),
  };
}

records::CameraStatus ensure_camera_publisher(Camera& camera) {
  // The components first, outside the publisher lock: on some platforms that is a file check.
  records::CameraExtensionDiagnostics components = camera.facilities().component_status
                                                       ? camera.facilities().component_status()
                                                       : camera_component_status();
  auto held = camera.publisher().try_lock_unpoisoned();
  if (!held) {
    records::CameraStatus broken;
    broken.zoom_factor = 1.0;
    broken.torch_level = 1.0;
    return broken;
  }
  records::CameraStatus status = **held;
  status.source_active = camera.has_source_state() && camera.source_active.load();
  status.source_device_id.reset();
  status.system_camera = std::move(components);
  return status;
}

records::CameraStatus collect_virtual_camera_status(const state::CompanionState& state,
                                                    Camera& camera) {
  records::CameraStatus status = ensure_camera_publisher(camera);
  status.source_device_id = state::camera_source_device(state);
  return status;
}

}  // namespace tessarix::camera
