// The USB bus as the Android cable sees it: the devices present with their descriptors, opening
// one for control and bulk transfers on a claimed interface, and arrival and departure notices.
// Which devices matter and what is sent to them is decided above this layer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessarix::platform {

// Why a bus operation failed, in the kinds callers branch on; `text` is the USB library's own
// description, the one shown to the user.
enum class UsbErrorKind : std::uint8_t {
  io,
  invalid_param,
  access,
  no_device,
  not_found,
  busy,
  timeout,
  overflow,
  pipe,  // the endpoint stalled (a refused control request, a halted bulk endpoint)
  interrupted,
  no_memory,
  not_supported,
  other,
};

struct UsbError {
  UsbErrorKind kind = UsbErrorKind::other;
  std::string text;
};

enum class UsbTransferType : std::uint8_t { control, isochronous, bulk, interrupt };

struct UsbEndpoint {
  std::uint8_t address = 0;  // bit 0x80 set for IN (device to host)
  UsbTransferType type = UsbTransferType::bulk;
  bool is_in() const { return (address & 0x80) != 0; }
};

// One alternate setting of one interface.
struct UsbInterfaceSetting {
  std::uint8_t interface_number = 0;
  std::uint8_t alternate_setting = 0;
  std::uint8_t interface_class = 0;
  std::uint8_t interface_subclass = 0;
  std::uint8_t interface_protocol = 0;
  std::vector<UsbEndpoint> endpoints;  // in descriptor order
};

// One interface: its alternate settings in descriptor order.
struct UsbInterface {
  std::vector<UsbInterfaceSetting> settings;
};

struct UsbConfiguration {
  std::vector<UsbInterface> interfaces;
};

struct UsbDeviceDescriptor {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t device_class = 0;
  std::uint8_t configuration_count = 0;
};

// The setup packet of a control transfer; the data stage's direction is bit 0x80 of
// `request_type`.
struct UsbControlSetup {
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
};

// How one bulk transfer ended; `bytes` counts what moved, also when it did not complete.
enum class UsbTransferStatus : std::uint8_t {
  completed,
  timed_out,
  interrupted,
  no_device,
  failed
};

struct UsbTransferResult {
  UsbTransferStatus status = UsbTransferStatus::completed;
  std::size_t bytes = 0;
  std::string error;  // the library's text when not completed
};

// Time-outs below this are raised to it: the USB library reads 0 as "wait for ever".
inline constexpr std::chrono::milliseconds kShortestUsbTimeout{1};

// A device opened for transfers. Shared by the threads of one cable; closing it (the last owner
// letting go) releases the interfaces it claimed.
class OpenedUsbDevice {
 public:
  virtual ~OpenedUsbDevice() = default;

  // A control transfer reading at most `length` bytes; the bytes that arrived.
  virtual std::expected<std::vector<std::uint8_t>, UsbError> control_in(
      const UsbControlSetup& setup, std::size_t length, std::chrono::milliseconds timeout) = 0;
  // A control transfer writing `data` (possibly none); the count written.
  virtual std::expected<std::size_t, UsbError> control_out(const UsbControlSetup& setup,
                                                           std::span<const std::uint8_t> data,
                                                           std::chrono::milliseconds timeout) = 0;

  virtual std::expected<bool, UsbError> kernel_driver_active(std::uint8_t interface_number) = 0;
  virtual std::expected<void, UsbError> detach_kernel_driver(std::uint8_t interface_number) = 0;
  virtual std::expected<void, UsbError> claim_interface(std::uint8_t interface_number) = 0;

  virtual UsbTransferResult bulk_in(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                    std::chrono::milliseconds timeout) = 0;
  virtual UsbTransferResult bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                                     std::chrono::milliseconds timeout) = 0;
};

// A device as listed; it stays valid (and can still be opened, or fail to) after it was unplugged.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  virtual std::uint8_t bus_number() const = 0;
  virtual std::uint8_t address() const = 0;
  virtual std::expected<UsbDeviceDescriptor, UsbError> descriptor() = 0;
  // The configuration descriptor of that index (0 up to the count minus one).
  virtual std::expected<UsbConfiguration, UsbError> configuration(std::uint8_t index) = 0;
  virtual std::expected<std::shared_ptr<OpenedUsbDevice>, UsbError> open() = 0;
};

// A bus context of the caller's own, on which arrival and departure notices are handled.
class UsbEventContext {
 public:
  virtual ~UsbEventContext() = default;
  // Calls `on_change` (with no device: it must not keep one) for every arrival and departure,
  // from inside handle_events, until the context is destroyed. One registration per context.
  virtual std::expected<void, UsbError> register_hotplug(std::function<void()> on_change) = 0;
  // Handles pending events, waiting for one at most `at_most` (at least kShortestUsbTimeout).
  virtual std::expected<void, UsbError> handle_events(std::chrono::milliseconds at_most) = 0;
};

class UsbBus {
 public:
  virtual ~UsbBus() = default;
  // The devices present, in the library's order.
  virtual std::expected<std::vector<std::shared_ptr<UsbDevice>>, UsbError> list_devices() = 0;
  // Whether arrival and departure notices exist on this computer at all.
  virtual bool supports_hotplug() = 0;
  virtual std::expected<std::unique_ptr<UsbEventContext>, UsbError> open_event_context() = 0;
};

// This platform's bus over libusb 1.0. Its library context is made at the first use; when that
// fails, every operation answers the failure.
std::shared_ptr<UsbBus> make_usb_bus();

}  // namespace tessarix::platform
