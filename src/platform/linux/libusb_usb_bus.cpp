// The USB bus over libusb 1.0: every libusb handle (context, device reference, opened handle,
// configuration descriptor, device list, hot-plug registration) is owned by one RAII type here,
// and libusb's codes become our error kinds with libusb's own texts.
#include <libusb.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/usb_bus.h"

namespace tessarix::platform {
namespace {

UsbErrorKind kind_of(int code) {
  switch (code) {
    case LIBUSB_ERROR_IO:
      return UsbErrorKind::io;
    case LIBUSB_ERROR_INVALID_PARAM:
      return UsbErrorKind::invalid_param;
    case LIBUSB_ERROR_ACCESS:
      return UsbErrorKind::access;
    case LIBUSB_ERROR_NO_DEVICE:
      return UsbErrorKind::no_device;
    case LIBUSB_ERROR_NOT_FOUND:
      return UsbErrorKind::not_found;
    case LIBUSB_ERROR_BUSY:
      return UsbErrorKind::busy;
    case LIBUSB_ERROR_TIMEOUT:
      return UsbErrorKind::timeout;
    case LIBUSB_ERROR_OVERFLOW:
      return UsbErrorKind::overflow;
    case LIBUSB_ERROR_PIPE:
      return UsbErrorKind::pipe;
    case LIBUSB_ERROR_INTERRUPTED:
      return UsbErrorKind::interrupted;
    case LIBUSB_ERROR_NO_MEM:
      return UsbErrorKind::no_memory;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return UsbErrorKind::not_supported;
    default:
      return UsbErrorKind::other;
  }
}

UsbError usb_error(int code) {
  return UsbError{kind_of(code), libusb_strerror(code)};
}

// libusb reads a time-out of 0 as "no time-out"; never hand it one.
unsigned int timeout_ms(std::chrono::milliseconds timeout) {
  const auto clamped = std::clamp<std::chrono::milliseconds::rep>(
      timeout.count(), kShortestUsbTimeout.count(), UINT_MAX);
  return static_cast<unsigned int>(clamped);
}

// A transfer length as libusb takes it; larger requests are cut to what one transfer can carry.
int transfer_length(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

UsbTransferType transfer_type_of(std::uint8_t attributes) {
  switch (attributes & LIBUSB_TRANSFER_TYPE_MASK) {
    case LIBUSB_ENDPOINT_TRANSFER_TYPE_CONTROL:
      return UsbTransferType::control;
    case LIBUSB_ENDPOINT_TRANSFER_TYPE_ISOCHRONOUS:
      return UsbTransferType::isochronous;
    case LIBUSB_ENDPOINT_TRANSFER_TYPE_BULK:
      return UsbTransferType::bulk;
    default:
      return UsbTransferType::interrupt;
  }
}

struct ContextCloser {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
using ContextHandle = std::unique_ptr<libusb_context, ContextCloser>;

struct DeviceUnref {
  void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
using DeviceRef = std::unique_ptr<libusb_device, DeviceUnref>;

struct HandleCloser {
  void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using DeviceHandle = std::unique_ptr<libusb_device_handle, HandleCloser>;

struct ConfigFree {
  void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using ConfigHandle = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

// The list owns one reference to each device; the devices we keep take their own first.
struct DeviceListFree {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListFree>;

// The process's library context, made once; shared by every device so it outlives them.
struct SharedContext {
  ContextHandle context;
  UsbError failure;  // when `context` is empty
};

std::shared_ptr<SharedContext> make_context() {
  auto shared = std::make_shared<SharedContext>();
  libusb_context* context = nullptr;
  const int code = libusb_init(&context);
  if (code != LIBUSB_SUCCESS) {
    shared->failure = usb_error(code);
    return shared;
  }
  shared->context.reset(context);
  return shared;
}

UsbConfiguration read_configuration(const libusb_config_descriptor& config) {
  UsbConfiguration result;
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    UsbInterface ours;
    for (int s = 0; s < interface.num_altsetting; ++s) {
      const libusb_interface_descriptor& setting = interface.altsetting[s];
      UsbInterfaceSetting entry{
          .interface_number = setting.bInterfaceNumber,
          .alternate_setting = setting.bAlternateSetting,
          .interface_class = setting.bInterfaceClass,
          .interface_subclass = setting.bInterfaceSubClass,
          .interface_protocol = setting.bInterfaceProtocol,
          .endpoints = {},
      };
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        entry.endpoints.push_back(
            {endpoint.bEndpointAddress, transfer_type_of(endpoint.bmAttributes)});
      }
      ours.settings.push_back(std::move(entry));
    }
    result.interfaces.push_back(std::move(ours));
  }
  return result;
}

class LibusbOpenedDevice final : public OpenedUsbDevice {
 public:
  LibusbOpenedDevice(std::shared_ptr<SharedContext> context, DeviceHandle handle)
      : context_(std::move(context)), handle_(std::move(handle)) {}

  ~LibusbOpenedDevice() override {
    for (const std::uint8_t number : claimed_) {
      (void)libusb_release_interface(handle_.get(), number);
    }
  }

  std::expected<std::vector<std::uint8_t>, UsbError> control_in(
      const UsbControlSetup& setup, std::size_t length,
      std::chrono::milliseconds timeout) override {
    std::vector<std::uint8_t> data(std::min<std::size_t>(length, UINT16_MAX));
    const int moved = libusb_control_transfer(
        handle_.get(), setup.request_type, setup.request, setup.value, setup.index, data.data(),
        static_cast<std::uint16_t>(data.size()), timeout_ms(timeout));
    if (moved < 0) return std::unexpected(usb_error(moved));
    data.resize(static_cast<std::size_t>(moved));
    return data;
  }

  std::expected<std::size_t, UsbError> control_out(const UsbControlSetup& setup,
                                                   std::span<const std::uint8_t> data,
                                                   std::chrono::milliseconds timeout) override {
    if (data.size() > UINT16_MAX) {
      return std::unexpected(usb_error(LIBUSB_ERROR_INVALID_PARAM));
    }
    // libusb takes a mutable pointer for both directions; an OUT transfer only reads it.
    auto* bytes = const_cast<std::uint8_t*>(data.data());
    const int moved = libusb_control_transfer(
        handle_.get(), setup.request_type, setup.request, setup.value, setup.index, bytes,
        static_cast<std::uint16_t>(data.size()), timeout_ms(timeout));
    if (moved < 0) return std::unexpected(usb_error(moved));
    return static_cast<std::size_t>(moved);
  }

  std::expected<bool, UsbError> kernel_driver_active(std::uint8_t interface_number) override {
    const int answer = libusb_kernel_driver_active(handle_.get(), interface_number);
    if (answer < 0) return std::unexpected(usb_error(answer));
    return answer == 1;
  }

  std::expected<void, UsbError> detach_kernel_driver(std::uint8_t interface_number) override {
    const int code = libusb_detach_kernel_driver(handle_.get(), interface_number);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    return {};
  }

  std::expected<void, UsbError> claim_interface(std::uint8_t interface_number) override {
    const int code = libusb_claim_interface(handle_.get(), interface_number);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    const std::lock_guard lock(mutex_);
    claimed_.insert(interface_number);
    return {};
  }

  UsbTransferResult bulk_in(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                            std::chrono::milliseconds timeout) override {
    return bulk(endpoint, buffer.data(), buffer.size(), timeout);
  }

  UsbTransferResult bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                             std::chrono::milliseconds timeout) override {
    // As for control_out: libusb does not write into an OUT transfer's buffer.
    return bulk(endpoint, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), timeout);
  }

 private:
  UsbTransferResult bulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t size,
                         std::chrono::milliseconds timeout) {
    int moved = 0;
    const int code = libusb_bulk_transfer(handle_.get(), endpoint, data, transfer_length(size),
                                          &moved, timeout_ms(timeout));
    UsbTransferResult result;
    result.bytes = static_cast<std::size_t>(std::max(moved, 0));
    switch (code) {
      case LIBUSB_SUCCESS:
        return result;
      case LIBUSB_ERROR_TIMEOUT:
        result.status = UsbTransferStatus::timed_out;
        break;
      case LIBUSB_ERROR_INTERRUPTED:
        result.status = UsbTransferStatus::interrupted;
        break;
      case LIBUSB_ERROR_NO_DEVICE:
        result.status = UsbTransferStatus::no_device;
        break;
      default:
        result.status = UsbTransferStatus::failed;
        break;
    }
    result.error = libusb_strerror(code);
    return result;
  }

  std::shared_ptr<SharedContext> context_;  // declared first: the handle goes before it
  DeviceHandle handle_;
  std::mutex mutex_;
  std::set<std::uint8_t> claimed_;
};

class LibusbDevice final : public UsbDevice {
 public:
  LibusbDevice(std::shared_ptr<SharedContext> context, DeviceRef device)
      : context_(std::move(context)), device_(std::move(device)) {}

  std::uint8_t bus_number() const override { return libusb_get_bus_number(device_.get()); }
  std::uint8_t address() const override { return libusb_get_device_address(device_.get()); }

  std::expected<UsbDeviceDescriptor, UsbError> descriptor() override {
    libusb_device_descriptor descriptor{};
    const int code = libusb_get_device_descriptor(device_.get(), &descriptor);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    return UsbDeviceDescriptor{
        .vendor_id = descriptor.idVendor,
        .product_id = descriptor.idProduct,
        .device_class = descriptor.bDeviceClass,
        .configuration_count = descriptor.bNumConfigurations,
    };
  }

  std::expected<UsbConfiguration, UsbError> configuration(std::uint8_t index) override {
    libusb_config_descriptor* raw = nullptr;
    const int code = libusb_get_config_descriptor(device_.get(), index, &raw);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    const ConfigHandle config(raw);
    return read_configuration(*config);
  }

  std::expected<std::shared_ptr<OpenedUsbDevice>, UsbError> open() override {
    libusb_device_handle* raw = nullptr;
    const int code = libusb_open(device_.get(), &raw);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    return std::make_shared<LibusbOpenedDevice>(context_, DeviceHandle(raw));
  }

 private:
  std::shared_ptr<SharedContext> context_;
  DeviceRef device_;
};

// A context of the caller's own, with at most one hot-plug registration on it.
class LibusbEventContext final : public UsbEventContext {
 public:
  explicit LibusbEventContext(ContextHandle context) : context_(std::move(context)) {}

  ~LibusbEventContext() override {
    if (registered_) libusb_hotplug_deregister_callback(context_.get(), registration_);
  }

  std::expected<void, UsbError> register_hotplug(std::function<void()> on_change) override {
    if (registered_) return std::unexpected(usb_error(LIBUSB_ERROR_INVALID_PARAM));
    on_change_ = std::move(on_change);
    const int code = libusb_hotplug_register_callback(
        context_.get(),
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &LibusbEventContext::on_event, this, &registration_);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    registered_ = true;
    return {};
  }

  std::expected<void, UsbError> handle_events(std::chrono::milliseconds at_most) override {
    const auto wait = std::max(at_most, kShortestUsbTimeout);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    const int code = libusb_handle_events_timeout_completed(context_.get(), &tv, nullptr);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    return {};
  }

 private:
  static int LIBUSB_CALL on_event(libusb_context*, libusb_device*, libusb_hotplug_event,
                                  void* self) {
    auto* context = static_cast<LibusbEventContext*>(self);
    if (context->on_change_) context->on_change_();
    return 0;  // stay registered
  }

  ContextHandle context_;
  std::function<void()> on_change_;
  libusb_hotplug_callback_handle registration_{};
  bool registered_ = false;
};

class LibusbUsbBus final : public UsbBus {
 public:
  std::expected<std::vector<std::shared_ptr<UsbDevice>>, UsbError> list_devices() override {
    auto shared = context();
    if (!shared->context) return std::unexpected(shared->failure);
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(shared->context.get(), &raw);
    if (count < 0) return std::unexpected(usb_error(static_cast<int>(count)));
    const DeviceList list(raw);
    std::vector<std::shared_ptr<UsbDevice>> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (ssize_t i = 0; i < count; ++i) {
      devices.push_back(
          std::make_shared<LibusbDevice>(shared, DeviceRef(libusb_ref_device(raw[i]))));
    }
    return devices;
  }

  bool supports_hotplug() override {
    // The answer is a capability bit, not 1.
    return libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
  }

  std::expected<std::unique_ptr<UsbEventContext>, UsbError> open_event_context() override {
    libusb_context* raw = nullptr;
    const int code = libusb_init(&raw);
    if (code != LIBUSB_SUCCESS) return std::unexpected(usb_error(code));
    return std::make_unique<LibusbEventContext>(ContextHandle(raw));
  }

 private:
  std::shared_ptr<SharedContext> context() {
    std::call_once(made_, [this] { context_ = make_context(); });
    return context_;
  }

  std::once_flag made_;
  std::shared_ptr<SharedContext> context_;
};

}  // namespace

std::shared_ptr<UsbBus> make_usb_bus() {
  return std::make_shared<LibusbUsbBus>();
}

}  // namespace tessarix::platform
