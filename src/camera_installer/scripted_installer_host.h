// The installer host's stand-in: an in-memory registry of both roots in both views, a real folder
// as Program Files, virtual cameras that do what they are asked, and the system's texts for the
// codes the installer meets. It records every call as one line (runtime::kRecentRecordsKept at
// most) and fails whichever calls a test scripts. The program runs on it where Windows is absent,
// as a computer that has none of these parts.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera_installer/installer_host.h"

namespace tessarix::camera_installer {

// How the calls are recorded, one line each:
//   program_files_folder
//   read_string HKLM/64 <key path> : <value name, "(default)" for the default value>
//   write_string HKCU/64 <key path> : <value name> = <text>
//   delete_value HKLM/64 <key path> : <value name>
//   has_key HKCU/32 <key path>
//   delete_tree HKLM/32 <key path>
//   create_virtual_camera <kind> <lifetime> <access> "<friendly name>" <source id> [<categories>]
//   camera.add_property <set id> <id> string|int32 <byte count>
//   camera.start, camera.remove, camera.shutdown, camera.release
//   message_for 0x<code>
class ScriptedInstallerHost final : public InstallerHost {
 public:
  // Without a folder: a computer without Windows' parts, where every call but message_for answers
  // kRequestNotSupported. With one: a Windows computer whose 64-bit Program Files is that real
  // folder, with an empty registry and a virtual camera that works.
  explicit ScriptedInstallerHost(std::optional<std::filesystem::path> program_files = std::nullopt);

  std::expected<std::filesystem::path, FailureCode> program_files_folder() override;
  std::expected<std::string, FailureCode> read_string(const RegistryKey& key,
                                                      std::string_view value_name) override;
  std::expected<void, FailureCode> write_string(const RegistryKey& key, std::string_view value_name,
                                                std::string_view text) override;
  std::expected<void, FailureCode> delete_value(const RegistryKey& key,
                                                std::string_view value_name) override;
  std::expected<bool, FailureCode> has_key(const RegistryKey& key) override;
  std::expected<void, FailureCode> delete_tree(const RegistryKey& key) override;
  std::expected<std::unique_ptr<VirtualCameraDevice>, FailureCode> create_virtual_camera(
      const VirtualCameraSpec& spec) override;
  std::optional<std::string> message_for(FailureCode code) override;

  // Every later call whose record line starts with `call_prefix` answers `code` and changes
  // nothing. message_for and camera.release cannot fail.
  void fail_calls(std::string call_prefix, FailureCode code);
  void clear_failures();
  // What message_for answers for the code; none makes it a code without a text. The texts end
  // in "\r\n", as Windows' own do.
  void set_message(FailureCode code, std::optional<std::string> text);

  // The registry as a test prepares and inspects it; key paths and value names are matched
  // without regard to case, as Windows does.
  void put_string(const RegistryKey& key, std::string_view value_name, std::string_view text);
  void put_key(const RegistryKey& key);
  std::optional<std::string> string_value(const RegistryKey& key,
                                          std::string_view value_name) const;
  bool key_exists(const RegistryKey& key) const;

  // The cameras started and not removed since, oldest first.
  std::vector<VirtualCameraSpec> registered_cameras() const;

  // The calls and the properties the cameras were given, oldest first; taking clears the record.
  std::vector<std::string> take_calls();
  std::vector<DeviceProperty> take_properties();

  struct Model;

 private:
  std::shared_ptr<Model> model_;
};

}  // namespace tessarix::camera_installer
