// Placing, registering and reading the state of the Windows webcam components. Every file that
// is loaded or run is first read back and checked against the digest of the carried bytes, and a
// copy is only ever written under its final name by a rename, so neither a half-written file nor
// one that someone changed is ever used.
#include "camera/camera_components.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/random.h"

namespace tessarix::camera {
namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::RegistryView;

constexpr std::string_view kFilterServerKey =
    "Software\\Classes\\CLSID\\{C3A62A10-9F41-4ED2-B45A-A2082D867439}\\InprocServer32";
constexpr std::string_view kMediaSourceServerKey =
    "Software\\Classes\\CLSID\\{828F6DAC-826C-4B0C-9077-A62870125687}\\InprocServer32";
constexpr std::string_view kCameraSettingsKey = "Software\\Tessarix\\Camera";
constexpr std::string_view kReadySourceValue = "ReadySource";
constexpr std::string_view kPrivacySettingsPage = "ms-settings:privacy-webcam";

// The temporary name of a placement carries only the process id (so that processes placing the
// same file at once never share one), which leaves threads of one process to take turns.
std::mutex placement_mutex;

constexpr std::string_view kThirdPartyNotices = R"(Tessarix Windows Components
===========================

The Windows components that Tessarix places on this computer include or use the
third-party software listed below.

LibreHardwareMonitor 0.9.6
--------------------------
The LibreHardwareMonitor library is used under the Mozilla Public License 2.0
(https://mozilla.org/MPL/2.0/). Its source code is available from the
LibreHardwareMonitor project. Its optional low-level driver is not distributed
with Tessarix.

Windows camera sample and Windows Implementation Library
---------------------------------------------------------
Tessarix Camera is built from Microsoft's Windows virtual camera sample and uses
the Windows Implementation Library (WIL). Both are used under the MIT License:

  MIT License

  Copyright (c) Microsoft Corporation.

  Permission is hereby granted, free of charge, to any person obtaining a copy
  of this software and associated documentation files (the "Software"), to deal
  in the Software without restriction, including without limitation the rights
  to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
  copies of the Software, and to permit persons to whom the Software is
  furnished to do so, subject to the following conditions:

  The above copyright notice and this permission notice shall be included in all
  copies or substantial portions of the Software.

  THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
  IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
  FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
  AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
  LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
  OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
  SOFTWARE.

ViGEmBus 1.22.0
---------------
The ViGEmBus virtual game-controller driver is not part of these files. Its
signed installer is downloaded from the ViGEmBus project's releases during the
controller set-up and comes under that project's own licence.
)";

std::string digest_of(std::string_view bytes) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 over a memory buffer fails only when OpenSSL cannot allocate its context; the empty
  // text that follows then matches no folder name.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    length = 0;
  }
  return runtime::to_lower_hex(std::span(digest.data(), length));
}

std::string_view text_of(std::span<const std::uint8_t> payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// The file is a regular file whose bytes have this digest.
bool holds_digest(const fs::path& file, std::size_t size, std::string_view digest) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  const std::uintmax_t found_size = fs::file_size(file, error);
  if (error || found_size != size) return false;
  const auto bytes = runtime::read_whole_file(file, size);
  return bytes && digest_of(*bytes) == digest;
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;  // a stray temporary file is harmless; the first error is the answer
  fs::remove(file, ignored);
}

// Puts the payload at `target` (ending in its digest folder and file name) unless it holds the
// payload already; the notices go beside a user's copy.
CameraPathResult place_payload(const fs::path& target, std::span<const std::uint8_t> payload,
                               std::string_view digest, bool with_notices,
                               std::uint32_t process_id) {
  const std::lock_guard lock(placement_mutex);
  if (holds_digest(target, payload.size(), digest)) return target;
  const fs::path folder = target.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  if (with_notices) {
    const auto written =
        runtime::write_file_directly(folder / kThirdPartyNoticesFileName, kThirdPartyNotices,
                                     runtime::FileReach::everyone_reads);
    if (!written) return std::unexpected(runtime::io_error_text(written.error()));
  }
  const fs::path temporary = folder / fmt::format("camera-{}.tmp", process_id);
  // Camera applications, under whatever account, load the components from here.
  if (const auto written = runtime::write_file_directly(temporary, text_of(payload),
                                                        runtime::FileReach::everyone_reads);
      !written) {
    remove_quietly(temporary);
    return std::unexpected(runtime::io_error_text(written.error()));
  }
  fs::rename(temporary, target, error);
  if (error) {
    remove_quietly(temporary);
    return std::unexpected(error.message());
  }
  // Read back: another writer under a different name could only have put the same bytes here,
  // so a mismatch means the disk or someone else changed the file, and it is not used.
  if (!holds_digest(target, payload.size(), digest)) {
    return std::unexpected(std::string(kCameraCopyMismatch));
  }
  return target;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t k = 0; k < left.size(); ++k) {
    if (ascii_lower(left[k]) != ascii_lower(right[k])) return false;
  }
  return true;
}

bool file_exists(std::string_view path) {
  std::error_code error;
  return fs::exists(fs::path(path), error);
}

// One camera library and the system folder whose regsvr32 registers it (SysWOW64's is the
// 32-bit one on 64-bit Windows; Sysnative reaches the 64-bit System32 from a 32-bit program).
struct RegistrationEntry {
  std::span<const std::uint8_t> library;
  std::string_view system_folder;
};

// The libraries of this Windows, or none when this build does not carry one of them.
std::optional<std::vector<RegistrationEntry>> registration_entries(
    const CarriedCameraComponents& carried, bool wow64) {
  if (!carried.camera_library_32) return std::nullopt;
  if (!wow64) return std::vector<RegistrationEntry>{{*carried.camera_library_32, "System32"}};
  if (!carried.camera_library_64) return std::nullopt;
  return std::vector<RegistrationEntry>{{*carried.camera_library_32, "SysWOW64"},
                                        {*carried.camera_library_64, "Sysnative"}};
}

std::unexpected<std::string> not_carried() {
  return std::unexpected(std::string(kCameraComponentsNotCarried));
}

}  // namespace

CarriedCameraComponents carried_camera_components() {
  return {};
}

std::string camera_payload_digest(std::span<const std::uint8_t> payload) {
  return digest_of(text_of(payload));
}

std::string_view third_party_notices_text() {
  return kThirdPartyNotices;
}

std::optional<std::uint32_t> parse_windows_build_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t build = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), build);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return build;
}

CameraComponents::CameraComponents(std::shared_ptr<platform::CameraHost> host,
                                   CarriedCameraComponents carried)
    : host_(std::move(host)), carried_(carried) {}

CameraPathResult CameraComponents::machine_path_for(std::string_view digest,
                                                    std::string_view file_name) {
  auto folder = host_->program_files_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  return *folder / "Tessarix" / "Camera" / digest / file_name;
}

CameraPathResult CameraComponents::machine_camera_payload_path(
    std::span<const std::uint8_t> payload, std::string_view file_name) {
  return machine_path_for(camera_payload_digest(payload), file_name);
}

CameraPathResult CameraComponents::install_machine_camera_payload(
    std::span<const std::uint8_t> payload, std::string_view file_name) {
  const std::string digest = camera_payload_digest(payload);
  auto target = machine_path_for(digest, file_name);
  if (!target) return target;
  if (!target->has_parent_path()) {
    return std::unexpected(std::string(kCameraInstallDirectoryUnavailable));
  }
  return place_payload(*target, payload, digest, /*with_notices=*/false, host_->process_id());
}

CameraPathResult CameraComponents::install_user_camera_payload(
    std::span<const std::uint8_t> payload, std::string_view file_name) {
  const auto data = host_->environment_variable("LOCALAPPDATA");
  if (!data) return std::unexpected(std::string(kApplicationDataUnavailable));
  const std::string digest = camera_payload_digest(payload);
  const fs::path target = fs::path(*data) / "Tessarix" / "Camera" / digest / file_name;
  return place_payload(target, payload, digest, /*with_notices=*/true, host_->process_id());
}

CameraPathResult CameraComponents::user_camera_dll_path() {
  const std::lock_guard lock(user_dll_mutex_);
  if (user_dll_path_) return *user_dll_path_;
  user_dll_path_ = [&]() -> CameraPathResult {
    if (!carried_.camera_library_32) return not_carried();
    const auto library = *carried_.camera_library_32;
    const std::string digest = camera_payload_digest(library);
    auto machine = machine_path_for(digest, kCameraLibraryFileName);
    if (!machine) return machine;
    if (holds_digest(*machine, library.size(), digest)) return machine;
    return install_user_camera_payload(library, kCameraLibraryFileName);
  }();
  return *user_dll_path_;
}

bool CameraComponents::supports_system_virtual_camera() {
  const auto text = host_->windows_build_number();
  if (!text) return false;
  const auto build = parse_windows_build_number(*text);
  return build && *build >= kFirstSystemVirtualCameraBuild;
}

std::optional<fs::path> CameraComponents::expected_camera_library() {
  if (!carried_.camera_library_32) return std::nullopt;
  const auto library = *carried_.camera_library_32;
  const std::string digest = camera_payload_digest(library);
  const auto machine = machine_path_for(digest, kCameraLibraryFileName);
  if (machine && holds_digest(*machine, library.size(), digest)) {
    return *machine;
  }
  auto user = user_camera_dll_path();
  if (!user) return std::nullopt;
  return std::move(*user);
}

bool CameraComponents::directshow_filter_available(const fs::path& expected) {
  // A per-user registration wins over the machine's, as COM itself resolves it.
  auto registered = host_->read_registry_text(RegistryRoot::current_user, kFilterServerKey,
                                              std::nullopt, RegistryView::bits32);
  if (!registered) {
    registered = host_->read_registry_text(RegistryRoot::local_machine, kFilterServerKey,
                                           std::nullopt, RegistryView::bits32);
  }
  if (!registered || !file_exists(*registered)) return false;
  return equal_ignoring_ascii_case(*registered, expected.string());
}

bool CameraComponents::media_source_available() {
  const auto registered = host_->read_registry_text(
      RegistryRoot::local_machine, kMediaSourceServerKey, std::nullopt, RegistryView::bits64);
  if (!registered || !file_exists(*registered)) return false;
  // The installer marks the source it finished setting up; the machine's mark first.
  for (const RegistryRoot root : {RegistryRoot::local_machine, RegistryRoot::current_user}) {
    const auto ready = host_->read_registry_text(root, kCameraSettingsKey, kReadySourceValue,
                                                 RegistryView::bits64);
    if (ready && equal_ignoring_ascii_case(*ready, *registered)) return true;
  }
  return false;
}

records::CameraExtensionDiagnostics CameraComponents::camera_component_status() {
  const auto expected = expected_camera_library();
  const bool bundled = expected.has_value();
  const bool system_camera = supports_system_virtual_camera();
  // From Windows 11 on, applications see the media source; the older filter no longer decides.
  const bool available =
      system_camera ? media_source_available() : bundled && directshow_filter_available(*expected);

  std::string_view state = records::kCameraStatusNotBundled;
  std::string_view message = records::kCameraNotBundledMessage;
  if (available) {
    state = records::kCameraStatusReady;
    message = system_camera ? records::kCameraReadyWindowsMessage : records::kCameraReadyMessage;
  } else if (bundled) {
    state = records::kCameraStatusReadyToActivate;
    message = records::kCameraReadyToActivateMessage;
  }
  return records::CameraExtensionDiagnostics{.macos_major_version = std::nullopt,
                                             .supported = true,
                                             .bundled = bundled,
                                             .available = available,
                                             .status = std::string(state),
                                             .message = std::string(message)};
}

std::expected<void, std::string> CameraComponents::register_camera_component() {
  const auto system_root = host_->environment_variable("SystemRoot");
  const bool wow64 = host_->environment_variable("PROCESSOR_ARCHITEW6432").has_value();
  const auto entries = registration_entries(carried_, wow64);
  if (!entries) return not_carried();
  if (!system_root) return std::unexpected(std::string(kWindowsDirectoryUnavailable));
  const bool system_camera = supports_system_virtual_camera();
  if (system_camera && (!carried_.media_source_64 || !carried_.installer_64)) return not_carried();

  for (const RegistrationEntry& entry : *entries) {
    const auto library = install_machine_camera_payload(entry.library, kCameraLibraryFileName);
    if (!library) return std::unexpected(library.error());
    const std::array<std::string, 2> arguments{"/s", library->string()};
    const auto exit_code = host_->run_and_wait(
        fs::path(*system_root) / entry.system_folder / "regsvr32.exe", arguments);
    if (!exit_code) return std::unexpected(exit_code.error());
    if (*exit_code != 0) return std::unexpected(std::string(kCameraRegisterFailed));
  }
  if (!system_camera) return {};

  const auto media_source =
      install_machine_camera_payload(*carried_.media_source_64, kMediaSourceFileName);
  if (!media_source) return std::unexpected(media_source.error());
  const auto installer =
      install_machine_camera_payload(*carried_.installer_64, kCameraInstallerFileName);
  if (!installer) return std::unexpected(installer.error());
  const std::array<std::string, 2> arguments{"install-machine", media_source->string()};
  const auto exit_code = host_->run_and_wait(*installer, arguments);
  if (!exit_code) return std::unexpected(exit_code.error());
  if (*exit_code != 0) return std::unexpected(std::string(kCameraSetupFailed));
  return {};
}

std::expected<void, std::string> CameraComponents::unregister_camera_component() {
  const auto system_root = host_->environment_variable("SystemRoot");
  const bool wow64 = host_->environment_variable("PROCESSOR_ARCHITEW6432").has_value();
  const auto entries = registration_entries(carried_, wow64);
  if (!entries) return not_carried();
  if (!system_root) return std::unexpected(std::string(kWindowsDirectoryUnavailable));

  for (const RegistrationEntry& entry : *entries) {
    auto library = machine_camera_payload_path(entry.library, kCameraLibraryFileName);
    if (!library) return std::unexpected(library.error());
    // Nothing was ever placed there, so nothing of it can be registered.
    if (!file_exists(library->string())) continue;
    // regsvr32 runs the library's own code: a copy someone changed is put right first.
    library = install_machine_camera_payload(entry.library, kCameraLibraryFileName);
    if (!library) return std::unexpected(library.error());
    const std::array<std::string, 3> arguments{"/s", "/u", library->string()};
    const auto exit_code = host_->run_and_wait(
        fs::path(*system_root) / entry.system_folder / "regsvr32.exe", arguments);
    if (!exit_code) return std::unexpected(exit_code.error());
    if (*exit_code != 0) return std::unexpected(std::string(kCameraUnregisterFailed));
  }
  if (!supports_system_virtual_camera()) return {};
  const auto registered = host_->read_registry_text(
      RegistryRoot::local_machine, kMediaSourceServerKey, std::nullopt, RegistryView::bits64);
  if (!registered) return {};

  if (!carried_.installer_64) return not_carried();
  const auto installer =
      install_machine_camera_payload(*carried_.installer_64, kCameraInstallerFileName);
  if (!installer) return std::unexpected(installer.error());
  const std::array<std::string, 1> arguments{"uninstall-machine"};
  const auto exit_code = host_->run_and_wait(*installer, arguments);
  if (!exit_code) return std::unexpected(exit_code.error());
  if (*exit_code != 0) return std::unexpected(std::string(kVirtualCameraRemoveFailed));
  return {};
}

std::expected<void, std::string> CameraComponents::open_camera_privacy_settings() {
  const std::array<std::string, 1> arguments{std::string(kPrivacySettingsPage)};
  const auto started = host_->start_program("explorer.exe", arguments);
  if (!started) {
    return std::unexpected(fmt::format("could not open camera settings: {}", started.error()));
  }
  return {};
}

}  // namespace tessarix::camera
