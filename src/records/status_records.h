// The status records that desktop commands return (text form: compact, keys in declared order)
// and that client messages carry (value form: keys in byte order): camera, camera audio, second
// screen, fast lane, server endpoint, computer capture, USB cable, start at login, input access
// and the start-up checks. The values are produced by the services that own them; this file
// fixes only their forms. An absent text is written as null unless a record says it is left out.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/record.h"

namespace tessarix::records {

// ---- camera -------------------------------------------------------------------------------------

inline constexpr std::string_view kCameraStatusReady = "ready";
inline constexpr std::string_view kCameraStatusReadyToActivate = "readyToActivate";
inline constexpr std::string_view kCameraStatusNotBundled = "notBundled";

inline constexpr std::string_view kCameraReadyWindowsMessage =
    "Tessarix Camera is available to Windows Camera and legacy camera applications.";
inline constexpr std::string_view kCameraReadyMessage =
    "Tessarix Camera is available to camera applications.";
inline constexpr std::string_view kCameraNotBundledMessage =
    "Install the Tessarix Camera component from the desktop download to use this PC as a camera "
    "receiver.";
inline constexpr std::string_view kCameraReadyToActivateMessage =
    "Enable Tessarix Camera to make it available to camera applications.";

// The virtual-camera component on this computer.
struct CameraExtensionDiagnostics {
  std::optional<std::uint32_t> macos_major_version;  // left out when absent (always on Windows)
  bool supported = false;
  bool bundled = false;
  bool available = false;
  std::string status;   // kCameraStatus*
  std::string message;  // one of the four camera messages above
  friend bool operator==(const CameraExtensionDiagnostics&,
                         const CameraExtensionDiagnostics&) = default;
};

// One capture mode the phone offers. Read back from a phone's camera status message.
struct CameraCaptureMode {
  std::string position;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> frame_rates;
  std::optional<std::string> lens_id;     // left out when absent
  std::optional<std::string> lens_label;  // left out when absent
  friend bool operator==(const CameraCaptureMode&, const CameraCaptureMode&) = default;
};

// The capture settings a phone reported. Read back from its camera status message; the camera
// subsystem checks the values before it stores them.
struct CameraCaptureSettings {
  std::string position;  // "front" or "back"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool screen_saver = false;
  std::uint32_t rotation = 0;  // 0, 90, 180 or 270
  std::vector<CameraCaptureMode> modes;
  std::optional<std::string> lens_id;               // left out when absent
  std::optional<std::string> stabilization_policy;  // left out when absent
  friend bool operator==(const CameraCaptureSettings&, const CameraCaptureSettings&) = default;
};

// The desktop's virtual-camera receiver and the phone that feeds it.
struct CameraStatus {
  bool is_running = false;
  bool source_active = false;
  // By the reporting device's registry id, not its token.
  std::map<std::string, CameraCaptureSettings> source_settings;
  std::uint32_t source_rotation = 0;
  std::optional<std::string> source_device_id;
  std::uint32_t connected_clients = 0;
  std::uint64_t encoded_packets_received = 0;
  std::uint64_t frames_published = 0;
  std::uint64_t decode_failures = 0;
  std::uint64_t recovery_requests = 0;
  std::uint64_t queue_resets = 0;
  double last_decode_ms = 0;
  double last_queue_ms = 0;
  std::uint64_t bytes_published = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_resolution;  // [width, height]
  std::optional<std::string> last_error;
  double zoom_factor = 1.0;
  bool torch_enabled = false;
  double torch_level = 0;
  std::optional<std::pair<double, double>> focus_point;  // [x, y]
  bool audio_muted = false;
  CameraExtensionDiagnostics system_camera;
  friend bool operator==(const CameraStatus&, const CameraStatus&) = default;
};

// The phone's microphone and speaker relay.
struct CameraAudioStatus {
  bool available = false;
  std::uint32_t session_id = 0;
  bool microphone = false;
  bool speaker = false;
  bool microphone_ready = false;
  bool speaker_ready = false;
  std::uint64_t microphone_packets = 0;
  std::uint64_t speaker_packets = 0;
  std::optional<std::string> last_error;
  friend bool operator==(const CameraAudioStatus&, const CameraAudioStatus&) = default;
};

// ---- second screen ------------------------------------------------------------------------------

struct SecondScreenStatus {
  bool is_active = false;
  std::optional<std::uint32_t> display_id;  // written as null when absent
  std::int32_t origin_x = 0;                // desktop coordinates
  std::int32_t origin_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t logical_width = 0;
  std::uint32_t logical_height = 0;
  double scale_factor = 0;
  std::uint32_t framerate = 0;
  std::string orientation;
  std::string display_mode;
  bool can_extend = false;
  std::optional<std::string> device_model;
  std::uint64_t frames_captured = 0;
  std::uint64_t touch_events_processed = 0;
  std::uint64_t scroll_events_processed = 0;
  double last_pressure = 0;
  bool is_mouse_down = false;
  friend bool operator==(const SecondScreenStatus&, const SecondScreenStatus&) = default;
};

// ---- fast lane ----------------------------------------------------------------------------------

inline constexpr std::uint16_t kFastLanePort = 4181;
inline constexpr std::uint64_t kFastLaneExpiresInSeconds = 1800;
inline constexpr std::string_view kFastLaneProtocol = "QMT3-AES256-GCM+QMT4-AES256-CBC-HMAC-SHA256";

// The offer of one encrypted fast-lane session. Its three texts are that session's secrets: the
// offer is only ever sent to the one client it was made for, and never logged.
struct FastLaneOffer {
  std::string session_id;    // 16 bytes, standard Base64 with padding
  std::string key;           // 32 bytes
  std::string nonce_prefix;  // 4 bytes
  std::uint16_t port = kFastLanePort;
  std::uint64_t expires_in_seconds = kFastLaneExpiresInSeconds;
  std::string protocol = std::string(kFastLaneProtocol);
  friend bool operator==(const FastLaneOffer&, const FastLaneOffer&) = default;
};

// The offer for a session whose bytes were just drawn from the system's random source.
FastLaneOffer fast_lane_offer_for(std::span<const std::uint8_t, 16> session_id,
                                  std::span<const std::uint8_t, 32> key,
                                  std::span<const std::uint8_t, 4> nonce_prefix);

// Standard Base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding.
std::string standard_base64(std::span<const std::uint8_t> bytes);

// ---- local server, computer capture, cable -----------------------------------------------------

inline constexpr std::string_view kServerBaseUrl = "http://127.0.0.1:4177";
inline constexpr std::string_view kServerWebSocketUrl = "ws://127.0.0.1:4177/ws";

// Where the desktop's own web interface reaches the local server. The auth token is the desktop
// token: the reply goes only to the desktop's own window.
struct ServerEndpoint {
  std::string base_url = std::string(kServerBaseUrl);
  std::string ws_url = std::string(kServerWebSocketUrl);
  std::string desktop_name;
  std::string auth_token;
  std::vector<std::string> lan_addresses;  // endpoint order; empty without a usable LAN address
  friend bool operator==(const ServerEndpoint&, const ServerEndpoint&) = default;
};

struct ComputerCaptureStatus {
  bool enabled = false;
  std::optional<std::string> active_computer_id;
  bool input_ready = false;
  bool starting = false;
  std::optional<std::string> backend;
  std::optional<std::string> error;
  friend bool operator==(const ComputerCaptureStatus&, const ComputerCaptureStatus&) = default;
};

struct UsbConnectionStatus {
  bool ios_backend_available = false;
  std::uint32_t ios_devices = 0;
  std::uint32_t ios_active_connections = 0;
  std::optional<std::string> ios_last_error;
  std::uint32_t android_active_connections = 0;
  std::optional<std::string> android_last_error;
  friend bool operator==(const UsbConnectionStatus&, const UsbConnectionStatus&) = default;
};

// ---- start at login, input access, start-up checks ----------------------------------------------

struct AutostartStatus {
  bool supported = false;
  bool enabled = false;
  bool requires_installation = false;
  friend bool operator==(const AutostartStatus&, const AutostartStatus&) = default;
};

struct AccessibilityStatus {
  bool supported = false;
  bool granted = false;
  bool requires_installation = false;
  std::string input_backend;
  friend bool operator==(const AccessibilityStatus&, const AccessibilityStatus&) = default;
};

inline constexpr std::string_view kSetupStateReady = "ready";
inline constexpr std::string_view kSetupStateNeedsAction = "needsAction";
inline constexpr std::string_view kSetupStatePending = "pending";

struct SetupCheck {
  std::string id;
  std::string label;
  std::string detail;
  std::string state;  // kSetupState*
  bool required = false;
  friend bool operator==(const SetupCheck&, const SetupCheck&) = default;
};

// The rows of the start-up checks, in the order they are listed; the detail, state and required
// flag of each are the set-up inspection's.
struct SetupCheckRow {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<SetupCheckRow, 7> kSetupCheckRows{{
    {"installation", "Application package"},
    {"input", "Keyboard and pointer control"},
    {"network", "Network and firewall"},
    {"usb", "USB device support"},
    {"drivers", "Optional feature drivers"},
    {"webcam", "Webcam output"},
    {"connections", "Local and USB connections"},
}};

struct StartupPreflightStatus {
  bool development_mode = false;
  std::string platform;
  bool services_started = false;
  bool can_start = false;
  std::vector<SetupCheck> checks;  // row order
  friend bool operator==(const StartupPreflightStatus&, const StartupPreflightStatus&) = default;
};

// ---- declarations
// ---------------------------------------------------------------------------------

template <>
inline constexpr auto record_of<CameraExtensionDiagnostics> =
    record("CameraExtensionDiagnostics",
           field("macosMajorVersion", &CameraExtensionDiagnostics::macos_major_version)
               .leave_out_when_absent(),
           field("supported", &CameraExtensionDiagnostics::supported),
           field("bundled", &CameraExtensionDiagnostics::bundled),
           field("available", &CameraExtensionDiagnostics::available),
           field("status", &CameraExtensionDiagnostics::status),
           field("message", &CameraExtensionDiagnostics::message));

template <>
inline constexpr auto record_of<CameraCaptureMode> =
    record("CameraCaptureMode", field("position", &CameraCaptureMode::position),
           field("width", &CameraCaptureMode::width), field("height", &CameraCaptureMode::height),
           field("frameRates", &CameraCaptureMode::frame_rates),
           field("lensId", &CameraCaptureMode::lens_id).leave_out_when_absent(),
           field("lensLabel", &CameraCaptureMode::lens_label).leave_out_when_absent());

template <>
inline constexpr auto record_of<CameraCaptureSettings> = record(
    "CameraCaptureSettings", field("position", &CameraCaptureSettings::position),
    field("width", &CameraCaptureSettings::width), field("height", &CameraCaptureSettings::height),
    field("fps", &CameraCaptureSettings::fps),
    field("screenSaver", &CameraCaptureSettings::screen_saver).with_default(),
    field("rotation", &CameraCaptureSettings::rotation).with_default(),
    field("modes", &CameraCaptureSettings::modes),
    field("lensId", &CameraCaptureSettings::lens_id).leave_out_when_absent(),
    field("stabilizationPolicy", &CameraCaptureSettings::stabilization_policy)
        .leave_out_when_absent());

template <>
inline constexpr auto record_of<CameraStatus> = record(
    "CameraStatus", field("isRunning", &CameraStatus::is_running),
    field("sourceActive", &CameraStatus::source_active),
    field("sourceSettings", &CameraStatus::source_settings),
    field("sourceRotation", &CameraStatus::source_rotation),
    field("sourceDeviceId", &CameraStatus::source_device_id),
    field("connectedClients", &CameraStatus::connected_clients),
    field("encodedPacketsReceived", &CameraStatus::encoded_packets_received),
    field("framesPublished", &CameraStatus::frames_published),
    field("decodeFailures", &CameraStatus::decode_failures),
    field("recoveryRequests", &CameraStatus::recovery_requests),
    field("queueResets", &CameraStatus::queue_resets),
    field("lastDecodeMs", &CameraStatus::last_decode_ms),
    field("lastQueueMs", &CameraStatus::last_queue_ms),
    field("bytesPublished", &CameraStatus::bytes_published),
    field("lastResolution", &CameraStatus::last_resolution),
    field("lastError", &CameraStatus::last_error), field("zoomFactor", &CameraStatus::zoom_factor),
    field("torchEnabled", &CameraStatus::torch_enabled),
    field("torchLevel", &CameraStatus::torch_level),
    field("focusPoint", &CameraStatus::focus_point),
    field("audioMuted", &CameraStatus::audio_muted),
    field("systemCamera", &CameraStatus::system_camera));

template <>
inline constexpr auto record_of<CameraAudioStatus> =
    record("CameraAudioStatus", field("available", &CameraAudioStatus::available),
           field("sessionId", &CameraAudioStatus::session_id),
           field("microphone", &CameraAudioStatus::microphone),
           field("speaker", &CameraAudioStatus::speaker),
           field("microphoneReady", &CameraAudioStatus::microphone_ready),
           field("speakerReady", &CameraAudioStatus::speaker_ready),
           field("microphonePackets", &CameraAudioStatus::microphone_packets),
           field("speakerPackets", &CameraAudioStatus::speaker_packets),
           field("lastError", &CameraAudioStatus::last_error));

template <>
inline constexpr auto record_of<SecondScreenStatus> =
    record("SecondScreenStatus", field("isActive", &SecondScreenStatus::is_active),
           field("displayId", &SecondScreenStatus::display_id),
           field("originX", &SecondScreenStatus::origin_x),
           field("originY", &SecondScreenStatus::origin_y),
           field("width", &SecondScreenStatus::width), field("height", &SecondScreenStatus::height),
           field("logicalWidth", &SecondScreenStatus::logical_width),
           field("logicalHeight", &SecondScreenStatus::logical_height),
           field("scaleFactor", &SecondScreenStatus::scale_factor),
           field("framerate", &SecondScreenStatus::framerate),
           field("orientation", &SecondScreenStatus::orientation),
           field("displayMode", &SecondScreenStatus::display_mode),
           field("canExtend", &SecondScreenStatus::can_extend),
           field("deviceModel", &SecondScreenStatus::device_model),
           field("framesCaptured", &SecondScreenStatus::frames_captured),
           field("touchEventsProcessed", &SecondScreenStatus::touch_events_processed),
           field("scrollEventsProcessed", &SecondScreenStatus::scroll_events_processed),
           field("lastPressure", &SecondScreenStatus::last_pressure),
           field("isMouseDown", &SecondScreenStatus::is_mouse_down));

template <>
inline constexpr auto record_of<FastLaneOffer> =
    record("FastLaneOffer", field("sessionId", &FastLaneOffer::session_id),
           field("key", &FastLaneOffer::key), field("noncePrefix", &FastLaneOffer::nonce_prefix),
           field("port", &FastLaneOffer::port),
           field("expiresInSeconds", &FastLaneOffer::expires_in_seconds),
           field("protocol", &FastLaneOffer::protocol));

template <>
inline constexpr auto record_of<ServerEndpoint> = record(
    "ServerEndpoint", field("baseUrl", &ServerEndpoint::base_url),
    field("wsUrl", &ServerEndpoint::ws_url), field("desktopName", &ServerEndpoint::desktop_name),
    field("authToken", &ServerEndpoint::auth_token),
    field("lanAddresses", &ServerEndpoint::lan_addresses));

template <>
inline constexpr auto record_of<ComputerCaptureStatus> =
    record("ComputerCaptureStatus", field("enabled", &ComputerCaptureStatus::enabled),
           field("activeComputerId", &ComputerCaptureStatus::active_computer_id),
           field("inputReady", &ComputerCaptureStatus::input_ready),
           field("starting", &ComputerCaptureStatus::starting),
           field("backend", &ComputerCaptureStatus::backend),
           field("error", &ComputerCaptureStatus::error));

template <>
inline constexpr auto record_of<UsbConnectionStatus> =
    record("UsbConnectionStatus",
           field("iosBackendAvailable", &UsbConnectionStatus::ios_backend_available),
           field("iosDevices", &UsbConnectionStatus::ios_devices),
           field("iosActiveConnections", &UsbConnectionStatus::ios_active_connections),
           field("iosLastError", &UsbConnectionStatus::ios_last_error),
           field("androidActiveConnections", &UsbConnectionStatus::android_active_connections),
           field("androidLastError", &UsbConnectionStatus::android_last_error));

template <>
inline constexpr auto record_of<AutostartStatus> =
    record("AutostartStatus", field("supported", &AutostartStatus::supported),
           field("enabled", &AutostartStatus::enabled),
           field("requiresInstallation", &AutostartStatus::requires_installation));

template <>
inline constexpr auto record_of<AccessibilityStatus> =
    record("AccessibilityStatus", field("supported", &AccessibilityStatus::supported),
           field("granted", &AccessibilityStatus::granted),
           field("requiresInstallation", &AccessibilityStatus::requires_installation),
           field("inputBackend", &AccessibilityStatus::input_backend));

template <>
inline constexpr auto record_of<SetupCheck> = record("SetupCheck", field("id", &SetupCheck::id),
                                                     field("label", &SetupCheck::label),
                                                     field("detail", &SetupCheck::detail),
                                                     field("state", &SetupCheck::state),
                                                     field("required", &SetupCheck::required));

template <>
inline constexpr auto record_of<StartupPreflightStatus> = record(
    "StartupPreflightStatus", field("developmentMode", &StartupPreflightStatus::development_mode),
    field("platform", &StartupPreflightStatus::platform),
    field("servicesStarted", &StartupPreflightStatus::services_started),
    field("canStart", &StartupPreflightStatus::can_start),
    field("checks", &StartupPreflightStatus::checks));

}  // namespace tessarix::records
