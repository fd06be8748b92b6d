// The device-node pass of the Android USB set-up.
#include "cable/android_usb_access.h"

#include <vector>

#include "cable/android_watcher.h"

namespace tessarix::cable {
namespace {

constexpr auto kAccessory = platform::AccessRuleKind::android_accessory;

platform::DeviceNode accessory_node(const platform::UsbDevice& device) {
  return {.kind = kAccessory, .bus_number = device.bus_number(), .address = device.address()};
}

std::uint32_t installation_code(platform::DeviceAccess& access) {
  return access.is_administrator() ? kWin32GenFailure : kWin32AccessDenied;
}

}  // namespace

bool usable_by_desktop_user(platform::DeviceAccess& access, const platform::DeviceNode& node) {
  if (!access.is_writable(node)) return false;
  return !access.is_administrator() || access.has_access_rule(node.kind);
}

AndroidUsbPass grant_accessory_access(platform::UsbBus& bus, platform::DeviceAccess& access,
                                      bool install) {
  AndroidUsbPass pass;
  AndroidUsbSetupResult& result = pass.result;
  auto stored = [&pass](std::uint32_t code) {
    pass.code = code;
    pass.result.last_error = code;
  };
  auto devices = bus.list_devices();
  if (!devices) {
    stored(kWin32GenFailure);
    return pass;
  }
  std::vector<platform::DeviceNode> waiting;
  for (const auto& device : *devices) {
    const auto descriptor = device->descriptor();
    if (!descriptor || !is_accessory_mode_device(*descriptor)) continue;
    ++result.found;
    const platform::DeviceNode node = accessory_node(*device);
    if (usable_by_desktop_user(access, node)) {
      ++result.ready;
    } else if (!install) {
      ++result.failed;
    } else {
      waiting.push_back(node);
    }
  }
  if (waiting.empty()) return pass;

  if (auto installed = access.install_access_rule(kAccessory); !installed) {
    result.failed += static_cast<std::uint32_t>(waiting.size());
    stored(installation_code(access));
    return pass;
  }
  for (const auto& node : waiting) {
    if (usable_by_desktop_user(access, node)) {
      ++result.ready;
      continue;
    }
    ++result.failed;
    stored(kWin32NotReady);
  }
  return pass;
}

}  // namespace tessarix::cable
