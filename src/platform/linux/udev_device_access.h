// Device access on Linux: the effective user's rights, the device nodes under /dev, and this
// program's udev rules, written to a rules folder and applied through udevadm (reload, then a
// "change" event for the devices the rule is about). The folder and the nodes are parameters so
// that a test works in a folder of its own.
#pragma once

#include <memory>
#include <string>

#include "platform/device_access.h"
#include "platform/process_runner.h"

namespace tessarix::platform {

inline constexpr const char* kUdevRulesFolder = "/etc/udev/rules.d";
inline constexpr const char* kUsbDeviceFolder = "/dev/bus/usb";

struct UdevDeviceAccessPaths {
  std::string rules_folder = kUdevRulesFolder;
  std::string controller_node;  // the uinput node
  std::string usb_device_folder = kUsbDeviceFolder;
};

// The file name and the text of this program's rule of that kind.
std::string udev_rule_file_name(AccessRuleKind kind);
std::string udev_rule_text(AccessRuleKind kind);

class UdevDeviceAccess final : public DeviceAccess {
 public:
  UdevDeviceAccess(UdevDeviceAccessPaths paths, std::shared_ptr<ProcessRunner> runner);

  bool is_administrator() override;
  bool is_writable(const DeviceNode& node) override;
  bool has_access_rule(AccessRuleKind kind) override;
  std::expected<AccessRuleInstalled, AccessRuleError> install_access_rule(
      AccessRuleKind kind) override;

  // "<usb folder>/BBB/DDD", the node libusb opens for that device.
  std::string node_path(const DeviceNode& node) const;

 private:
  UdevDeviceAccessPaths paths_;
  std::shared_ptr<ProcessRunner> runner_;
};

}  // namespace tessarix::platform
