// The Android WinUSB set-up's rules that hold on every platform: the multi-string and GUID-list
// tests over registry bytes, adding our interface GUID to a list, the retry rule of a whole run
// and the exit code that a run's counters become. The passes over the Windows device tree are
// the platform's (platform::WindowsComponents::bind_android_usb); a computer whose USB library
// needs no driver answers them with nothing found.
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

namespace tessarix::cable {

// The Win32 codes the set-up answers with.
inline constexpr std::uint32_t kWin32Success = 0;
inline constexpr std::uint32_t kWin32NotReady = 21;
inline constexpr std::uint32_t kWin32GenFailure = 31;
inline constexpr std::uint32_t kWin32NotSupported = 50;
inline constexpr std::uint32_t kWin32InvalidData = 13;
inline constexpr std::uint32_t kWin32MoreData = 234;
inline constexpr std::uint32_t kWin32DeviceNotConnected = 1167;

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
