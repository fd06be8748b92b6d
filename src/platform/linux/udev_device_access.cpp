// This program's udev rules and the checks around them.
#include "platform/linux/udev_device_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/uinput_gamepad_bus.h"
#include "runtime/files.h"

namespace tessarix::platform {
namespace {

// The start of every rule file's name this program writes.
constexpr std::string_view kRuleFilePrefix = "70-tessarix-";

// udevadm reloads and triggers within a second or two; a stuck udevd must not hold the set-up.
constexpr std::chrono::seconds kUdevadmTimeLimit{30};

// Numbered before the seat rules (73-seat-late.rules), which turn the "uaccess" tag into access
// for the user of the active local session alone: no group that could also read every keyboard.
constexpr std::string_view kControllerRule =
    "# Written by Tessarix: the desktop's user may make virtual game controllers.\n"
    "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", OPTIONS+=\"static_node=uinput\", "
    "TAG+=\"uaccess\"\n";
constexpr std::string_view kAccessoryRule =
    "# Written by Tessarix: the desktop's user may open Android phones in accessory mode.\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"18d1\", "
    "ATTR{idProduct}==\"2d0[0145]\", TAG+=\"uaccess\"\n";

std::vector<std::string> trigger_arguments(AccessRuleKind kind) {
  switch (kind) {
    case AccessRuleKind::virtual_controller:
      return {"trigger", "--action=change", "--subsystem-match=misc", "--sysname-match=uinput"};
    case AccessRuleKind::android_accessory:
      return {"trigger", "--action=change", "--subsystem-match=usb", "--attr-match=idVendor=18d1"};
  }
  return {};
}

std::string three_digits(std::uint8_t number) {
  char text[4];
  std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(number));
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

std::unexpected<AccessRuleError> failed(AccessRuleFailure failure, std::string reason) {
  return std::unexpected(AccessRuleError{failure, std::move(reason)});
}

// Written beside the rule and renamed over it, so udev never reads half a rule; the rule must be
// readable by udev whatever the process's umask.
std::expected<void, std::string> write_rule_file(const std::string& folder, const std::string& name,
                                                 std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder + ": " + error.message());
  // What an interrupted write of one of our rules left (a temporary file no writer holds); the
  // folder's other files, other programs' temporaries among them, are left alone.
  (void)runtime::remove_orphaned_temporaries(folder, [](std::string_view entry) {
    return entry.starts_with(kRuleFilePrefix) && runtime::is_atomic_write_temporary(entry);
  });
  const std::string path = folder + "/" + name;
  if (auto written = runtime::write_file_atomically(path, text, runtime::FileReach::everyone_reads);
      !written) {
    return std::unexpected("cannot put in place " + path + ": " +
                           runtime::io_error_text(written.error()));
  }
  return {};
}

}  // namespace

std::string udev_rule_file_name(AccessRuleKind kind) {
  switch (kind) {
    case AccessRuleKind::virtual_controller:
      return "70-tessarix-uinput.rules";
    case AccessRuleKind::android_accessory:
      return "70-tessarix-android-accessory.rules";
  }
  return {};
}

std::string udev_rule_text(AccessRuleKind kind) {
  switch (kind) {
    case AccessRuleKind::virtual_controller:
      return std::string(kControllerRule);
    case AccessRuleKind::android_accessory:
      return std::string(kAccessoryRule);
  }
  return {};
}

UdevDeviceAccess::UdevDeviceAccess(UdevDeviceAccessPaths paths,
                                   std::shared_ptr<ProcessRunner> runner)
    : paths_(std::move(paths)), runner_(std::move(runner)) {}

bool UdevDeviceAccess::is_administrator() {
  return ::geteuid() == 0;
}

std::string UdevDeviceAccess::node_path(const DeviceNode& node) const {
  switch (node.kind) {
    case AccessRuleKind::virtual_controller:
      return paths_.controller_node;
    case AccessRuleKind::android_accessory:
      return paths_.usb_device_folder + "/" + three_digits(node.bus_number) + "/" +
             three_digits(node.address);
  }
  return {};
}

bool UdevDeviceAccess::is_writable(const DeviceNode& node) {
  // The effective user's rights, as an open() by this process would see them.
  return ::faccessat(AT_FDCWD, node_path(node).c_str(), W_OK, AT_EACCESS) == 0;
}

bool UdevDeviceAccess::has_access_rule(AccessRuleKind kind) {
  const auto text = runtime::read_whole_file(paths_.rules_folder + "/" + udev_rule_file_name(kind));
  return text && *text == udev_rule_text(kind);
}

std::expected<AccessRuleInstalled, AccessRuleError> UdevDeviceAccess::install_access_rule(
    AccessRuleKind kind) {
  const std::string name = udev_rule_file_name(kind);
  if (!is_administrator()) {
    return failed(AccessRuleFailure::not_started,
                  "administrator rights are needed to write " + paths_.rules_folder + "/" + name);
  }
  if (!has_access_rule(kind)) {
    auto written = write_rule_file(paths_.rules_folder, name, udev_rule_text(kind));
    if (!written) return failed(AccessRuleFailure::not_started, std::move(written.error()));
  }
  for (const auto& arguments :
       {std::vector<std::string>{"control", "--reload"}, trigger_arguments(kind)}) {
    const std::string call = "udevadm " + joined(arguments);
    const auto run = runner_->run(ProcessDescription{"udevadm", arguments, {}}, kUdevadmTimeLimit);
    if (!run) return failed(AccessRuleFailure::not_finished, call + ": " + run.error().message);
    if (!run->exit_code) return failed(AccessRuleFailure::not_finished, call + " was killed");
    if (*run->exit_code != 0) {
      return failed(AccessRuleFailure::not_finished,
                    call + " exited with " + std::to_string(*run->exit_code));
    }
  }
  // udev applies a reloaded rule to the nodes a trigger names; no restart is ever needed.
  return AccessRuleInstalled{.restart_needed = false};
}

std::shared_ptr<DeviceAccess> make_device_access() {
  return std::make_shared<UdevDeviceAccess>(
      UdevDeviceAccessPaths{.rules_folder = kUdevRulesFolder,
                            .controller_node = uinput_device_path(),
                            .usb_device_folder = kUsbDeviceFolder},
      make_process_runner());
}

}  // namespace tessarix::platform
