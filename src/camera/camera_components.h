// The Windows webcam components the desktop program carries: placing them in content-addressed
// folders, registering and removing them, their state for the camera status, and the copy of the
// 32-bit camera library the program loads. The computer is reached through platform::CameraHost.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/camera_host.h"
#include "records/status_records.h"

namespace tessarix::camera {

// The same text as commands::kCameraComponentsUnavailable: what every run answers in a build
// that carries none of the components.
inline constexpr std::string_view kCameraComponentsNotCarried =
    "the Tessarix Camera components are not part of this build";
inline constexpr std::string_view kWindowsDirectoryUnavailable = "Windows directory unavailable";
inline constexpr std::string_view kCameraInstallDirectoryUnavailable =
    "Camera installation directory unavailable";
inline constexpr std::string_view kApplicationDataUnavailable =
    "Windows application data directory is unavailable";
inline constexpr std::string_view kCameraRegisterFailed =
    "Windows could not register Tessarix Camera. Use Enable webcam in Tessarix to retry.";
inline constexpr std::string_view kCameraSetupFailed =
    "Windows could not finish webcam setup. Use Enable webcam in Tessarix to retry or check "
    "Camera privacy settings.";
inline constexpr std::string_view kCameraUnregisterFailed =
    "Windows could not unregister Tessarix Camera";
inline constexpr std::string_view kVirtualCameraRemoveFailed =
    "Windows could not remove the Tessarix virtual webcam";
// A placed copy that reads back different from what was just written (another writer, a failing
// disk): it is not used.
inline constexpr std::string_view kCameraCopyMismatch =
    "the placed Tessarix Camera file does not match the carried one";

inline constexpr std::string_view kCameraLibraryFileName = "TessarixCamera.dll";
inline constexpr std::string_view kMediaSourceFileName = "TessarixMediaSource-x64.dll";
inline constexpr std::string_view kCameraInstallerFileName = "TessarixCameraInstaller-x64.exe";
inline constexpr std::string_view kThirdPartyNoticesFileName = "THIRD-PARTY-NOTICES.txt";

// The first Windows build whose camera stack takes a virtual camera of its own (Windows 11).
inline constexpr std::uint32_t kFirstSystemVirtualCameraBuild = 22000;

// The component files carried inside the program; none is absent.
struct CarriedCameraComponents {
  std::optional<std::span<const std::uint8_t>> camera_library_32;
  std::optional<std::span<const std::uint8_t>> camera_library_64;
  std::optional<std::span<const std::uint8_t>> media_source_64;
  std::optional<std::span<const std::uint8_t>> installer_64;
};

// What this build carries: nothing (no component is built for Linux).
CarriedCameraComponents carried_camera_components();

// SHA-256 of the bytes as 64 lower-case hexadecimal digits: the name of the payload's folder.
std::string camera_payload_digest(std::span<const std::uint8_t> payload);

// The notices placed beside the user's copy, naming the third-party parts of the components.
std::string_view third_party_notices_text();

// "+22000" and "22000" are builds, "22000a", "" and " 22000" are not.
std::optional<std::uint32_t> parse_windows_build_number(std::string_view text);

using CameraPathResult = std::expected<std::filesystem::path, std::string>;

class CameraComponents {
 public:
  CameraComponents(std::shared_ptr<platform::CameraHost> host, CarriedCameraComponents carried);

  // ProgramFiles\Tessarix\Camera\{digest}\{file_name}, without touching the disk.
  CameraPathResult machine_camera_payload_path(std::span<const std::uint8_t> payload,
                                               std::string_view file_name);
  // The payload's machine copy, placed unless a copy with its digest is there already.
  CameraPathResult install_machine_camera_payload(std::span<const std::uint8_t> payload,
                                                  std::string_view file_name);
  // The payload's copy under LOCALAPPDATA\Tessarix\Camera\{digest}, with the notices beside it.
  CameraPathResult install_user_camera_payload(std::span<const std::uint8_t> payload,
                                               std::string_view file_name);
  // The 32-bit camera library the program loads: the machine copy when it is the carried one,
  // else the user's copy. Decided by the first call; later calls answer the same.
  CameraPathResult user_camera_dll_path();
  bool supports_system_virtual_camera();
  records::CameraExtensionDiagnostics camera_component_status();
  // These block on the registration programs: not for an I/O thread.
  std::expected<void, std::string> register_camera_component();
  std::expected<void, std::string> unregister_camera_component();
  std::expected<void, std::string> open_camera_privacy_settings();

 private:
  CameraPathResult machine_path_for(std::string_view digest, std::string_view file_name);
  std::optional<std::filesystem::path> expected_camera_library();
  bool directshow_filter_available(const std::filesystem::path& expected);
  bool media_source_available();

  std::shared_ptr<platform::CameraHost> host_;
  CarriedCameraComponents carried_;
  std::mutex user_dll_mutex_;
  std::optional<CameraPathResult> user_dll_path_;
};

}  // namespace tessarix::camera
