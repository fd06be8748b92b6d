// The Windows device tree and elevated start as stand-ins: devices a test describes (identifier
// lists, service, node status, class, "DeviceInterfaceGUIDs", the drivers an INF offers, the
// failures of each step and what an installation leaves), and a copy of the program whose start,
// wait and exit a test scripts. Both record what they were asked (runtime::kRecentRecordsKept
// at most). Linux has no device tree of this kind and no "runas" start, so nothing but tests
// uses them: the driver set-up's pass logic runs over them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_device_tree.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

struct ScriptedTreeDevice {
  std::optional<std::u16string> hardware_ids;
  std::optional<std::u16string> compatible_ids;
  std::u16string service;
  std::optional<TreeNodeStatus> status = TreeNodeStatus{};
  std::optional<std::u16string> class_guid;
  std::optional<RegistryValue> interface_guids;
  // Interfaces of these classes are active; an installation activates those its value lists.
  std::vector<std::u16string> active_interfaces;
  std::vector<InboxDriver> drivers;  // what every INF offers this device
  // Failures (0: none) of the steps.
  std::uint32_t drivers_error = 0;
  std::uint32_t key_error = 0;
  std::uint32_t set_class_error = 0;
  std::uint32_t write_value_error = 0;
  std::uint32_t install_error = 0;
  // What a successful installation leaves.
  std::u16string service_after_install;
  std::optional<TreeNodeStatus> status_after_install = TreeNodeStatus{};
  bool activates_interfaces = true;
};

class ScriptedWindowsDeviceTree final : public WindowsDeviceTree {
 public:
  std::expected<TreeListing, std::uint32_t> present_devices() override;
  std::optional<std::u16string> hardware_ids(TreeDevice device) override;
  std::optional<std::u16string> compatible_ids(TreeDevice device) override;
  std::u16string service(TreeDevice device) override;
  std::optional<TreeNodeStatus> node_status(TreeDevice device) override;
  std::optional<std::u16string> class_guid(TreeDevice device) override;
  std::uint32_t set_class_guid(TreeDevice device,
                               const std::optional<std::u16string>& guid) override;
  std::optional<std::u16string> windows_folder() override;
  std::expected<std::vector<InboxDriver>, std::uint32_t> inbox_drivers(
      TreeDevice device, std::u16string_view inf_path) override;
  std::uint32_t select_driver(TreeDevice device, std::size_t index) override;
  std::uint32_t install_selected_driver(TreeDevice device) override;
  void release_drivers(TreeDevice device) override;
  std::expected<std::optional<RegistryValue>, std::uint32_t> interface_guids(
      TreeDevice device, bool create_key) override;
  std::uint32_t write_interface_guids(TreeDevice device,
                                      const std::optional<RegistryValue>& value) override;
  bool interface_active(TreeDevice device, std::u16string_view interface_guid) override;

  // The model.
  void add_device(ScriptedTreeDevice device);
  void set_listing_error(std::uint32_t code);
  void set_end_code(std::uint32_t code);
  void set_windows_folder(std::optional<std::u16string> folder);
  ScriptedTreeDevice device(TreeDevice device) const;

  // What was asked, oldest first ("drivers 0 C:\Windows\INF\usb.inf", "select 0 1",
  // "install 0", "release 0", "class 0 {…}", "class 0 none", "value 0 written",
  // "value 0 deleted"); taking clears it.
  std::vector<std::string> take_calls();

 private:
  mutable std::mutex mutex_;
  std::vector<ScriptedTreeDevice> devices_;
  std::vector<std::optional<std::size_t>> selected_;
  std::uint32_t listing_error_ = 0;
  std::uint32_t end_code_ = 0;
  std::optional<std::u16string> windows_folder_ = u"C:\\Windows";
  runtime::RecentRecords<std::string> calls_;
};

struct ScriptedElevatedRun {
  std::u16string own_path = u"C:\\Program Files\\Tessarix\\Tessarix.exe";
  std::uint32_t start_error = 0;  // 1223: the user declined
  std::uint32_t wait_error = 0;
  bool ends_in_time = true;
  std::optional<std::uint32_t> exit_code = 0;
};

class ScriptedElevatedLauncher final : public ElevatedLauncher {
 public:
  std::u16string own_executable_path() override;
  std::expected<ElevatedProcess, std::uint32_t> start_elevated(
      std::u16string_view path, std::string_view parameters) override;
  std::expected<bool, std::uint32_t> wait(ElevatedProcess process,
                                          std::chrono::milliseconds at_most) override;
  std::optional<std::uint32_t> exit_code(ElevatedProcess process) override;
  void close(ElevatedProcess process) override;

  void set_run(ScriptedElevatedRun run);
  // "start <parameters>", "wait <milliseconds>", "close"; taking clears them.
  std::vector<std::string> take_calls();

 private:
  std::mutex mutex_;
  ScriptedElevatedRun run_;
  runtime::RecentRecords<std::string> calls_;
};

}  // namespace tessarix::platform
