// The Android WinUSB set-up: the multi-string and GUID-list tests over registry bytes, adding our
// interface GUID to a list, the two passes over the Windows device tree with their counting rules
// (platform::WindowsDeviceTree), the choice of an inbox driver, the retry rule of a whole run, the
// exit code that a run's counters become and the start of the program's elevated copy
// (platform::ElevatedLauncher). Where the USB library needs no driver the run's pass is the
// device-node one (android_usb_access.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cable/android_watcher.h"
#include "platform/windows_components.h"
#include "platform/windows_device_tree.h"

namespace tessarix::cable {

// The Win32 codes the set-up answers with.
inline constexpr std::uint32_t kWin32Success = 0;
inline constexpr std::uint32_t kWin32NotReady = 21;
inline constexpr std::uint32_t kWin32GenFailure = 31;
inline constexpr std::uint32_t kWin32NotSupported = 50;
inline constexpr std::uint32_t kWin32InvalidData = 13;
inline constexpr std::uint32_t kWin32MoreData = 234;
inline constexpr std::uint32_t kWin32DeviceNotConnected = 1167;
inline constexpr std::uint32_t kWin32BadPathname = 161;
inline constexpr std::uint32_t kWin32NotFound = 1168;
inline constexpr std::uint32_t kWin32Timeout = 1460;

// The driver services the passes tell apart.
inline constexpr std::u16string_view kCompositeService = u"usbccgp";
inline constexpr std::u16string_view kMakerCompositeService = u"dg_ssudbus";
inline constexpr std::u16string_view kWinUsbService = u"WinUSB";
inline constexpr std::u16string_view kMtpService = u"WUDFWpdMtp";
// The set-up class the accessory interface is moved to (USB devices).
inline constexpr std::u16string_view kUsbDeviceClass = u"{88BAE032-5A81-49F0-BC3D-A4FF138216D6}";
// The elevated copy is waited on this long.
inline constexpr std::chrono::milliseconds kElevatedCopyWait{300'000};

// The device interface GUID that the program opens, in its registry form.
inline constexpr std::u16string_view kAccessoryInterfaceGuid =
    u"{9CA719A3-4C81-4CEE-9180-49FA2859440F}";
// Registry reads of identifier lists take at most this many bytes; a rebuilt GUID list holds at
// most this many wide characters, its terminators included.
inline constexpr std::size_t kLargestIdentifierList = 8188;
inline constexpr std::size_t kLargestGuidListChars = 4096;

struct AndroidUsbSetupResult {
  std::uint32_t found = 0;
  std::uint32_t ready = 0;
  std::uint32_t failed = 0;
  std::uint32_t unsupported = 0;
  std::uint32_t last_error = 0;
  friend bool operator==(const AndroidUsbSetupResult&, const AndroidUsbSetupResult&) = default;
};

// Whether the multi-string (UTF-16 entries, each ended by a zero, the list by one more) has
// `entry` as a whole entry, compared without regard to ASCII case.
bool multi_string_contains(std::u16string_view multi_string, std::u16string_view entry);

// The registry bytes of a REG_MULTI_SZ as wide characters (little-endian); none for an odd size.
std::expected<std::u16string, std::uint32_t> wide_characters(std::span<const std::uint8_t> bytes);

// A well-formed GUID list: even size, every entry a braced GUID of 38 characters, two zero
// characters at the end. The empty list (just the two zeros) is well-formed.
bool is_valid_guid_list(std::span<const std::uint8_t> bytes);

// The "DeviceInterfaceGUIDs" value with our GUID as its last entry, or the same list when it has
// it already. A value of another type, larger than kLargestIdentifierList, of odd size or not
// well-formed: kWin32InvalidData; a list that would pass kLargestGuidListChars: kWin32MoreData.
// An absent value (`bytes` none) counts as the empty list.
std::expected<std::vector<std::uint8_t>, std::uint32_t> with_accessory_interface_guid(
    const std::vector<std::uint8_t>* bytes, bool is_multi_string);

// One run of the two passes: its Win32 code, the counters it filled and whether a composite
// device got the Windows composite driver back.
struct AndroidUsbPass {
  std::uint32_t code = 0;
  AndroidUsbSetupResult result;
  bool composite_changed = false;
};
using AndroidUsbPassRunner = std::function<AndroidUsbPass(bool install)>;

// Selects the first driver of that system INF file (in the Windows folder's INF subfolder) whose
// section is `section` and whose provider is Microsoft. kWin32BadPathname without a Windows
// folder or for a path past its limit; kWin32NotFound when none matches.
std::uint32_t select_inbox_driver(platform::WindowsDeviceTree& tree, platform::TreeDevice device,
                                  std::u16string_view inf_name, std::u16string_view section);

// One run of the two passes: composite phones under a maker's composite driver get the Windows
// one back (pass 1), then every accessory interface is bound to WinUSB with our interface GUID
// (pass 2), each only where `install` allows it; a failed binding leaves the device as it was.
AndroidUsbPass install_winusb_for_accessory(platform::WindowsDeviceTree& tree, bool install,
                                            const Sleeper& sleep);

// Starts the program's own copy with the administrator's rights and this one switch, waits for it
// (kElevatedCopyWait at most) and answers its exit code, or the Win32 code of what failed: the
// start's (1223 when the user declined), kWin32Timeout, the wait's, kWin32BadPathname without a
// path of its own, kWin32GenFailure when its exit code cannot be read.
std::uint32_t run_elevated_self(platform::ElevatedLauncher& launcher, std::string_view mode_switch);

// A whole run with its retries (up to 150 of 200 ms while the interface comes back not ready);
// `result` is always filled.
std::uint32_t run_android_usb_setup(bool install, AndroidUsbSetupResult& result,
                                    const AndroidUsbPassRunner& pass, const Sleeper& sleep);
// The same over the platform's passes.
std::uint32_t run_android_usb_setup(bool install, AndroidUsbSetupResult& result,
                                    platform::WindowsComponents& windows);

// The run's exit code: the last error, else 50 for anything unsupported, else 1167 when nothing
// was found, else 21 when something still needs the set-up, else 0.
int android_usb_setup_exit_code(const AndroidUsbSetupResult& result);

}  // namespace tessarix::cable
