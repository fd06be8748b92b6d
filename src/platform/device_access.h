// Who may use the devices that the set-up prepares: whether this process has the administrator's
// rights, whether the node of the virtual controller or of one USB device is writable by it, and
// the access rule of this program that makes such a node usable for the desktop's user (installed
// with the administrator's rights; the system applies it at once). Which devices need a rule, and
// what the set-up answers, is decided above this layer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tessarix::platform {

// The devices whose access the set-up grants.
enum class AccessRuleKind : std::uint8_t {
  virtual_controller,  // the node virtual game controllers are made through
  android_accessory,   // Android phones in accessory mode
};

// One device node: the virtual controller's, or the USB device at this bus and address.
struct DeviceNode {
  AccessRuleKind kind = AccessRuleKind::virtual_controller;
  std::uint8_t bus_number = 0;
  std::uint8_t address = 0;
  friend bool operator==(const DeviceNode&, const DeviceNode&) = default;
};

// How an installation failed: the rule could not be put in place (nothing changed), or it was,
// but the system did not finish applying it.
enum class AccessRuleFailure : std::uint8_t { not_started, not_finished };

struct AccessRuleError {
  AccessRuleFailure failure = AccessRuleFailure::not_started;
  std::string reason;  // the system's words
  friend bool operator==(const AccessRuleError&, const AccessRuleError&) = default;
};

struct AccessRuleInstalled {
  bool restart_needed = false;  // applied only once the computer restarts
};

class DeviceAccess {
 public:
  virtual ~DeviceAccess() = default;

  virtual bool is_administrator() = 0;
  // The node exists and this process may open it for writing.
  virtual bool is_writable(const DeviceNode& node) = 0;
  // This program's rule of that kind is in place, as this build writes it.
  virtual bool has_access_rule(AccessRuleKind kind) = 0;
  // Puts the rule in place (or leaves it, when it already is) and has the system apply it to the
  // devices present. Needs the administrator's rights.
  virtual std::expected<AccessRuleInstalled, AccessRuleError> install_access_rule(
      AccessRuleKind kind) = 0;
};

// This platform's device access (on Linux: the effective user, the device nodes under /dev and
// udev rules in /etc/udev/rules.d, applied through udevadm).
std::shared_ptr<DeviceAccess> make_device_access();

}  // namespace tessarix::platform
