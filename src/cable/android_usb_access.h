// The Android USB set-up's pass where the USB library reaches a phone without a driver of its
// own: what the phone needs is a device node that the desktop's user may open, which this
// program's access rule grants. Found, ready and failed count the phones in accessory mode as the
// driver passes count their interfaces, with the same codes, so the run's retry rule and exit
// code (android_winusb.h) hold unchanged.
#pragma once

#include "cable/android_winusb.h"
#include "platform/device_access.h"
#include "platform/usb_bus.h"

namespace tessarix::cable {

// The Windows code for "access denied": the rule needs the administrator's rights.
inline constexpr std::uint32_t kWin32AccessDenied = 5;

// Whether the desktop's user can open the node. An administrator can open every node, so for
// one only this program's rule being in place says that the user will be able to.
bool usable_by_desktop_user(platform::DeviceAccess& access, const platform::DeviceNode& node);

// One pass over the phones in accessory mode: each is found; ready when usable; otherwise failed
// without `install`, and with it the rule is installed (once per pass) and the phone checked
// again: still not usable is kWin32NotReady, which the run waits on while udev applies the rule.
// A bus that cannot list its devices: kWin32GenFailure; a rule that could not be installed:
// kWin32AccessDenied without the rights, else kWin32GenFailure.
AndroidUsbPass grant_accessory_access(platform::UsbBus& bus, platform::DeviceAccess& access,
                                      bool install);

}  // namespace tessarix::cable
