// The scripted model behind ScriptedInstallerHost.
#include "camera_installer/scripted_installer_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "runtime/recent_records.h"

namespace tessarix::camera_installer {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

std::string_view root_name(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::local_machine:
      return "HKLM";
    case RegistryRoot::current_user:
      return "HKCU";
  }
  return "?";
}

std::string_view view_name(RegistryView view) {
  switch (view) {
    case RegistryView::bits32:
      return "32";
    case RegistryView::bits64:
      return "64";
  }
  return "?";
}

std::string_view access_name(CameraAccess access) {
  switch (access) {
    case CameraAccess::current_user:
      return "current_user";
    case CameraAccess::all_users:
      return "all_users";
  }
  return "?";
}

std::string_view lifetime_name(CameraLifetime lifetime) {
  switch (lifetime) {
    case CameraLifetime::session:
      return "session";
    case CameraLifetime::system:
      return "system";
  }
  return "?";
}

std::string_view kind_name(CameraKind kind) {
  switch (kind) {
    case CameraKind::software_camera_source:
      return "software_camera_source";
  }
  return "?";
}

std::string_view type_name(DevicePropertyType type) {
  switch (type) {
    case DevicePropertyType::string:
      return "string";
    case DevicePropertyType::int32:
      return "int32";
  }
  return "?";
}

std::string key_line(std::string_view call, const RegistryKey& key) {
  return fmt::format("{} {}/{} {}", call, root_name(key.root), view_name(key.view), key.path);
}

std::string value_line(std::string_view call, const RegistryKey& key, std::string_view value_name) {
  return fmt::format("{} : {}", key_line(call, key),
                     value_name.empty() ? std::string_view("(default)") : value_name);
}

// Where a key lives in the model: its root and view, then its path in lower case.
std::string key_id(const RegistryKey& key) {
  return fmt::format("{}/{}\\{}", root_name(key.root), view_name(key.view), lower_ascii(key.path));
}

}  // namespace

struct ScriptedInstallerHost::Model {
  using Values = std::map<std::string, std::string>;  // by lower-case value name

  mutable std::mutex mutex;
  std::optional<std::filesystem::path> program_files;  // none: Windows is absent
  std::map<std::string, Values> keys;                  // by key_id
  std::vector<std::pair<std::string, FailureCode>> failures;
  std::map<std::uint32_t, std::string> messages;
  std::vector<VirtualCameraSpec> cameras;
  runtime::RecentRecords<std::string> calls;
  runtime::RecentRecords<DeviceProperty> properties;

  // Records the call and answers its scripted failure, if any. The caller holds the lock.
  std::optional<FailureCode> enter(std::string line) {
    std::optional<FailureCode> failure;
    if (!program_files) failure = kRequestNotSupported;
    for (const auto& [prefix, code] : failures) {
      if (line.starts_with(prefix)) failure = code;
    }
    calls.push_back(std::move(line));
    return failure;
  }

  // Makes the key and each missing parent, as creating a registry key does.
  Values& create_key(const RegistryKey& key) {
    std::size_t end = 0;
    while ((end = key.path.find('\\', end)) != std::string::npos) {
      keys.try_emplace(key_id({key.root, key.view, key.path.substr(0, end)}));
      ++end;
    }
    return keys[key_id(key)];
  }

  const Values* find_key(const RegistryKey& key) const {
    const auto found = keys.find(key_id(key));
    return found == keys.end() ? nullptr : &found->second;
  }
};

namespace {

class StandinCamera final : public VirtualCameraDevice {
 public:
  StandinCamera(std::shared_ptr<ScriptedInstallerHost::Model> model, VirtualCameraSpec spec)
      : model_(std::move(model)), spec_(std::move(spec)) {}
  ~StandinCamera() override {
    const std::lock_guard lock(model_->mutex);
    model_->calls.push_back("camera.release");
  }
  StandinCamera(const StandinCamera&) = delete;
  StandinCamera& operator=(const StandinCamera&) = delete;

  std::expected<void, FailureCode> add_property(const DeviceProperty& property) override {
    const std::lock_guard lock(model_->mutex);
    if (auto failure = model_->enter(fmt::format("camera.add_property {} {} {} {}", property.set_id,
                                                 property.id, type_name(property.type),
                                                 property.bytes.size()))) {
      return std::unexpected(*failure);
    }
    model_->properties.push_back(property);
    return {};
  }

  std::expected<void, FailureCode> start() override {
    const std::lock_guard lock(model_->mutex);
    if (auto failure = model_->enter("camera.start")) return std::unexpected(*failure);
    if (std::ranges::find(model_->cameras, spec_) == model_->cameras.end()) {
      model_->cameras.push_back(spec_);
    }
    return {};
  }

  std::expected<void, FailureCode> remove() override {
    const std::lock_guard lock(model_->mutex);
    if (auto failure = model_->enter("camera.remove")) return std::unexpected(*failure);
    std::erase(model_->cameras, spec_);
    return {};
  }

  std::expected<void, FailureCode> shutdown() override {
    const std::lock_guard lock(model_->mutex);
    if (auto failure = model_->enter("camera.shutdown")) return std::unexpected(*failure);
    return {};
  }

 private:
  std::shared_ptr<ScriptedInstallerHost::Model> model_;
  VirtualCameraSpec spec_;
};

}  // namespace

ScriptedInstallerHost::ScriptedInstallerHost(std::optional<std::filesystem::path> program_files)
    : model_(std::make_shared<Model>()) {
  model_->program_files = std::move(program_files);
  // Windows' own texts for the codes the installer can meet.
  model_->messages = {
      {kFileNotFound.value, "The system cannot find the file specified.\r\n"},
      {kAccessDenied.value, "Access is denied.\r\n"},
      {kGeneralFailure.value, "A device attached to the system is not functioning.\r\n"},
      {kRequestNotSupported.value, "The request is not supported.\r\n"},
      {kInvalidParameter.value, "The parameter is incorrect.\r\n"},
      {kDiskFull.value, "There is not enough space on the disk.\r\n"},
  };
}

std::expected<std::filesystem::path, FailureCode> ScriptedInstallerHost::program_files_folder() {
  const std::lock_guard lock(model_->mutex);
  if (auto failure = model_->enter("program_files_folder")) return std::unexpected(*failure);
  return *model_->program_files;
}

std::expected<std::string, FailureCode> ScriptedInstallerHost::read_string(
    const RegistryKey& key, std::string_view value_name) {
  const std::lock_guard lock(model_->mutex);
  if (auto failure = model_->enter(value_line("read_string", key, value_name))) {
    return std::unexpected(*failure);
  }
  const Model::Values* values = model_->find_key(key);
  if (values == nullptr) return std::unexpected(kFileNotFound);
  const auto found = values->find(lower_ascii(value_name));
  if (found == values->end()) return std::unexpected(kFileNotFound);
  return found->second;
}

std::expected<void, FailureCode> ScriptedInstallerHost::write_string(const RegistryKey& key,
                                                                     std::string_view value_name,
                                                                     std::string_view text) {
  const std::lock_guard lock(model_->mutex);
  if (auto failure = model_->enter(
          fmt::format("{} = {}", value_line("write_string", key, value_name), text))) {
    return std::unexpected(*failure);
  }
  model_->create_key(key)[lower_ascii(value_name)] = std::string(text);
  return {};
}

std::expected<void, FailureCode> ScriptedInstallerHost::delete_value(const RegistryKey& key,
                                                                     std::string_view value_name) {
  const std::lock_guard lock(model_->mutex);
  if (auto failure = model_->enter(value_line("delete_value", key, value_name))) {
    return std::unexpected(*failure);
  }
  const auto found = model_->keys.find(key_id(key));
  if (found == model_->keys.end() || found->second.erase(lower_ascii(value_name)) == 0) {
    return std::unexpected(kFileNotFound);
  }
  return {};
}

std::expected<bool, FailureCode> ScriptedInstallerHost::has_key(const RegistryKey& key) {
  const std::lock_guard lock(model_->mutex);
  if (auto failure = model_->enter(key_line("has_key", key))) return std::unexpected(*failure);
  return model_->find_key(key) != nullptr;
}

std::expected<void, FailureCode> ScriptedInstallerHost::delete_tree(const RegistryKey& key) {
  const std::lock_guard lock(model_->mutex);
  if (auto failure = model_->enter(key_line("delete_tree", key))) return std::unexpected(*failure);
  const std::string id = key_id(key);
  if (model_->keys.erase(id) == 0) return std::unexpected(kFileNotFound);
  const std::string below = id + "\\";
  std::erase_if(model_->keys, [&](const auto& entry) { return entry.first.starts_with(below); });
  return {};
}

std::expected<std::unique_ptr<VirtualCameraDevice>, FailureCode>
ScriptedInstallerHost::create_virtual_camera(const VirtualCameraSpec& spec) {
  const std::lock_guard lock(model_->mutex);
  std::string categories;
  for (const std::string& category : spec.categories) {
    categories += categories.empty() ? category : "," + category;
  }
  if (auto failure = model_->enter(fmt::format("create_virtual_camera {} {} {} \"{}\" {} [{}]",
                                               kind_name(spec.kind), lifetime_name(spec.lifetime),
                                               access_name(spec.access), spec.friendly_name,
                                               spec.source_id, categories))) {
    return std::unexpected(*failure);
  }
  return std::make_unique<StandinCamera>(model_, spec);
}

std::optional<std::string> ScriptedInstallerHost::message_for(FailureCode code) {
  const std::lock_guard lock(model_->mutex);
  model_->calls.push_back(fmt::format("message_for 0x{:08x}", code.value));
  const auto found = model_->messages.find(code.value);
  if (found == model_->messages.end()) return std::nullopt;
  return found->second;
}

void ScriptedInstallerHost::fail_calls(std::string call_prefix, FailureCode code) {
  const std::lock_guard lock(model_->mutex);
  model_->failures.emplace_back(std::move(call_prefix), code);
}

void ScriptedInstallerHost::clear_failures() {
  const std::lock_guard lock(model_->mutex);
  model_->failures.clear();
}

void ScriptedInstallerHost::set_message(FailureCode code, std::optional<std::string> text) {
  const std::lock_guard lock(model_->mutex);
  if (!text) {
    model_->messages.erase(code.value);
    return;
  }
  model_->messages[code.value] = std::move(*text);
}

void ScriptedInstallerHost::put_string(const RegistryKey& key, std::string_view value_name,
                                       std::string_view text) {
  const std::lock_guard lock(model_->mutex);
  model_->create_key(key)[lower_ascii(value_name)] = std::string(text);
}

void ScriptedInstallerHost::put_key(const RegistryKey& key) {
  const std::lock_guard lock(model_->mutex);
  model_->create_key(key);
}

std::optional<std::string> ScriptedInstallerHost::string_value(const RegistryKey& key,
                                                               std::string_view value_name) const {
  const std::lock_guard lock(model_->mutex);
  const Model::Values* values = model_->find_key(key);
  if (values == nullptr) return std::nullopt;
  const auto found = values->find(lower_ascii(value_name));
  if (found == values->end()) return std::nullopt;
  return found->second;
}

bool ScriptedInstallerHost::key_exists(const RegistryKey& key) const {
  const std::lock_guard lock(model_->mutex);
  return model_->find_key(key) != nullptr;
}

std::vector<VirtualCameraSpec> ScriptedInstallerHost::registered_cameras() const {
  const std::lock_guard lock(model_->mutex);
  return model_->cameras;
}

std::vector<std::string> ScriptedInstallerHost::take_calls() {
  const std::lock_guard lock(model_->mutex);
  return model_->calls.take();
}

std::vector<DeviceProperty> ScriptedInstallerHost::take_properties() {
  const std::lock_guard lock(model_->mutex);
  return model_->properties.take();
}

}  // namespace tessarix::camera_installer
