// The scripted models behind ScriptedWindowsDeviceTree and ScriptedElevatedLauncher.
#include "platform/standin/scripted_windows_device_tree.h"

#include <algorithm>
#include <utility>

namespace tessarix::platform {
namespace {

// Identifiers here are ASCII; the records read as plain text.
std::string narrow(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string value_text(const RegistryValue& value) {
  std::u16string chars;
  for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
    chars.push_back(static_cast<char16_t>(value.bytes[i] | (value.bytes[i + 1] << 8)));
  }
  return chars;
}

// The entries of a multi-string value.
std::vector<std::u16string> entries_of(const RegistryValue& value) {
  std::vector<std::u16string> entries;
  const std::u16string chars = value_text(value);
  std::size_t position = 0;
  while (position < chars.size()) {
    std::size_t end = chars.find(u'\0', position);
    if (end == std::u16string::npos) end = chars.size();
    if (end == position) break;
    entries.push_back(chars.substr(position, end - position));
    position = end + 1;
  }
  return entries;
}

constexpr std::uint32_t kNoDriverSelected = 0xE0000203;

}  // namespace

std::expected<TreeListing, std::uint32_t> ScriptedWindowsDeviceTree::present_devices() {
  const std::lock_guard lock(mutex_);
  if (listing_error_ != 0) return std::unexpected(listing_error_);
  TreeListing listing;
  for (std::size_t i = 0; i < devices_.size(); ++i) listing.devices.push_back(i);
  listing.end_code = end_code_;
  return listing;
}

std::optional<std::u16string> ScriptedWindowsDeviceTree::hardware_ids(TreeDevice device) {
  const std::lock_guard lock(mutex_);
  return devices_.at(device).hardware_ids;
}

std::optional<std::u16string> ScriptedWindowsDeviceTree::compatible_ids(TreeDevice device) {
  const std::lock_guard lock(mutex_);
  return devices_.at(device).compatible_ids;
}

std::u16string ScriptedWindowsDeviceTree::service(TreeDevice device) {
  const std::lock_guard lock(mutex_);
  return devices_.at(device).service;
}

std::optional<TreeNodeStatus> ScriptedWindowsDeviceTree::node_status(TreeDevice device) {
  const std::lock_guard lock(mutex_);
  return devices_.at(device).status;
}

std::optional<std::u16string> ScriptedWindowsDeviceTree::class_guid(TreeDevice device) {
  const std::lock_guard lock(mutex_);
  return devices_.at(device).class_guid;
}

std::uint32_t ScriptedWindowsDeviceTree::set_class_guid(TreeDevice device,
                                                        const std::optional<std::u16string>& guid) {
  const std::lock_guard lock(mutex_);
  auto& model = devices_.at(device);
  calls_.push_back("class " + std::to_string(device) + " " + (guid ? narrow(*guid) : "none"));
  if (model.set_class_error != 0) return model.set_class_error;
  model.class_guid = guid;
  return 0;
}

std::optional<std::u16string> ScriptedWindowsDeviceTree::windows_folder() {
  const std::lock_guard lock(mutex_);
  return windows_folder_;
}

std::expected<std::vector<InboxDriver>, std::uint32_t> ScriptedWindowsDeviceTree::inbox_drivers(
    TreeDevice device, std::u16string_view inf_path) {
  const std::lock_guard lock(mutex_);
  const auto& model = devices_.at(device);
  calls_.push_back("drivers " + std::to_string(device) + " " + narrow(inf_path));
  if (model.drivers_error != 0) return std::unexpected(model.drivers_error);
  return model.drivers;
}

std::uint32_t ScriptedWindowsDeviceTree::select_driver(TreeDevice device, std::size_t index) {
  const std::lock_guard lock(mutex_);
  calls_.push_back("select " + std::to_string(device) + " " + std::to_string(index));
  if (selected_.size() <= device) selected_.resize(device + 1);
  selected_[device] = index;
  return 0;
}

std::uint32_t ScriptedWindowsDeviceTree::install_selected_driver(TreeDevice device) {
  const std::lock_guard lock(mutex_);
  auto& model = devices_.at(device);
  calls_.push_back("install " + std::to_string(device));
  if (selected_.size() <= device || !selected_[device]) return kNoDriverSelected;
  if (model.install_error != 0) return model.install_error;
  model.service = model.service_after_install;
  model.status = model.status_after_install;
  if (model.activates_interfaces && model.interface_guids) {
    for (auto& entry : entries_of(*model.interface_guids)) {
      model.active_interfaces.push_back(std::move(entry));
    }
  }
  return 0;
}

void ScriptedWindowsDeviceTree::release_drivers(TreeDevice device) {
  const std::lock_guard lock(mutex_);
  calls_.push_back("release " + std::to_string(device));
  if (device < selected_.size()) selected_[device].reset();
}

std::expected<std::optional<RegistryValue>, std::uint32_t>
ScriptedWindowsDeviceTree::interface_guids(TreeDevice device, bool) {
  const std::lock_guard lock(mutex_);
  const auto& model = devices_.at(device);
  if (model.key_error != 0) return std::unexpected(model.key_error);
  return model.interface_guids;
}

std::uint32_t ScriptedWindowsDeviceTree::write_interface_guids(
    TreeDevice device, const std::optional<RegistryValue>& value) {
  const std::lock_guard lock(mutex_);
  auto& model = devices_.at(device);
  calls_.push_back("value " + std::to_string(device) + (value ? " written" : " deleted"));
  if (model.write_value_error != 0) return model.write_value_error;
  model.interface_guids = value;
  return 0;
}

bool ScriptedWindowsDeviceTree::interface_active(TreeDevice device,
                                                 std::u16string_view interface_guid) {
  const std::lock_guard lock(mutex_);
  const auto& active = devices_.at(device).active_interfaces;
  return std::ranges::find(active, interface_guid) != active.end();
}

void ScriptedWindowsDeviceTree::add_device(ScriptedTreeDevice device) {
  const std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
}

void ScriptedWindowsDeviceTree::set_listing_error(std::uint32_t code) {
  const std::lock_guard lock(mutex_);
  listing_error_ = code;
}

void ScriptedWindowsDeviceTree::set_end_code(std::uint32_t code) {
  const std::lock_guard lock(mutex_);
  end_code_ = code;
}

void ScriptedWindowsDeviceTree::set_windows_folder(std::optional<std::u16string> folder) {
  const std::lock_guard lock(mutex_);
  windows_folder_ = std::move(folder);
}

ScriptedTreeDevice ScriptedWindowsDeviceTree::device(TreeDevice device) const {
  const std::lock_guard lock(mutex_);
  if (device >= devices_.size()) return {};
  return devices_[device];
}

std::vector<std::string> ScriptedWindowsDeviceTree::take_calls() {
  const std::lock_guard lock(mutex_);
  return calls_.take();
}

std::u16string ScriptedElevatedLauncher::own_executable_path() {
  const std::lock_guard lock(mutex_);
  return run_.own_path;
}

std::expected<ElevatedProcess, std::uint32_t> ScriptedElevatedLauncher::start_elevated(
    std::u16string_view, std::string_view parameters) {
  const std::lock_guard lock(mutex_);
  calls_.push_back("start " + std::string(parameters));
  if (run_.start_error != 0) return std::unexpected(run_.start_error);
  return ElevatedProcess{1};
}

std::expected<bool, std::uint32_t> ScriptedElevatedLauncher::wait(
    ElevatedProcess, std::chrono::milliseconds at_most) {
  const std::lock_guard lock(mutex_);
  calls_.push_back("wait " + std::to_string(at_most.count()));
  if (run_.wait_error != 0) return std::unexpected(run_.wait_error);
  return run_.ends_in_time;
}

std::optional<std::uint32_t> ScriptedElevatedLauncher::exit_code(ElevatedProcess) {
  const std::lock_guard lock(mutex_);
  return run_.exit_code;
}

void ScriptedElevatedLauncher::close(ElevatedProcess) {
  const std::lock_guard lock(mutex_);
  calls_.push_back("close");
}

void ScriptedElevatedLauncher::set_run(ScriptedElevatedRun run) {
  const std::lock_guard lock(mutex_);
  run_ = std::move(run);
}

std::vector<std::string> ScriptedElevatedLauncher::take_calls() {
  const std::lock_guard lock(mutex_);
  return calls_.take();
}

}  // namespace tessarix::platform
