// The platform-free rules of the Android WinUSB set-up.
#include "cable/android_winusb.h"

#include <algorithm>
#include <array>
#include <optional>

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

// Where the passes look.
constexpr std::array<std::u16string_view, 2> kCompositeAccessoryIds = {u"USB\\VID_18D1&PID_2D01",
                                                                       u"USB\\VID_18D1&PID_2D05"};
constexpr std::u16string_view kCompositeCompatibleId = u"USB\\COMPOSITE";
constexpr std::array<std::u16string_view, 4> kAccessoryInterfaceIds = {
    u"USB\\VID_18D1&PID_2D00", u"USB\\VID_18D1&PID_2D01&MI_00", u"USB\\VID_18D1&PID_2D04",
    u"USB\\VID_18D1&PID_2D05&MI_00"};
constexpr std::u16string_view kAccessoryCompatibleId = u"USB\\Class_FF&SubClass_FF&Prot_00";
constexpr std::u16string_view kInboxProvider = u"Microsoft";
// The Windows folder and the INF name together, as the driver path takes them.
constexpr std::size_t kLongestInfPath = 253;
// The longest path of the program's own executable (its buffer holds a terminator too).
constexpr std::size_t kLongestOwnPath = 32767;
// Windows re-enumerates the interfaces of a composite device that got its driver back.
constexpr std::chrono::milliseconds kCompositeSettle{500};

bool has_entry(const std::optional<std::u16string>& ids) {
  return ids && !ids->empty() && (*ids)[0] != u'\0';
}

template <std::size_t N>
bool contains_any(std::u16string_view ids, const std::array<std::u16string_view, N>& wanted) {
  return std::ranges::any_of(
      wanted, [ids](std::u16string_view id) { return multi_string_contains(ids, id); });
}

// The driver list a selection built is freed on every path.
class SelectedDrivers {
 public:
  SelectedDrivers(platform::WindowsDeviceTree& tree, platform::TreeDevice device)
      : tree_(tree), device_(device) {}
  SelectedDrivers(const SelectedDrivers&) = delete;
  SelectedDrivers& operator=(const SelectedDrivers&) = delete;
  ~SelectedDrivers() { tree_.release_drivers(device_); }

 private:
  platform::WindowsDeviceTree& tree_;
  platform::TreeDevice device_;
};

// Whether one of the well-formed GUID list's classes has an active device interface of this
// device: never for a list that is not well-formed or is empty.
bool has_active_device_interface(platform::WindowsDeviceTree& tree, platform::TreeDevice device,
                                 std::span<const std::uint8_t> guid_list) {
  const auto chars = wide_characters(guid_list);
  if (!chars) return false;
  const auto entries = guid_entries(*chars);
  if (!entries) return false;
  return std::ranges::any_of(
      *entries, [&](std::u16string_view guid) { return tree.interface_active(device, guid); });
}

// Service WinUSB, no problem, a well-formed non-empty GUID list and one of its interfaces active.
bool is_bound_to_winusb(platform::WindowsDeviceTree& tree, platform::TreeDevice device,
                        const std::optional<platform::TreeNodeStatus>& status,
                        const std::optional<platform::RegistryValue>& guids) {
  if (!status || status->problem != 0) return false;
  if (!equal_ignoring_case(tree.service(device), kWinUsbService)) return false;
  if (!guids || !guids->is_multi_string) return false;
  return has_active_device_interface(tree, device, guids->bytes);
}

std::optional<platform::RegistryValue> readable_guids(platform::WindowsDeviceTree& tree,
                                                      platform::TreeDevice device) {
  auto read = tree.interface_guids(device, false);
  if (!read) return std::nullopt;
  return *read;
}

// Pass 2's binding of one interface; 0 once it is ready, else the code to store (the device's
// class and GUID list restored when the installation itself did not happen).
std::uint32_t bind_to_winusb(platform::WindowsDeviceTree& tree, platform::TreeDevice device) {
  const std::optional<std::u16string> saved_class = tree.class_guid(device);
  std::optional<std::optional<platform::RegistryValue>> replaced;  // set once the value changed
  auto undone = [&](std::uint32_t code) {
    if (replaced) tree.write_interface_guids(device, *replaced);
    tree.set_class_guid(device, saved_class);
    return code != 0 ? code : kWin32GenFailure;
  };
  const SelectedDrivers selection(tree, device);
  if (const auto code = tree.set_class_guid(device, std::u16string(kUsbDeviceClass)); code != 0) {
    return undone(code);
  }
  if (const auto code = select_inbox_driver(tree, device, u"winusb.inf", u"WINUSB"); code != 0) {
    return undone(code);
  }
  const auto current = tree.interface_guids(device, true);
  if (!current) return undone(current.error());
  const auto updated = with_accessory_interface_guid(*current ? &(*current)->bytes : nullptr,
                                                     *current ? (*current)->is_multi_string : true);
  if (!updated) return undone(updated.error());
  if (!*current || *updated != (*current)->bytes) {
    if (const auto code = tree.write_interface_guids(
            device, platform::RegistryValue{.bytes = *updated, .is_multi_string = true});
        code != 0) {
      return undone(code);
    }
    replaced = *current;
  }
  if (const auto code = tree.install_selected_driver(device); code != 0) return undone(code);
  // Installed: from here on the device keeps what the installation gave it.
  if (!is_bound_to_winusb(tree, device, tree.node_status(device), readable_guids(tree, device))) {
    return kWin32NotReady;
  }
  return 0;
}

struct PassOne {
  std::uint32_t code = 0;
  bool done = false;  // the run ends with pass 1's counters
};

PassOne restore_composite_drivers(platform::WindowsDeviceTree& tree, bool install,
                                  AndroidUsbPass& pass, const Sleeper& sleep) {
  AndroidUsbSetupResult& result = pass.result;
  const auto listing = tree.present_devices();
  if (!listing) return {listing.error(), true};
  std::uint32_t stored = 0;
  for (const auto device : listing->devices) {
    const auto hardware = tree.hardware_ids(device);
    if (!has_entry(hardware) || !contains_any(*hardware, kCompositeAccessoryIds)) continue;
    const auto compatible = tree.compatible_ids(device);
    if (!compatible || !multi_string_contains(*compatible, kCompositeCompatibleId)) continue;
    const std::u16string service = tree.service(device);
    if (equal_ignoring_case(service, kCompositeService)) continue;
    ++result.found;
    // A third driver owns it: left alone.
    if (!equal_ignoring_case(service, kMakerCompositeService)) {
      ++result.unsupported;
      continue;
    }
    if (!install) {
      ++result.failed;
      continue;
    }
    const SelectedDrivers selection(tree, device);
    std::uint32_t code = select_inbox_driver(tree, device, u"usb.inf", u"Composite.Dev");
    if (code == 0) code = tree.install_selected_driver(device);
    if (code != 0) {
      stored = code;
      ++result.failed;
      continue;
    }
    pass.composite_changed = true;
    if (!equal_ignoring_case(tree.service(device), kCompositeService)) {
      stored = kWin32NotReady;
      ++result.failed;
    }
  }
  if (listing->end_code != 0) stored = listing->end_code;
  if (stored != 0) return {stored, true};
  if (result.unsupported != 0 || result.failed != 0) return {0, true};
  if (result.found != 0) pause_with(sleep, kCompositeSettle);
  return {};
}

std::uint32_t bind_accessory_interfaces(platform::WindowsDeviceTree& tree, bool install,
                                        AndroidUsbSetupResult& result) {
  const auto listing = tree.present_devices();
  if (!listing) return listing.error();
  std::uint32_t stored = 0;
  for (const auto device : listing->devices) {
    const auto hardware = tree.hardware_ids(device);
    if (!has_entry(hardware) || !contains_any(*hardware, kAccessoryInterfaceIds)) continue;
    ++result.found;
    const auto compatible = tree.compatible_ids(device);
    if (!compatible || !multi_string_contains(*compatible, kAccessoryCompatibleId)) {
      ++result.unsupported;
      continue;
    }
    const std::u16string service = tree.service(device);
    const auto status = tree.node_status(device);
    if (!status) {
      stored = kWin32DeviceNotConnected;
      continue;
    }
    // Another driver owns it: never changed.
    if (!service.empty() && !equal_ignoring_case(service, kWinUsbService) &&
        !equal_ignoring_case(service, kMtpService)) {
      ++result.unsupported;
      continue;
    }
    if (is_bound_to_winusb(tree, device, status, readable_guids(tree, device))) {
      ++result.ready;
      continue;
    }
    if (!install) {
      ++result.failed;
      continue;
    }
    const std::uint32_t code = bind_to_winusb(tree, device);
    if (code == 0) {
      ++result.ready;
      continue;
    }
    stored = code;
    ++result.failed;
  }
  if (listing->end_code != 0) stored = listing->end_code;
  return stored;
}

}  // namespace

std::uint32_t select_inbox_driver(platform::WindowsDeviceTree& tree, platform::TreeDevice device,
                                  std::u16string_view inf_name, std::u16string_view section) {
  const auto folder = tree.windows_folder();
  if (!folder || folder->size() + inf_name.size() > kLongestInfPath) return kWin32BadPathname;
  std::u16string path = *folder;
  path.append(u"\\INF\\");
  path.append(inf_name);
  const auto drivers = tree.inbox_drivers(device, path);
  if (!drivers) return drivers.error();
  for (std::size_t index = 0; index < drivers->size(); ++index) {
    const auto& driver = (*drivers)[index];
    if (equal_ignoring_case(driver.section, section) &&
        equal_ignoring_case(driver.provider, kInboxProvider)) {
      return tree.select_driver(device, index);
    }
  }
  return kWin32NotFound;
}

AndroidUsbPass install_winusb_for_accessory(platform::WindowsDeviceTree& tree, bool install,
                                            const Sleeper& sleep) {
  AndroidUsbPass pass;
  const PassOne first = restore_composite_drivers(tree, install, pass, sleep);
  if (first.done) {
    pass.code = first.code;
    pass.result.last_error = first.code;
    return pass;
  }
  pass.result = {};
  pass.code = bind_accessory_interfaces(tree, install, pass.result);
  pass.result.last_error = pass.code;
  return pass;
}

std::uint32_t run_elevated_self(platform::ElevatedLauncher& launcher,
                                std::string_view mode_switch) {
  const std::u16string path = launcher.own_executable_path();
  if (path.empty() || path.size() > kLongestOwnPath) return kWin32BadPathname;
  const auto started = launcher.start_elevated(path, mode_switch);
  if (!started) return started.error();
  const platform::ElevatedProcess process = *started;
  const auto ended = launcher.wait(process, kElevatedCopyWait);
  std::uint32_t code = kWin32GenFailure;
  if (!ended) {
    code = ended.error();
  } else if (!*ended) {
    code = kWin32Timeout;
  } else if (const auto exit = launcher.exit_code(process)) {
    code = *exit;
  }
  launcher.close(process);
  return code;
}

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
    pause_with(sleep, kSetupRetryInterval);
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
