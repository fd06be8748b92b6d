// The camera installer's steps, the same on every computer: reading its command line, checking the
// media source library, hashing it into its installed name and copying it once, the COM
// registration, the virtual camera, removing the older DirectShow camera and the activation mark,
// and the uninstall. Everything Windows does for it goes through an InstallerHost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera_installer/installer_host.h"

namespace tessarix::camera_installer {

inline constexpr std::string_view kMediaSourceClassId = "{828F6DAC-826C-4B0C-9077-A62870125687}";
inline constexpr std::string_view kDirectShowCameraClassId =
    "{C3A62A10-9F41-4ED2-B45A-A2082D867439}";
inline constexpr std::string_view kVideoInputCategoryId = "{860BB310-5D01-11D0-BD3B-00A0C911CE86}";
inline constexpr std::string_view kCameraFriendlyName = "Tessarix Camera";
inline constexpr std::string_view kCameraPropertySetId = "{6AC1FBF7-45F7-4E06-BDA7-F817EBFA04D1}";

inline constexpr std::string_view kClassesKey = "Software\\Classes";
inline constexpr std::string_view kActivationKey = "Software\\Tessarix\\Camera";
inline constexpr std::string_view kActivationValue = "ReadySource";

inline constexpr std::string_view kUsageLine =
    "Usage: TessarixCameraInstaller.exe install|install-machine <media-source-dll>\n";
inline constexpr std::string_view kLibraryNotFound = "Tessarix media source DLL was not found: ";
inline constexpr std::string_view kInstalledLine =
    "Tessarix Camera installed and registered with Windows Camera.\n";
inline constexpr std::string_view kInstallationFailed = "Tessarix Camera installation failed (0x";
inline constexpr std::string_view kUnknownError = "Unknown error";

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitWrongArguments = 2;
inline constexpr int kExitLibraryNotFound = 3;

enum class InstallerVerb { install, install_machine, uninstall_machine };

struct InstallerCommand {
  InstallerVerb verb = InstallerVerb::install;
  std::string media_source;  // as given; empty for the uninstall
  friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

// The whole command line, the program's name first; none for anything but the three exact forms.
std::optional<InstallerCommand> parse_installer_arguments(std::span<const std::string> arguments);

// What one run answers; the program writes the two texts to its streams and exits with the code.
struct InstallerOutcome {
  int exit_code = kExitSuccess;
  std::string standard_output;
  std::string standard_error;
  friend bool operator==(const InstallerOutcome&, const InstallerOutcome&) = default;
};

// One run over `host`. The installer runs elevated, so it registers only a library that lies
// inside `own_folder`, the folder of the installer's own program (links and ".." resolved); an
// empty `own_folder` holds nothing.
InstallerOutcome run_camera_installer(std::span<const std::string> arguments, InstallerHost& host,
                                      const std::filesystem::path& own_folder);

InstallerOutcome install_camera(const InstallerCommand& command, InstallerHost& host,
                                const std::filesystem::path& own_folder);
InstallerOutcome uninstall_camera(InstallerHost& host);

// "TessarixMediaSource-" + the lower-case hex SHA-256 of the library's bytes + ".dll".
std::string installed_library_name(std::string_view library_bytes);

// <program files>\Tessarix\Camera, where the installed copies live.
std::filesystem::path installed_library_folder(const std::filesystem::path& program_files);

// The key whose default value names the media source's library.
RegistryKey media_source_server_key();

VirtualCameraSpec camera_spec(CameraAccess access);

// Properties 4 (the source's class id), 5 (the friendly name), 6 (1) and 7 (the access: 1 for all
// users, 0 for the current user), in the order they are added.
std::vector<DeviceProperty> camera_device_properties(CameraAccess access);

// The failure line, with the system's message (its trailing line breaks dropped) or kUnknownError.
std::string installation_failed_line(FailureCode code, std::optional<std::string> message);

}  // namespace tessarix::camera_installer
