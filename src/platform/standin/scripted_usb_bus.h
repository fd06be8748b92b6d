// The USB bus stand-in: devices a test plugs in with their descriptors, scripted answers to
// control requests (a request may make the device re-enumerate under a new address), bulk IN
// data, stalled endpoints and unplugging, with arrival and departure notices. It records what it
// was asked (runtime::kRecentRecordsKept entries of each kind at most, and at most
// kBulkOutBytesKept bytes written per device).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/usb_bus.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

inline constexpr std::size_t kBulkOutBytesKept = 1 << 20;

// An error of that kind with the text libusb gives it, for scripts and for the stand-in itself.
UsbError scripted_usb_error(UsbErrorKind kind);

struct ScriptedUsbDeviceModel;

// What the device answers to one control request; without `data` and `error` an IN request
// reads nothing and an OUT request is taken whole.
struct ScriptedControlReply {
  std::optional<UsbError> error;
  std::vector<std::uint8_t> data;  // what an IN request reads
  // The device leaves the bus after answering and comes back as this one (a new address).
  std::shared_ptr<ScriptedUsbDeviceModel> re_enumerate_as;
};

struct ScriptedUsbDeviceModel {
  std::uint8_t bus_number = 1;
  std::uint8_t address = 1;
  UsbDeviceDescriptor descriptor;
  std::optional<UsbError> descriptor_error;
  // One entry per configuration index; an error stands for a descriptor that cannot be read.
  std::vector<std::expected<UsbConfiguration, UsbError>> configurations;
  std::optional<UsbError> open_error;
  // Answers by request number; a request without one stalls (UsbErrorKind::pipe).
  std::map<std::uint8_t, ScriptedControlReply> control_replies;
  std::set<std::uint8_t> kernel_driver_interfaces;
  std::optional<UsbError> kernel_driver_query_error;
  std::map<std::uint8_t, UsbError> claim_errors;
};

// One control request as the device saw it.
struct ScriptedControlRecord {
  std::string device_key;  // "<bus>:<address>"
  UsbControlSetup setup;
  std::vector<std::uint8_t> data;  // what an OUT request carried
};

namespace detail {
struct ScriptedBusState;
}

class ScriptedUsbBus final : public UsbBus {
 public:
  ScriptedUsbBus();
  ~ScriptedUsbBus() override;

  std::expected<std::vector<std::shared_ptr<UsbDevice>>, UsbError> list_devices() override;
  bool supports_hotplug() override;
  std::expected<std::unique_ptr<UsbEventContext>, UsbError> open_event_context() override;

  // The model. Plugging a device in or out sends an arrival or departure notice.
  void plug_in(ScriptedUsbDeviceModel device);
  void unplug(const std::string& device_key);
  void set_list_error(std::optional<UsbError> error);
  void set_hotplug(bool supported, std::optional<UsbError> context_error = std::nullopt,
                   std::optional<UsbError> registration_error = std::nullopt,
                   std::optional<UsbError> event_error = std::nullopt);
  // Bytes the next bulk IN transfers on that endpoint read, each chunk by one transfer at most.
  void queue_bulk_in(const std::string& device_key, std::uint8_t endpoint,
                     std::vector<std::uint8_t> chunk);
  // A stalled OUT endpoint takes nothing: transfers wait out their time-out.
  void stall_bulk_out(const std::string& device_key, bool stalled);

  // The records, oldest first; taking clears them. Calls read "open 1:4", "claim 1:4 0",
  // "detach 1:4 0", "close 1:4".
  std::vector<ScriptedControlRecord> take_control_requests();
  std::vector<std::string> take_calls();
  std::vector<std::uint8_t> bulk_out_bytes(const std::string& device_key);
  std::vector<std::string> present_keys();

 private:
  std::shared_ptr<detail::ScriptedBusState> state_;
};

}  // namespace tessarix::platform
