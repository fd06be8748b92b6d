// The Android watcher's parts: which devices are in accessory mode and which may be asked to
// switch, the switch request itself, and one pass of the watcher, which the thread
// "Tessarix-Android-USB" (android_transport.h) repeats for the life of the process.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "cable/android_accessory.h"
#include "platform/usb_bus.h"
#include "state/companion_state.h"

namespace tessarix::cable {

inline constexpr std::uint16_t kGoogleVendor = 0x18D1;
inline constexpr std::uint16_t kAppleVendor = 0x05AC;

// The six AOA identity strings, in the order and at the indexes they are sent.
struct AccessoryIdentity {
  std::array<std::string_view, 6> fields;
};
const AccessoryIdentity& accessory_identity();

inline constexpr std::string_view kEnumerationUnavailable = "USB device enumeration unavailable";

// How long a device that was asked to switch is left alone, and how often the bus is read even
// when nothing asks for it.
inline constexpr std::chrono::seconds kSwitchRequestThrottle{15};
inline constexpr std::chrono::seconds kFullScanPeriod{30};
inline constexpr std::chrono::seconds kPassWait{2};
// The one-shot switch: devices asked at most, and the polls for one coming back.
inline constexpr std::size_t kOneShotRequestLimit = 4;
inline constexpr int kOneShotPolls = 40;
inline constexpr std::chrono::milliseconds kOneShotPollInterval{200};

using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Sleeps through `sleep`, or for real when it is empty.
void pause_with(const Sleeper& sleep, std::chrono::milliseconds duration);

// "<bus>:<address>", both in decimal.
std::string device_key(const platform::UsbDevice& device);
// Google's vendor with an accessory product (with or without audio and debugging), not the
// audio-only ones.
bool is_accessory_mode_device(const platform::UsbDeviceDescriptor& descriptor);
// A phone that may be asked to switch: no accessory, no Apple device, no hub, a configuration,
// and a still-image interface or an Android debugging or transfer interface in one of them.
bool is_switch_candidate(platform::UsbDevice& device,
                         const platform::UsbDeviceDescriptor& descriptor);

// Opens the device, asks it to re-enumerate as an accessory with our identity, and closes it.
// Success, without a request, also for a device that does not speak AOA.
std::expected<void, std::string> send_accessory_identity(platform::UsbDevice& device);

// The one-shot switch of every connected candidate over `bus`.
void request_accessory_mode_on_bus(platform::UsbBus& bus, const Sleeper& sleep);

// Whether a second-screen request for accessory mode is pending and unexpired; an expired one is
// cleared.
bool take_accessory_mode_request(const state::CompanionState& state);

struct AndroidWatcherOptions {
  // Starts the accessory thread of one device; a detached thread running
  // run_android_accessory_thread when empty.
  std::function<void(AccessoryHandOver)> start_accessory_thread;
  // The running second-screen sessions; none while the program has no second screen.
  std::function<std::size_t()> second_screen_session_count;
  Sleeper sleep;  // the real one when empty
};

class AndroidUsbWatcher {
 public:
  // The watcher's start: its own event context with the hot-plug notices where the bus has them,
  // and a last full scan far enough back that the first pass scans.
  AndroidUsbWatcher(state::CompanionState state, boost::asio::any_io_executor runtime,
                    std::shared_ptr<platform::UsbBus> bus, AndroidCableParts parts,
                    AndroidWatcherOptions options = {});

  void run_pass();
  // Until the next pass: the bus's events for at most kPassWait, or a sleep.
  void wait_for_next_pass();

  bool hotplug_registered() const { return events_ != nullptr; }
  const std::shared_ptr<ActiveAccessories>& active_accessories() const { return active_; }

 private:
  void visit_device(const std::shared_ptr<platform::UsbDevice>& device, bool may_switch);
  void note_error(std::string_view error) const;

  state::CompanionState state_;
  boost::asio::any_io_executor runtime_;
  std::shared_ptr<platform::UsbBus> bus_;
  std::shared_ptr<AndroidCableParts> parts_;
  AndroidWatcherOptions options_;
  std::shared_ptr<ActiveAccessories> active_;
  std::map<std::string, state::SteadyInstant> last_attempt_;
  std::shared_ptr<std::atomic<bool>> hotplug_seen_;
  std::unique_ptr<platform::UsbEventContext> events_;  // set while the notices are registered
  state::SteadyInstant last_full_scan_;
};

}  // namespace tessarix::cable
