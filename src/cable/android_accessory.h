// One Android phone in accessory mode: its accessory thread opens the device, claims the
// accessory interface, starts the cable's session on the main runtime and its writer thread, and
// reads the cable's frames itself until one of the three ends it. The session, the frame reader
// and writer and the cable status belong to other parts of the cable; they come in as
// `AndroidCableParts`, which the program fills with the real ones (android_cable_parts.cpp).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cable/bulk_pipe.h"
#include "cable/cable_channel.h"
#include "cable/cable_frames.h"
#include "platform/usb_bus.h"
#include "runtime/named_lock.h"
#include "state/companion_state.h"

namespace tessarix::cable {

inline constexpr std::string_view kAoaInterfaceUnavailable = "AOA interface unavailable";
inline constexpr std::string_view kAndroidWriterPanicked = "Android USB writer panicked";
inline constexpr std::string_view kAndroidWriterThread = "Tessarix-Android-USB-Writer";

// The keys of the accessory-mode devices whose accessory thread runs.
using ActiveAccessories = runtime::NamedLock<std::set<std::string>>;
std::shared_ptr<ActiveAccessories> make_active_accessories();  // "AOA device"

// What one Android cable needs of the rest of the cable.
struct AndroidCableParts {
  // Starts the cable's session as a task of `runtime`, on a strand of its own; the session owns
  // the two channel ends it is given.
  std::function<void(state::CompanionState state, CableReceiver inbound, CableSender outbound,
                     boost::asio::any_io_executor runtime)>
      start_session;
  std::function<std::expected<void, std::string>(
      BulkPipe& pipe, std::uint8_t in_endpoint, CableSender& inbound, const WriterFinished& writer)>
      read_frames;
  std::function<std::expected<void, std::string>(CableReceiver& send_queue, BulkPipe& pipe,
                                                 std::uint8_t out_endpoint)>
      write_frames;
  // Records the Android last error of the cable status; empty where there is no status.
  std::function<void(std::string_view error)> note_error;
  // The pause between claiming the interface and the first transfer, which phones need.
  std::chrono::milliseconds settle_delay{500};
};

// What the watcher hands to an accessory thread.
struct AccessoryHandOver {
  state::CompanionState state;
  boost::asio::any_io_executor runtime;
  std::shared_ptr<ActiveAccessories> active;
  std::shared_ptr<platform::UsbDevice> device;
  std::string key;  // "<bus>:<address>", both in decimal
};

struct AccessoryInterface {
  std::uint8_t interface_number = 0;
  std::uint8_t in_endpoint = 0;
  std::uint8_t out_endpoint = 0;
  friend bool operator==(const AccessoryInterface&, const AccessoryInterface&) = default;
};

// The first setting of class 0xFF, subclass 0xFF, protocol 0 with a bulk IN and a bulk OUT
// endpoint, configuration by configuration, interface by interface, setting by setting.
std::optional<AccessoryInterface> find_accessory_interface(
    const std::vector<platform::UsbConfiguration>& configurations);

// The device's two bulk endpoints for the frame code, over the opened device it shares.
std::unique_ptr<BulkPipe> make_accessory_bulk_pipe(
    std::shared_ptr<platform::OpenedUsbDevice> device);

// Opens the device and runs its cable on the calling thread until it ends; why it ended, when
// that was not the clean end.
std::expected<void, std::string> open_android_accessory_session(
    platform::UsbDevice& device, const state::CompanionState& state,
    const boost::asio::any_io_executor& runtime, const AndroidCableParts& parts);

// Body of one accessory thread: the session, its failure logged and recorded, then the key
// leaves the active set so that the watcher's next pass may start the device again.
void run_android_accessory_thread(AccessoryHandOver hand_over, const AndroidCableParts& parts);

// The real session, frame reader and writer, and the state's cable status.
AndroidCableParts android_cable_parts(const state::CompanionState& state);

}  // namespace tessarix::cable
