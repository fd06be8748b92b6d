// What the camera installer asks of Windows, in its own words: the 64-bit Program Files folder,
// registry string values and key trees per root and view, the Media Foundation virtual camera and
// the system's text for a failure code. Which steps run, in which order and what each failure
// means is decided above this layer (camera_installer.h); a host only translates.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessarix::camera_installer {

// A failure as Windows reports it: an HRESULT, 0x8007xxxx for the Win32 errors of the registry and
// the file system.
struct FailureCode {
  std::uint32_t value = 0;
  friend bool operator==(const FailureCode&, const FailureCode&) = default;
};

// HRESULT_FROM_WIN32: an error that is an HRESULT already (or none) passes unchanged.
constexpr FailureCode from_windows_error(std::uint32_t error) {
  if (static_cast<std::int32_t>(error) <= 0) return FailureCode{error};
  return FailureCode{(error & 0xFFFFu) | 0x80070000u};
}

inline constexpr FailureCode kFileNotFound = from_windows_error(2);
inline constexpr FailureCode kAccessDenied = from_windows_error(5);
inline constexpr FailureCode kGeneralFailure = from_windows_error(31);
inline constexpr FailureCode kRequestNotSupported = from_windows_error(50);
inline constexpr FailureCode kInvalidParameter = from_windows_error(87);
inline constexpr FailureCode kDiskFull = from_windows_error(112);

// A file-system error as a failure code. Windows' own library reports Win32 errors and POSIX
// reports errno values, so the code is found through the portable condition rather than the raw
// number: a missing file or folder is ERROR_FILE_NOT_FOUND, a refusal ERROR_ACCESS_DENIED, a full
// disk ERROR_DISK_FULL, and every other error ERROR_GEN_FAILURE, since the installer only reports
// them and never branches on the kind.
FailureCode from_io_error(const std::error_code& error);

enum class RegistryRoot { local_machine, current_user };
// The 32-bit and 64-bit registry views that Windows keeps apart for 64-bit programs.
enum class RegistryView { bits32, bits64 };

struct RegistryKey {
  RegistryRoot root = RegistryRoot::local_machine;
  RegistryView view = RegistryView::bits64;
  std::string path;  // below the root, parts separated by '\'
  friend bool operator==(const RegistryKey&, const RegistryKey&) = default;
};

// The name of a key's default value.
inline constexpr std::string_view kDefaultValue = "";

enum class CameraKind { software_camera_source };
enum class CameraLifetime { session, system };
enum class CameraAccess { current_user, all_users };

// One virtual camera as Media Foundation is asked to make it.
struct VirtualCameraSpec {
  CameraKind kind = CameraKind::software_camera_source;
  CameraLifetime lifetime = CameraLifetime::system;
  CameraAccess access = CameraAccess::all_users;
  std::string friendly_name;
  std::string source_id;  // the media source's class id, in braces
  std::vector<std::string> categories;
  friend bool operator==(const VirtualCameraSpec&, const VirtualCameraSpec&) = default;
};

enum class DevicePropertyType { string, int32 };

// A device property in the form the device store takes it: strings as UTF-16LE with their
// terminating zero, integers as four little-endian bytes.
struct DeviceProperty {
  std::string set_id;  // the property set's GUID, in braces
  std::uint32_t id = 0;
  DevicePropertyType type = DevicePropertyType::string;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const DeviceProperty&, const DeviceProperty&) = default;
};

// A virtual camera object made by create_virtual_camera; releasing it is destroying it.
class VirtualCameraDevice {
 public:
  virtual ~VirtualCameraDevice() = default;
  virtual std::expected<void, FailureCode> add_property(const DeviceProperty& property) = 0;
  // Registers the camera with the system and brings it up.
  virtual std::expected<void, FailureCode> start() = 0;
  // Takes the camera of this spec off the system.
  virtual std::expected<void, FailureCode> remove() = 0;
  // Ends this object's use of the camera; a started camera of system lifetime stays registered.
  virtual std::expected<void, FailureCode> shutdown() = 0;
};

class InstallerHost {
 public:
  virtual ~InstallerHost() = default;

  // The Program Files folder of 64-bit programs.
  virtual std::expected<std::filesystem::path, FailureCode> program_files_folder() = 0;

  // Registry string values; kDefaultValue names the key's default value. A missing key or value
  // answers kFileNotFound.
  virtual std::expected<std::string, FailureCode> read_string(const RegistryKey& key,
                                                              std::string_view value_name) = 0;
  // Creates the key, with any missing parents, when it does not exist yet.
  virtual std::expected<void, FailureCode> write_string(const RegistryKey& key,
                                                        std::string_view value_name,
                                                        std::string_view text) = 0;
  virtual std::expected<void, FailureCode> delete_value(const RegistryKey& key,
                                                        std::string_view value_name) = 0;
  // Whether the key can be opened: false when it does not exist, a failure for any other reason.
  virtual std::expected<bool, FailureCode> has_key(const RegistryKey& key) = 0;
  // Deletes the key with everything below it; a missing key answers kFileNotFound.
  virtual std::expected<void, FailureCode> delete_tree(const RegistryKey& key) = 0;

  virtual std::expected<std::unique_ptr<VirtualCameraDevice>, FailureCode> create_virtual_camera(
      const VirtualCameraSpec& spec) = 0;

  // The system's text for the code, none when it has none. Trailing line breaks may be left in:
  // the installer trims them.
  virtual std::optional<std::string> message_for(FailureCode code) = 0;
};

}  // namespace tessarix::camera_installer
