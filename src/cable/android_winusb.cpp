// The platform-free rules of the Android WinUSB set-up.
#include "cable/android_winusb.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace tessarix::cable {
namespace {

constexpr int kSetupRetries = 150;
constexpr std::chrono::milliseconds kSetupRetryInterval{200};
constexpr std::size_t kGuidLength = 38;

char16_t ascii_lower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(
      a, b, [](char16_t x, char16_t y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_hex_digit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", hexadecimal digits of either case.
bool is_braced_guid(std::u16string_view entry) {
  if (entry.size() != kGuidLength || entry.front() != u'{' || entry.back() != u'}') return false;
  for (std::size_t i = 1; i + 1 < entry.size(); ++i) {
    const bool hyphen_place = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen_place ? entry[i] != u'-' : !is_hex_digit(entry[i])) return false;
  }
  return true;
}

// The entries of a well-formed list; none when it is not one.
std::optional<std::vector<std::u16string_view>> guid_entries(std::u16string_view chars) {
  if (chars.size() < 2 || chars[chars.size() - 1] != 0 || chars[chars.size() - 2] != 0) {
    return std::nullopt;
  }
  std::vector<std::u16string_view> entries;
  if (chars.size() == 2) return entries;
  std::size_t position = 0;
  while (position < chars.size() - 1) {
    const std::size_t end = chars.find(u'\0', position);
    const auto entry = chars.substr(position, end - position);
    if (!is_braced_guid(entry)) return std::nullopt;
    entries.push_back(entry);
    position = end + 1;
  }
  return entries;
}

bool is_complete(const AndroidUsbSetupResult& result) {
  return result.last_error == 0 && result.unsupported == 0 && result.failed == 0 &&
         result.found != 0 && result.ready == result.found;
}

bool is_retryable(std::uint32_t code) {
  return code == kWin32Success || code == kWin32NotReady || code == kWin32DeviceNotConnected;
}

}  // namespace

bool multi_string_contains(std::u16string_view multi_string, std::u16string_view entry) {
  std::size_t position = 0;
  while (position < multi_string.size()) {
    std::size_t end = multi_string.find(u'\0', position);
    if (end == std::u16string_view::npos) end = multi_string.size();
    const auto candidate = multi_string.substr(position, end - position);
    // An empty entry is the list's terminator.
    if (candidate.empty()) return false;
    if (equal_ignoring_case(candidate, entry)) return true;
    position = end + 1;
  }
  return false;
}

std::expected<std::u16string, std::uint32_t> wide_characters(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::unexpected(kWin32InvalidData);
  std::u16string chars(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < chars.size(); ++i) {
    chars[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return chars;
}

bool is_valid_guid_list(std::span<const std::uint8_t> bytes) {
  const auto chars = wide_characters(bytes);
  return chars && guid_entries(*chars).has_value();
}

std::expected<std::vector<std::uint8_t>, std::uint32_t> with_accessory_interface_guid(
    const std::vector<std::uint8_t>* bytes, bool is_multi_string) {
  std::u16string chars(2, u'\0');
  if (bytes) {
    if (!is_multi_string || bytes->size() > kLargestIdentifierList) {
      return std::unexpected(kWin32InvalidData);
    }
    auto read = wide_characters(*bytes);
    if (!read) return std::unexpected(read.error());
    chars = std::move(*read);
  }
  const auto entries = guid_entries(chars);
  if (!entries) return std::unexpected(kWin32InvalidData);
  if (multi_string_contains(chars, kAccessoryInterfaceGuid)) {
    return bytes ? *bytes : std::vector<std::uint8_t>{0, 0, 0, 0};
  }

  std::u16string rebuilt;
  for (const auto entry : *entries) {
    rebuilt.append(entry);
    rebuilt.push_back(u'\0');
  }
  rebuilt.append(kAccessoryInterfaceGuid);
  rebuilt.append(2, u'\0');
  // The read limit keeps a well-formed list short enough for one more GUID today; the bound
  // stays in case either limit changes.
  if (rebuilt.size() > kLargestGuidListChars) return std::unexpected(kWin32MoreData);
  std::vector<std::uint8_t> out;
  out.reserve(rebuilt.size() * 2);
  for (const char16_t c : rebuilt) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

std::uint32_t run_android_usb_setup(bool install, AndroidUsbSetupResult& result,
                                    const AndroidUsbPassRunner& pass, const Sleeper& sleep) {
  const AndroidUsbPass first = pass(install);
  result = first.result;
  if (!install || result.unsupported != 0) return first.code;
  if (is_complete(result)) return first.code;
  // Windows takes a moment to bring a rebound interface back; only then is waiting worth it.
  const bool worth_waiting = first.code == kWin32NotReady ||
                             (first.composite_changed && (first.code == kWin32Success ||
                                                          first.code == kWin32DeviceNotConnected));
  if (!worth_waiting) return first.code;

  std::uint32_t code = first.code;
  for (int attempt = 0; attempt < kSetupRetries; ++attempt) {
    if (sleep) {
      sleep(kSetupRetryInterval);
    } else {
      std::this_thread::sleep_for(kSetupRetryInterval);
    }
    const AndroidUsbPass again = pass(true);
    result = again.result;
    if (is_complete(again.result)) return kWin32Success;
    code = again.code;
    if (again.result.unsupported != 0 || !is_retryable(code)) return code;
  }
  if (code == kWin32Success) code = kWin32NotReady;
  result.last_error = code;
  return code;
}

std::uint32_t run_android_usb_setup(bool install, AndroidUsbSetupResult& result,
                                    platform::WindowsComponents& windows) {
  const AndroidUsbPassRunner pass = [&windows](bool install_allowed) {
    const platform::AndroidUsbBinding binding = windows.bind_android_usb(install_allowed);
    return AndroidUsbPass{
        .code = binding.code,
        .result =
            AndroidUsbSetupResult{
                .found = binding.counts.found,
                .ready = binding.counts.ready,
                .failed = binding.counts.needs_setup,
                .unsupported = binding.counts.unsupported,
                .last_error = binding.counts.error,
            },
        .composite_changed = binding.composite_changed,
    };
  };
  return run_android_usb_setup(install, result, pass, {});
}

int android_usb_setup_exit_code(const AndroidUsbSetupResult& result) {
  if (result.last_error != 0) return static_cast<int>(result.last_error);
  if (result.unsupported != 0) return static_cast<int>(kWin32NotSupported);
  if (result.found == 0) return static_cast<int>(kWin32DeviceNotConnected);
  if (result.failed != 0) return static_cast<int>(kWin32NotReady);
  return 0;
}

}  // namespace tessarix::cable
