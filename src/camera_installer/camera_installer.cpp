// The camera installer's steps over an InstallerHost. File access is real (std::filesystem and
// the runtime's writers); SHA-256 is OpenSSL's here, where Windows' build would use BCrypt.
#include "camera_installer/camera_installer.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <memory>
#include <utility>

#include "runtime/fatal.h"
#include "runtime/files.h"
#include "runtime/random.h"

namespace tessarix::camera_installer {
namespace {

constexpr std::string_view kThreadingModelValue = "ThreadingModel";
constexpr std::string_view kThreadingModel = "Both";
constexpr std::string_view kInstalledPrefix = "TessarixMediaSource-";
constexpr std::string_view kInstalledSuffix = ".dll";

constexpr std::uint32_t kSourceIdProperty = 4;
constexpr std::uint32_t kFriendlyNameProperty = 5;
constexpr std::uint32_t kEnabledProperty = 6;
constexpr std::uint32_t kAccessProperty = 7;

// One read of the whole library: Windows reads a file in one call of at most 4 GiB - 1 bytes,
// and no media source comes near that.
constexpr std::uint64_t kLibraryTooLarge = std::uint64_t{4} << 30;

// The older DirectShow camera was registered per user and per machine, in either view, by
// earlier versions; every place is cleaned, the current user's first.
struct RegistryScope {
  RegistryRoot root;
  RegistryView view;
};
constexpr std::array kDirectShowScopes = {
    RegistryScope{RegistryRoot::current_user, RegistryView::bits32},
    RegistryScope{RegistryRoot::current_user, RegistryView::bits64},
    RegistryScope{RegistryRoot::local_machine, RegistryView::bits32},
    RegistryScope{RegistryRoot::local_machine, RegistryView::bits64},
};

// Texts cross the host as UTF-8 whatever the platform's narrow encoding is.
std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The device store's string form. The installer's property texts are its own ASCII constants, so
// each character is one UTF-16 unit.
std::vector<std::uint8_t> device_string(std::string_view ascii) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((ascii.size() + 1) * 2);
  for (const char c : ascii) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<std::uint8_t> device_int32(std::int32_t number) {
  const auto bits = static_cast<std::uint32_t>(number);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

CameraAccess access_of(InstallerVerb verb) {
  return verb == InstallerVerb::install ? CameraAccess::current_user : CameraAccess::all_users;
}

RegistryKey activation_key(RegistryRoot root) {
  return RegistryKey{root, RegistryView::bits64, std::string(kActivationKey)};
}

// Compared part by part, so that "C:\Tessarix2" does not count as inside "C:\Tessarix".
bool lies_inside(const std::filesystem::path& candidate, std::filesystem::path folder) {
  // "dir/" names the folder "dir".
  if (!folder.has_filename()) folder = folder.parent_path();
  auto candidate_part = candidate.begin();
  for (const auto& folder_part : folder) {
    if (candidate_part == candidate.end() || *candidate_part != folder_part) return false;
    ++candidate_part;
  }
  return candidate_part != candidate.end();
}

// The library to read, with links and ".." resolved; none when the path names no regular file or
// one outside the installer's own folder. An elevated installer that registered any library it
// was pointed at would let anyone who can start it load their code into every camera reader.
std::optional<std::filesystem::path> locate_media_source(const std::filesystem::path& library,
                                                         const std::filesystem::path& own_folder) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(library, error)) return std::nullopt;
  const std::filesystem::path resolved = std::filesystem::canonical(library, error);
  if (error) return std::nullopt;
  if (own_folder.empty()) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(own_folder, error);
  if (error) return std::nullopt;
  if (!lies_inside(resolved, folder)) return std::nullopt;
  return resolved;
}

std::expected<std::string, FailureCode> read_media_source(const std::filesystem::path& library) {
  std::ifstream in(library, std::ios::binary);
  if (!in) return std::unexpected(kFileNotFound);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return std::unexpected(kGeneralFailure);
  if (size == 0 || static_cast<std::uint64_t>(size) >= kLibraryTooLarge) {
    return std::unexpected(kInvalidParameter);
  }
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  if (in.gcount() != size) return std::unexpected(kGeneralFailure);
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A one-shot digest of bytes in memory fails only when OpenSSL itself is broken.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    runtime::stop_program("SHA-256 is not available");
  }
  return runtime::to_lower_hex(std::span<const std::uint8_t>(digest.data(), length));
}

// The installed copy, made when no file of its name exists. The name is the bytes' hash, so an
// existing file holds these bytes already (and the camera service may have it loaded). The bytes
// that were hashed are written rather than the library read again, so the copy always matches its
// name; they go to a file beside it first and are renamed, so that an interrupted copy never
// leaves a short file under the hashed name, which no later install would replace.
std::expected<std::filesystem::path, FailureCode> copy_library_once(
    const std::filesystem::path& program_files, std::string_view bytes) {
  const std::filesystem::path folder = installed_library_folder(program_files);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(from_io_error(error));
  const std::filesystem::path target = folder / installed_library_name(bytes);
  if (std::filesystem::exists(target, error)) return target;
  if (error) return std::unexpected(from_io_error(error));

  const auto uuid = runtime::new_uuid_v4();
  if (!uuid) return std::unexpected(kGeneralFailure);
  std::filesystem::path partial = target;
  partial += "." + uuid->hyphenated() + ".partial";
  // The camera service and every camera application load the installed copy.
  if (auto written =
          runtime::write_file_directly(partial, bytes, runtime::FileReach::everyone_reads);
      !written) {
    std::filesystem::remove(partial, error);
    return std::unexpected(from_io_error(written.error()));
  }
  std::filesystem::rename(partial, target, error);
  if (error) {
    const FailureCode code = from_io_error(error);
    std::filesystem::remove(partial, error);
    return std::unexpected(code);
  }
  return target;
}

std::expected<void, FailureCode> register_media_source(InstallerHost& host,
                                                       const std::filesystem::path& library) {
  const RegistryKey server = media_source_server_key();
  if (auto written = host.write_string(server, kDefaultValue, utf8_text(library)); !written) {
    return written;
  }
  return host.write_string(server, kThreadingModelValue, kThreadingModel);
}

// Registers the camera with the system; the object itself is only needed for that, so it is shut
// down and released at once while the camera stays.
std::expected<void, FailureCode> publish_virtual_camera(InstallerHost& host, CameraAccess access) {
  auto camera = host.create_virtual_camera(camera_spec(access));
  if (!camera) return std::unexpected(camera.error());
  for (const DeviceProperty& property : camera_device_properties(access)) {
    if (auto added = (*camera)->add_property(property); !added) return added;
  }
  if (auto started = (*camera)->start(); !started) return started;
  return (*camera)->shutdown();
}

// The camera object is released before the registry is touched: it is needed for the removal only.
std::expected<void, FailureCode> remove_virtual_camera(InstallerHost& host) {
  const auto camera = host.create_virtual_camera(camera_spec(CameraAccess::all_users));
  if (!camera) return std::unexpected(camera.error());
  return (*camera)->remove();
}

std::expected<void, FailureCode> remove_directshow_camera(InstallerHost& host) {
  const std::string category = fmt::format("CLSID\\{}\\Instance\\", kVideoInputCategoryId);
  const std::array<std::string, 3> trees = {
      fmt::format("CLSID\\{}", kDirectShowCameraClassId),
      category + std::string(kCameraFriendlyName),
      category + std::string(kDirectShowCameraClassId),
  };
  for (const RegistryScope& scope : kDirectShowScopes) {
    const RegistryKey classes{scope.root, scope.view, std::string(kClassesKey)};
    const auto present = host.has_key(classes);
    if (!present) return std::unexpected(present.error());
    if (!*present) continue;
    for (const std::string& tree : trees) {
      const auto deleted = host.delete_tree({scope.root, scope.view, classes.path + "\\" + tree});
      // Missing is what the removal wants anyway.
      if (!deleted && deleted.error() != kFileNotFound) return deleted;
    }
  }
  return {};
}

// The mark holds what the registration says now, read back rather than assumed, so that the
// desktop program sees the library Windows will actually load.
std::expected<void, FailureCode> write_activation_mark(InstallerHost& host, InstallerVerb verb) {
  const auto registered = host.read_string(media_source_server_key(), kDefaultValue);
  if (!registered) return std::unexpected(registered.error());
  const RegistryRoot root =
      verb == InstallerVerb::install ? RegistryRoot::current_user : RegistryRoot::local_machine;
  return host.write_string(activation_key(root), kActivationValue, *registered);
}

std::expected<void, FailureCode> install_steps(const std::filesystem::path& library,
                                               InstallerVerb verb, InstallerHost& host) {
  const auto bytes = read_media_source(library);
  if (!bytes) return std::unexpected(bytes.error());
  const auto program_files = host.program_files_folder();
  if (!program_files) return std::unexpected(program_files.error());
  const auto installed = copy_library_once(*program_files, *bytes);
  if (!installed) return std::unexpected(installed.error());
  if (auto registered = register_media_source(host, *installed); !registered) return registered;
  if (auto published = publish_virtual_camera(host, access_of(verb)); !published) return published;
  if (auto removed = remove_directshow_camera(host); !removed) return removed;
  return write_activation_mark(host, verb);
}

InstallerOutcome failed(int exit_code, std::string standard_error = {}) {
  return InstallerOutcome{
      .exit_code = exit_code, .standard_output = {}, .standard_error = std::move(standard_error)};
}

}  // namespace

std::optional<InstallerCommand> parse_installer_arguments(std::span<const std::string> arguments) {
  if (arguments.size() == 2 && arguments[1] == "uninstall-machine") {
    return InstallerCommand{InstallerVerb::uninstall_machine, {}};
  }
  if (arguments.size() != 3) return std::nullopt;
  if (arguments[1] == "install") return InstallerCommand{InstallerVerb::install, arguments[2]};
  if (arguments[1] == "install-machine") {
    return InstallerCommand{InstallerVerb::install_machine, arguments[2]};
  }
  return std::nullopt;
}

InstallerOutcome run_camera_installer(std::span<const std::string> arguments, InstallerHost& host,
                                      const std::filesystem::path& own_folder) {
  const auto command = parse_installer_arguments(arguments);
  if (!command) return failed(kExitWrongArguments, std::string(kUsageLine));
  if (command->verb == InstallerVerb::uninstall_machine) return uninstall_camera(host);
  return install_camera(*command, host, own_folder);
}

InstallerOutcome install_camera(const InstallerCommand& command, InstallerHost& host,
                                const std::filesystem::path& own_folder) {
  std::error_code error;
  std::filesystem::path library =
      std::filesystem::absolute(path_from_utf8(command.media_source), error);
  if (error) library = path_from_utf8(command.media_source);
  const auto located = locate_media_source(library, own_folder);
  if (!located) {
    return failed(kExitLibraryNotFound,
                  fmt::format("{}{}\n", kLibraryNotFound, utf8_text(library)));
  }
  if (auto installed = install_steps(*located, command.verb, host); !installed) {
    return failed(kExitFailure,
                  installation_failed_line(installed.error(), host.message_for(installed.error())));
  }
  return InstallerOutcome{.exit_code = kExitSuccess,
                          .standard_output = std::string(kInstalledLine),
                          .standard_error = {}};
}

InstallerOutcome uninstall_camera(InstallerHost& host) {
  if (!remove_virtual_camera(host)) return failed(kExitFailure);

  const RegistryKey classes{RegistryRoot::local_machine, RegistryView::bits64,
                            std::string(kClassesKey)};
  const auto present = host.has_key(classes);
  if (!present || !*present) return failed(kExitFailure);
  const auto deleted = host.delete_tree(
      {classes.root, classes.view, fmt::format("{}\\CLSID\\{}", kClassesKey, kMediaSourceClassId)});
  // A mark left behind only names a library that is no longer registered; the registration's
  // removal decides the outcome.
  (void)host.delete_value(activation_key(RegistryRoot::local_machine), kActivationValue);
  if (!deleted && deleted.error() != kFileNotFound) return failed(kExitFailure);
  return InstallerOutcome{};
}

std::string installed_library_name(std::string_view library_bytes) {
  return fmt::format("{}{}{}", kInstalledPrefix, sha256_hex(library_bytes), kInstalledSuffix);
}

std::filesystem::path installed_library_folder(const std::filesystem::path& program_files) {
  return program_files / "Tessarix" / "Camera";
}

RegistryKey media_source_server_key() {
  return RegistryKey{
      RegistryRoot::local_machine, RegistryView::bits64,
      fmt::format("{}\\CLSID\\{}\\InprocServer32", kClassesKey, kMediaSourceClassId)};
}

VirtualCameraSpec camera_spec(CameraAccess access) {
  return VirtualCameraSpec{.kind = CameraKind::software_camera_source,
                           .lifetime = CameraLifetime::system,
                           .access = access,
                           .friendly_name = std::string(kCameraFriendlyName),
                           .source_id = std::string(kMediaSourceClassId),
                           .categories = {}};
}

std::vector<DeviceProperty> camera_device_properties(CameraAccess access) {
  const std::string set_id(kCameraPropertySetId);
  const std::int32_t access_value = access == CameraAccess::all_users ? 1 : 0;
  return {
      {set_id, kSourceIdProperty, DevicePropertyType::string, device_string(kMediaSourceClassId)},
      {set_id, kFriendlyNameProperty, DevicePropertyType::string,
       device_string(kCameraFriendlyName)},
      {set_id, kEnabledProperty, DevicePropertyType::int32, device_int32(1)},
      {set_id, kAccessProperty, DevicePropertyType::int32, device_int32(access_value)},
  };
}

std::string installation_failed_line(FailureCode code, std::optional<std::string> message) {
  std::string text = std::move(message).value_or(std::string());
  // The system's messages end in "\r\n".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = kUnknownError;
  return fmt::format("{}{:08x}): {}\n", kInstallationFailed, code.value, text);
}

}  // namespace tessarix::camera_installer
