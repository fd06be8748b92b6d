// The Android watcher's rules: which devices are accessories and which are asked to switch, the
// AOA switch request, the pass with its scan, throttle and hold-back rules, and the one-shot
// switch of the set-up runs.
#include "cable/android_transport.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cable/android_watcher.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "state/client_events.h"
#include "state/wiring.h"

#ifndef TESSARIX_ACCESSORY_URI
#error "TESSARIX_ACCESSORY_URI is a setting of the build"
#endif

namespace tessarix::cable {
namespace {

constexpr std::chrono::milliseconds kControlTimeout{1000};

// The AOA vendor requests.
constexpr std::uint8_t kVendorIn = 0xC0;
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kGetProtocol = 51;
constexpr std::uint8_t kSendString = 52;
constexpr std::uint8_t kStartAccessory = 53;

constexpr std::uint8_t kStillImageClass = 6;
constexpr std::uint8_t kHubClass = 9;
constexpr std::uint8_t kVendorClass = 0xFF;

// Picture and media transfer (still image), or the vendor interfaces of Android's debugging
// bridge and its file transfer.
bool is_phone_interface(const platform::UsbInterfaceSetting& setting) {
  if (setting.interface_class == kStillImageClass) return true;
  return setting.interface_class == kVendorClass &&
         (setting.interface_subclass == 0x42 || setting.interface_subclass == 0x40) &&
         setting.interface_protocol == 1;
}

bool has_phone_interface(const platform::UsbConfiguration& configuration) {
  for (const auto& interface : configuration.interfaces) {
    for (const auto& setting : interface.settings) {
      if (is_phone_interface(setting)) return true;
    }
  }
  return false;
}

bool any_accessory_present(platform::UsbBus& bus) {
  auto devices = bus.list_devices();
  if (!devices) return false;
  for (const auto& device : *devices) {
    auto descriptor = device->descriptor();
    if (descriptor && is_accessory_mode_device(*descriptor)) return true;
  }
  return false;
}

std::size_t whole_seconds(std::chrono::steady_clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return seconds < 0 ? 0 : static_cast<std::size_t>(seconds);
}

}  // namespace

void pause_with(const Sleeper& sleep, std::chrono::milliseconds duration) {
  if (sleep) {
    sleep(duration);
    return;
  }
  std::this_thread::sleep_for(duration);
}

const AccessoryIdentity& accessory_identity() {
  static const AccessoryIdentity identity{{
      "VAKE",
      "Tessarix",
      "Tessarix direct USB control",
      "1.0",
      TESSARIX_ACCESSORY_URI,
      "tessarix-desktop",
  }};
  return identity;
}

std::string device_key(const platform::UsbDevice& device) {
  return std::to_string(device.bus_number()) + ":" + std::to_string(device.address());
}

bool is_accessory_mode_device(const platform::UsbDeviceDescriptor& descriptor) {
  return descriptor.vendor_id == kGoogleVendor && (descriptor.product_id & 0xFFFA) == 0x2D00;
}

bool is_switch_candidate(platform::UsbDevice& device,
                         const platform::UsbDeviceDescriptor& descriptor) {
  if (is_accessory_mode_device(descriptor)) return false;
  // Vendor requests are never sent to Apple devices or hubs, whatever their interfaces say.
  if (descriptor.vendor_id == kAppleVendor || descriptor.device_class == kHubClass) return false;
  for (unsigned index = 0; index < descriptor.configuration_count; ++index) {
    auto configuration = device.configuration(static_cast<std::uint8_t>(index));
    if (!configuration) continue;
    if (has_phone_interface(*configuration)) return true;
  }
  return false;
}

std::expected<void, std::string> send_accessory_identity(platform::UsbDevice& device) {
  auto opened = device.open();
  if (!opened) return std::unexpected(opened.error().text);
  // The handle closes when `handle` goes, on every path below.
  const std::shared_ptr<platform::OpenedUsbDevice> handle = std::move(*opened);

  auto protocol = handle->control_in({kVendorIn, kGetProtocol, 0, 0}, 2, kControlTimeout);
  if (!protocol) {
    return std::unexpected("reading AOA protocol failed: " + protocol.error().text);
  }
  // Not two bytes, or version 0: the device does not speak AOA, and that is no failure.
  if (protocol->size() != 2) return {};
  const unsigned version = (*protocol)[0] | ((*protocol)[1] << 8);
  if (version == 0) return {};

  const auto& fields = accessory_identity().fields;
  for (std::uint16_t index = 0; index < fields.size(); ++index) {
    std::vector<std::uint8_t> data(fields[index].begin(), fields[index].end());
    data.push_back(0);
    auto sent = handle->control_out({kVendorOut, kSendString, 0, index}, data, kControlTimeout);
    if (!sent) {
      return std::unexpected(
          fmt::format("sending AOA identity field {} failed: {}", index, sent.error().text));
    }
  }
  auto started = handle->control_out({kVendorOut, kStartAccessory, 0, 0}, {}, kControlTimeout);
  if (!started) {
    return std::unexpected("starting AOA accessory mode failed: " + started.error().text);
  }
  runtime::log_line("[tessarix-usb] Android accessory-mode request sent");
  return {};
}

void request_accessory_mode_on_bus(platform::UsbBus& bus, const Sleeper& sleep) {
  auto devices = bus.list_devices();
  if (!devices) return;
  std::size_t requests = 0;
  bool any_sent = false;
  for (const auto& device : *devices) {
    auto descriptor = device->descriptor();
    if (!descriptor || !is_switch_candidate(*device, *descriptor)) continue;
    if (requests == kOneShotRequestLimit) break;
    ++requests;
    // The set-up run reports what it finds afterwards; a refused request says nothing here.
    if (send_accessory_identity(*device)) any_sent = true;
  }
  devices->clear();
  if (!any_sent) return;
  for (int poll = 0; poll < kOneShotPolls; ++poll) {
    pause_with(sleep, kOneShotPollInterval);
    if (any_accessory_present(bus)) return;
  }
}

void request_accessory_mode_on_connected_devices(state::CompanionState state) {
  if (!state.wiring || !state.wiring->platform.usb_bus) return;
  request_accessory_mode_on_bus(*state.wiring->platform.usb_bus, {});
}

bool take_accessory_mode_request(const state::CompanionState& state) {
  auto deadline = state.accessory_request->lock();
  if (!deadline->has_value()) return false;
  // In force for every watcher pass until it expires.
  if (state.clock->steady_now() < **deadline) return true;
  deadline->reset();
  return false;
}

AndroidUsbWatcher::AndroidUsbWatcher(state::CompanionState state,
                                     boost::asio::any_io_executor runtime,
                                     std::shared_ptr<platform::UsbBus> bus, AndroidCableParts parts,
                                     AndroidWatcherOptions options)
    : state_(std::move(state)),
      runtime_(std::move(runtime)),
      bus_(std::move(bus)),
      parts_(std::make_shared<AndroidCableParts>(std::move(parts))),
      options_(std::move(options)),
      active_(make_active_accessories()),
      hotplug_seen_(std::make_shared<std::atomic<bool>>(false)),
      last_full_scan_(state_.clock->steady_now() - kFullScanPeriod) {
  // Without the capability or a context of our own the watcher polls, and says nothing of it.
  if (!bus_->supports_hotplug()) return;
  auto context = bus_->open_event_context();
  if (!context) return;
  auto registered = (*context)->register_hotplug(
      [seen = hotplug_seen_] { seen->store(true, std::memory_order_relaxed); });
  if (!registered) {
    runtime::log_linef("[tessarix-usb] Android USB hotplug unavailable: {}",
                       registered.error().text);
    return;
  }
  events_ = std::move(*context);
}

void AndroidUsbWatcher::note_error(std::string_view error) const {
  if (parts_->note_error) parts_->note_error(error);
}

void AndroidUsbWatcher::run_pass() {
  const bool requested = take_accessory_mode_request(state_);
  // A broken lock counts as the answer that makes the pass scan.
  bool no_accessory = true;
  if (auto active = active_->try_lock_unpoisoned()) no_accessory = (*active)->empty();
  const bool no_display =
      !options_.second_screen_session_count || options_.second_screen_session_count() == 0;
  const bool hotplug = hotplug_seen_->exchange(false);
  const auto now = state_.clock->steady_now();
  const bool periodic =
      whole_seconds(now - last_full_scan_) >= static_cast<std::size_t>(kFullScanPeriod.count());
  const bool forced = requested || hotplug || periodic;
  // An accessory cable and a second screen both running: enumeration can disturb the stream,
  // so the bus is read only when something asks for it.
  if (!no_accessory && !no_display && !forced) return;

  last_full_scan_ = now;
  const bool trackpad_busy = state::read_trackpad_activity(state_);
  auto devices = bus_->list_devices();
  if (!devices) {
    note_error(kEnumerationUnavailable);
    return;
  }
  // Switching makes the phone leave the bus for a moment; not while someone is using it as a
  // trackpad, unless the scan was asked for.
  const bool may_switch = forced || !trackpad_busy;
  for (const auto& device : *devices) visit_device(device, may_switch);
}

void AndroidUsbWatcher::visit_device(const std::shared_ptr<platform::UsbDevice>& device,
                                     bool may_switch) {
  auto descriptor = device->descriptor();
  if (!descriptor) return;
  std::string key = device_key(*device);

  if (is_accessory_mode_device(*descriptor)) {
    last_attempt_.erase(key);
    const bool inserted = active_->lock()->insert(key).second;
    if (!inserted) return;  // its thread is running
    AccessoryHandOver hand_over{state_, runtime_, active_, device, std::move(key)};
    if (options_.start_accessory_thread) {
      options_.start_accessory_thread(std::move(hand_over));
      return;
    }
    // The thread constructor reports a refusal only by throwing. The key then leaves the set
    // again, so that a later pass tries once more.
    try {
      std::thread([hand_over = std::move(hand_over), parts = parts_]() mutable {
        run_android_accessory_thread(std::move(hand_over), *parts);
      }).detach();
    } catch (const std::system_error&) {
      active_->lock()->erase(device_key(*device));
    }
    return;
  }

  if (!may_switch || !is_switch_candidate(*device, *descriptor)) return;
  const auto now = state_.clock->steady_now();
  if (const auto last = last_attempt_.find(key); last != last_attempt_.end()) {
    if (whole_seconds(now - last->second) <
        static_cast<std::size_t>(kSwitchRequestThrottle.count())) {
      return;
    }
  }
  last_attempt_[key] = now;
  auto sent = send_accessory_identity(*device);
  if (sent) return;
  runtime::log_linef("[tessarix-usb] Android accessory-mode request failed: {}",
                     runtime::log_escaped(sent.error()));
  note_error(sent.error());
}

void AndroidUsbWatcher::wait_for_next_pass() {
  if (!events_) {
    pause_with(options_.sleep, kPassWait);
    return;
  }
  auto handled = events_->handle_events(kPassWait);
  if (handled) return;
  runtime::log_linef("[tessarix-usb] Android USB hotplug event error: {}", handled.error().text);
  pause_with(options_.sleep, kPassWait);
}

}  // namespace tessarix::cable
