// Which device is the camera source and how the desktop starts and stops it: the slot's changes
// with the generation and flags, the resolution words, the settings store, `configure_camera`
// and its watchdog. The slot is the state's "camera source" lock; the "state" lock is always let
// go before it is taken, and the publisher lock may be taken inside it, never around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "camera/camera.h"
#include "records/status_records.h"
#include "state/companion_state.h"

namespace tessarix::camera {

inline constexpr std::string_view kChooseFrameRate = "Choose a frame rate supported by the camera";
inline constexpr std::string_view kInvalidLens = "Invalid camera lens";
inline constexpr std::string_view kChooseStabilization = "Choose a supported stabilization policy";
inline constexpr std::string_view kInvalidResolution = "Invalid camera resolution";
inline constexpr std::string_view kWaitForAudioSetupBeforeCamera =
    "Wait for audio setup to finish before starting Camera mode";
inline constexpr std::string_view kModeUnsupported =
    "This camera does not support the selected resolution and frame rate";
inline constexpr std::string_view kDiscoverLensesFirst =
    "Start Camera once to discover this device's lenses";
inline constexpr std::string_view kChoosePhone = "Choose a paired phone or tablet for Camera";
inline constexpr std::string_view kConnectPhone =
    "Connect the selected phone or tablet before starting Camera";
inline constexpr std::string_view kStopActiveCamera =
    "Stop the active camera before selecting another device";
inline constexpr std::string_view kPhoneDidNotStart =
    "The phone or tablet did not start its camera. Keep Tessarix open and try again.";

// "480p", "720p", "1080p", "2160p", "4k" or "<width>x<height>" (each side a decimal number with
// at most one leading "+"), even sides within 2 to 4096; exact and case-sensitive.
// Whether a paired device of this platform is a phone or tablet, which alone may be a camera.
bool is_phone_platform(std::string_view platform);

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_camera_resolution(
    std::string_view text);

// The slot. A broken slot lock stops the program (set, clear, expire, update) or answers none.
bool set_camera_source(const state::CompanionState& state, Camera& camera,
                       const std::string& token);
bool clear_camera_source(const state::CompanionState& state, Camera& camera,
                         const std::string& token);
bool expire_camera_source(const state::CompanionState& state, Camera& camera,
                          const std::string& token, std::uint64_t generation);
bool update_camera_source(const state::CompanionState& state, Camera& camera,
                          const std::string& token);
std::optional<std::string> current_camera_source(const state::CompanionState& state);
// Whether the token holds the slot; confirmed or not.
bool is_active_camera_source(const state::CompanionState& state, const std::string& token);

// Keeps what a device (by registry id) reported of its camera; with `apply_rotation` its rotation
// turns the pictures from now on.
void store_camera_settings_for_device(Camera& camera, const std::string& device_id,
                                      records::CameraCaptureSettings settings, bool apply_rotation);

// What the desktop asks of a device's camera.
struct CameraRequest {
  std::string device_id;
  bool start = false;  // false: stop
  std::string position;
  std::string resolution;
  bool torch = false;
  double zoom = 1.0;
  std::uint32_t fps = 30;
  std::optional<bool> screen_saver;
  std::optional<std::string> lens_id;
  std::optional<std::string> stabilization_policy;
};

// Checks the request against what the device reported, claims or frees the slot and tells the
// device; a refusal changes nothing and sends nothing.
std::expected<void, std::string> configure_camera(const state::CompanionState& state,
                                                  Camera& camera, const CameraRequest& request);

// The watchdog's body: after the wait, a claim still unconfirmed under the same generation is
// dropped, the device told to stop and the desktop told why.
void wait_for_phone_camera(const state::CompanionState& state, Camera& camera,
                           const std::string& token, std::uint64_t generation);

// The camera of the state's wiring; none in a wiring without one.
Camera* camera_of(const state::CompanionState& state);

}  // namespace tessarix::camera
