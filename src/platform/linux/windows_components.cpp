// The inspection of this computer and the elevated copy through pkexec.
#include "platform/linux/windows_components.h"

#include <utility>

#include "runtime/log.h"

namespace tessarix::platform {
namespace {

constexpr std::uint16_t kGoogleVendor = 0x18D1;

// Accessory mode, alone or with ADB, audio, or both: 2D00, 2D01, 2D04 and 2D05.
bool is_accessory_mode(const UsbDeviceDescriptor& descriptor) {
  return descriptor.vendor_id == kGoogleVendor && (descriptor.product_id & 0xFFFA) == 0x2D00;
}

// The accessory's own interface: vendor class, vendor subclass, protocol 0.
bool has_accessory_interface(const UsbConfiguration& configuration) {
  for (const UsbInterface& interface : configuration.interfaces) {
    for (const UsbInterfaceSetting& setting : interface.settings) {
      if (setting.interface_class == 0xFF && setting.interface_subclass == 0xFF &&
          setting.interface_protocol == 0) {
        return true;
      }
    }
  }
  return false;
}

// How one phone in accessory mode counts.
enum class PhoneState : std::uint8_t { gone, ready, needs_setup, unsupported };

PhoneState phone_state(UsbDevice& device) {
  const auto configuration = device.configuration(0);
  if (!configuration || !has_accessory_interface(*configuration)) return PhoneState::unsupported;
  // Opened and closed at once: the node's rights are what the cable meets when it opens it.
  const auto opened = device.open();
  if (opened) return PhoneState::ready;
  // Unplugged between the listing and the open: it is no longer there to count.
  if (opened.error().kind == UsbErrorKind::no_device) return PhoneState::gone;
  return PhoneState::needs_setup;
}

}  // namespace

ThisComputerComponents::ThisComputerComponents(ThisComputerParts parts)
    : parts_(std::move(parts)) {}

bool ThisComputerComponents::controller_driver_answers() {
  // The pad's own open, dropped at once: nothing is plugged in.
  return parts_.controller && parts_.controller->connect().has_value();
}

bool ThisComputerComponents::camera_component_ready() {
  return parts_.webcam && parts_.webcam().has_value();
}

AndroidUsbCounts ThisComputerComponents::inspect_android_usb() {
  AndroidUsbCounts counts;
  if (!parts_.usb) return counts;
  auto devices = parts_.usb->list_devices();
  if (!devices) {
    counts.error = kUsbBusNotListed;
    return counts;
  }
  for (const auto& device : *devices) {
    const auto descriptor = device->descriptor();
    if (!descriptor || !is_accessory_mode(*descriptor)) continue;
    const PhoneState state = phone_state(*device);
    if (state == PhoneState::gone) continue;
    ++counts.found;
    if (state == PhoneState::ready) ++counts.ready;
    if (state == PhoneState::needs_setup) ++counts.needs_setup;
    if (state == PhoneState::unsupported) ++counts.unsupported;
  }
  return counts;
}

AndroidUsbBinding ThisComputerComponents::bind_android_usb(bool) {
  const AndroidUsbCounts counts = inspect_android_usb();
  return AndroidUsbBinding{.code = counts.error, .counts = counts, .composite_changed = false};
}

int elevated_copy_code(const ProcessRunResult& run) {
  if (!run) {
    switch (run.error().failure) {
      case ProcessRunFailure::start_failed:
        return kElevationUnavailable;
      case ProcessRunFailure::timed_out:
        return kElevationTimedOut;
      case ProcessRunFailure::wait_failed:
        break;
    }
    return kElevationNoExitCode;
  }
  if (!run->exit_code) return kElevationNoExitCode;
  const int code = *run->exit_code;
  if (code == kPolkitDismissed) return kElevationCancelled;
  if (code == kPolkitNotAuthorized) return kElevationNotAuthorized;
  // The Android run's "no phone" as its exit status carries it.
  if (code == (kDeviceNotConnectedCode & 0xFF)) return kDeviceNotConnectedCode;
  return code;
}

int ThisComputerComponents::run_elevated_copy(std::string_view mode_switch) {
  // pkexec runs the program it is given by path, and only an absolute one names this program
  // wherever the copy's working folder is.
  const auto program = parts_.program_path ? parts_.program_path() : std::nullopt;
  if (!program || program->empty() || program->front() != '/') return kElevationNoProgramPath;
  if (!parts_.runner) return kElevationUnavailable;
  const ProcessDescription copy{
      .program = parts_.polkit_program,
      .arguments = {*program, std::string(mode_switch)},
      .environment = {},
  };
  const ProcessRunResult run = parts_.runner->run(copy, kElevatedCopyTimeLimit);
  // The set-up's sentence carries only a number; the system's reason goes to the log.
  if (!run) {
    runtime::log("elevated copy: " + runtime::log_escaped(parts_.polkit_program) + " " +
                 runtime::log_escaped(mode_switch) + ": " +
                 runtime::log_escaped(run.error().message));
  }
  return elevated_copy_code(run);
}

std::expected<void, std::string> ThisComputerComponents::open_windows_target(std::string_view) {
  return std::unexpected(std::string(kNoWindowsShell));
}

}  // namespace tessarix::platform
