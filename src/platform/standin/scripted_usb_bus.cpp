// The scripted model behind ScriptedUsbBus. Waits (an empty IN endpoint, a stalled OUT endpoint,
// no pending notice) last at most the time-out the caller gave, and end early when the model
// changes.
#include "platform/standin/scripted_usb_bus.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace tessarix::platform {

UsbError scripted_usb_error(UsbErrorKind kind) {
  switch (kind) {
    case UsbErrorKind::io:
      return {kind, "Input/Output Error"};
    case UsbErrorKind::invalid_param:
      return {kind, "Invalid parameter"};
    case UsbErrorKind::access:
      return {kind, "Access denied (insufficient permissions)"};
    case UsbErrorKind::no_device:
      return {kind, "No such device (it may have been disconnected)"};
    case UsbErrorKind::not_found:
      return {kind, "Entity not found"};
    case UsbErrorKind::busy:
      return {kind, "Resource busy"};
    case UsbErrorKind::timeout:
      return {kind, "Operation timed out"};
    case UsbErrorKind::overflow:
      return {kind, "Overflow"};
    case UsbErrorKind::pipe:
      return {kind, "Pipe error"};
    case UsbErrorKind::interrupted:
      return {kind, "System call interrupted (perhaps due to signal)"};
    case UsbErrorKind::no_memory:
      return {kind, "Insufficient memory"};
    case UsbErrorKind::not_supported:
      return {kind, "Operation not supported or unimplemented on this platform"};
    case UsbErrorKind::other:
      return {kind, "Other error"};
  }
  return {UsbErrorKind::other, "Other error"};
}

namespace detail {

struct ScriptedDeviceSlot {
  ScriptedUsbDeviceModel model;
  std::string key;
  bool present = true;
  std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> bulk_in;
  bool out_stalled = false;
  std::deque<std::uint8_t> bulk_out;
};

struct ScriptedEventRegistration {
  std::function<void()> on_change;
  std::size_t pending = 0;
};

struct ScriptedBusState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<ScriptedDeviceSlot>> devices;  // the present ones, in plug order
  std::optional<UsbError> list_error;
  bool hotplug = true;
  std::optional<UsbError> context_error;
  std::optional<UsbError> registration_error;
  std::optional<UsbError> event_error;
  std::vector<std::shared_ptr<ScriptedEventRegistration>> registrations;
  runtime::RecentRecords<ScriptedControlRecord> control_requests;
  runtime::RecentRecords<std::string> calls;

  // With `mutex` held.
  void notify_change() {
    for (auto& registration : registrations) ++registration->pending;
    changed.notify_all();
  }
  void add(ScriptedUsbDeviceModel model) {
    auto slot = std::make_shared<ScriptedDeviceSlot>();
    slot->key = std::to_string(model.bus_number) + ":" + std::to_string(model.address);
    slot->model = std::move(model);
    devices.push_back(std::move(slot));
    notify_change();
  }
  void remove(const std::string& key) {
    const auto found =
        std::ranges::find_if(devices, [&](const auto& slot) { return slot->key == key; });
    if (found == devices.end()) return;
    (*found)->present = false;
    devices.erase(found);
    notify_change();
  }
};

}  // namespace detail

namespace {

using detail::ScriptedBusState;
using detail::ScriptedDeviceSlot;

class ScriptedOpenedDevice final : public OpenedUsbDevice {
 public:
  ScriptedOpenedDevice(std::shared_ptr<ScriptedBusState> state,
                       std::shared_ptr<ScriptedDeviceSlot> slot)
      : state_(std::move(state)), slot_(std::move(slot)) {}

  ~ScriptedOpenedDevice() override {
    const std::lock_guard lock(state_->mutex);
    state_->calls.push_back("close " + slot_->key);
  }

  std::expected<std::vector<std::uint8_t>, UsbError> control_in(
      const UsbControlSetup& setup, std::size_t length, std::chrono::milliseconds) override {
    auto reply = answer(setup, {});
    if (!reply) return std::unexpected(reply.error());
    auto data = std::move(*reply);
    if (data.size() > length) data.resize(length);
    return data;
  }

  std::expected<std::size_t, UsbError> control_out(const UsbControlSetup& setup,
                                                   std::span<const std::uint8_t> data,
                                                   std::chrono::milliseconds) override {
    auto reply = answer(setup, std::vector<std::uint8_t>(data.begin(), data.end()));
    if (!reply) return std::unexpected(reply.error());
    return data.size();
  }

  std::expected<bool, UsbError> kernel_driver_active(std::uint8_t interface_number) override {
    const std::lock_guard lock(state_->mutex);
    if (slot_->model.kernel_driver_query_error) {
      return std::unexpected(*slot_->model.kernel_driver_query_error);
    }
    return slot_->model.kernel_driver_interfaces.contains(interface_number);
  }

  std::expected<void, UsbError> detach_kernel_driver(std::uint8_t interface_number) override {
    const std::lock_guard lock(state_->mutex);
    state_->calls.push_back("detach " + slot_->key + " " + std::to_string(interface_number));
    slot_->model.kernel_driver_interfaces.erase(interface_number);
    return {};
  }

  std::expected<void, UsbError> claim_interface(std::uint8_t interface_number) override {
    const std::lock_guard lock(state_->mutex);
    state_->calls.push_back("claim " + slot_->key + " " + std::to_string(interface_number));
    if (!slot_->present) return std::unexpected(scripted_usb_error(UsbErrorKind::no_device));
    const auto refused = slot_->model.claim_errors.find(interface_number);
    if (refused != slot_->model.claim_errors.end()) return std::unexpected(refused->second);
    return {};
  }

  UsbTransferResult bulk_in(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                            std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    auto& queue = slot_->bulk_in[endpoint];
    state_->changed.wait_for(lock, std::max(timeout, kShortestUsbTimeout),
                             [&] { return !slot_->present || !queue.empty(); });
    if (!slot_->present) return gone();
    if (queue.empty()) return timed_out();
    auto& chunk = queue.front();
    const std::size_t count = std::min(chunk.size(), buffer.size());
    std::copy_n(chunk.begin(), count, buffer.begin());
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    if (chunk.empty()) queue.pop_front();
    return UsbTransferResult{UsbTransferStatus::completed, count, {}};
  }

  UsbTransferResult bulk_out(std::uint8_t, std::span<const std::uint8_t> bytes,
                             std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::max(timeout, kShortestUsbTimeout),
                             [&] { return !slot_->present || !slot_->out_stalled; });
    if (!slot_->present) return gone();
    if (slot_->out_stalled) return timed_out();
    auto& kept = slot_->bulk_out;
    kept.insert(kept.end(), bytes.begin(), bytes.end());
    if (kept.size() > kBulkOutBytesKept) {
      kept.erase(kept.begin(),
                 kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - kBulkOutBytesKept));
    }
    return UsbTransferResult{UsbTransferStatus::completed, bytes.size(), {}};
  }

 private:
  static UsbTransferResult gone() {
    return {UsbTransferStatus::no_device, 0, scripted_usb_error(UsbErrorKind::no_device).text};
  }
  static UsbTransferResult timed_out() {
    return {UsbTransferStatus::timed_out, 0, scripted_usb_error(UsbErrorKind::timeout).text};
  }

  std::expected<std::vector<std::uint8_t>, UsbError> answer(const UsbControlSetup& setup,
                                                            std::vector<std::uint8_t> sent) {
    const std::lock_guard lock(state_->mutex);
    state_->control_requests.push_back({slot_->key, setup, std::move(sent)});
    if (!slot_->present) return std::unexpected(scripted_usb_error(UsbErrorKind::no_device));
    const auto found = slot_->model.control_replies.find(setup.request);
    if (found == slot_->model.control_replies.end()) {
      return std::unexpected(scripted_usb_error(UsbErrorKind::pipe));
    }
    const ScriptedControlReply reply = found->second;
    if (reply.error) return std::unexpected(*reply.error);
    if (reply.re_enumerate_as) {
      state_->remove(slot_->key);
      state_->add(*reply.re_enumerate_as);
    }
    return reply.data;
  }

  std::shared_ptr<ScriptedBusState> state_;
  std::shared_ptr<ScriptedDeviceSlot> slot_;
};

class ScriptedDevice final : public UsbDevice {
 public:
  ScriptedDevice(std::shared_ptr<ScriptedBusState> state, std::shared_ptr<ScriptedDeviceSlot> slot)
      : state_(std::move(state)), slot_(std::move(slot)) {}

  std::uint8_t bus_number() const override { return slot_->model.bus_number; }
  std::uint8_t address() const override { return slot_->model.address; }

  std::expected<UsbDeviceDescriptor, UsbError> descriptor() override {
    const std::lock_guard lock(state_->mutex);
    if (slot_->model.descriptor_error) return std::unexpected(*slot_->model.descriptor_error);
    return slot_->model.descriptor;
  }

  std::expected<UsbConfiguration, UsbError> configuration(std::uint8_t index) override {
    const std::lock_guard lock(state_->mutex);
    if (index >= slot_->model.configurations.size()) {
      return std::unexpected(scripted_usb_error(UsbErrorKind::not_found));
    }
    return slot_->model.configurations[index];
  }

  std::expected<std::shared_ptr<OpenedUsbDevice>, UsbError> open() override {
    {
      const std::lock_guard lock(state_->mutex);
      state_->calls.push_back("open " + slot_->key);
      if (slot_->model.open_error) return std::unexpected(*slot_->model.open_error);
      if (!slot_->present) return std::unexpected(scripted_usb_error(UsbErrorKind::no_device));
    }
    return std::make_shared<ScriptedOpenedDevice>(state_, slot_);
  }

 private:
  std::shared_ptr<ScriptedBusState> state_;
  std::shared_ptr<ScriptedDeviceSlot> slot_;
};

class ScriptedEventContext final : public UsbEventContext {
 public:
  explicit ScriptedEventContext(std::shared_ptr<ScriptedBusState> state)
      : state_(std::move(state)) {}

  ~ScriptedEventContext() override {
    if (!registration_) return;
    const std::lock_guard lock(state_->mutex);
    std::erase(state_->registrations, registration_);
  }

  std::expected<void, UsbError> register_hotplug(std::function<void()> on_change) override {
    const std::lock_guard lock(state_->mutex);
    if (state_->registration_error) return std::unexpected(*state_->registration_error);
    if (registration_) return std::unexpected(scripted_usb_error(UsbErrorKind::invalid_param));
    registration_ = std::make_shared<detail::ScriptedEventRegistration>();
    registration_->on_change = std::move(on_change);
    state_->registrations.push_back(registration_);
    return {};
  }

  std::expected<void, UsbError> handle_events(std::chrono::milliseconds at_most) override {
    std::size_t notices = 0;
    {
      std::unique_lock lock(state_->mutex);
      if (state_->event_error) return std::unexpected(*state_->event_error);
      if (!registration_) return {};
      state_->changed.wait_for(lock, std::max(at_most, kShortestUsbTimeout),
                               [&] { return registration_->pending > 0; });
      notices = std::exchange(registration_->pending, 0);
    }
    // Outside the lock, as libusb runs its callbacks: the callback may look at the bus.
    for (std::size_t i = 0; i < notices; ++i) registration_->on_change();
    return {};
  }

 private:
  std::shared_ptr<ScriptedBusState> state_;
  std::shared_ptr<detail::ScriptedEventRegistration> registration_;
};

}  // namespace

ScriptedUsbBus::ScriptedUsbBus() : state_(std::make_shared<ScriptedBusState>()) {}
ScriptedUsbBus::~ScriptedUsbBus() = default;

std::expected<std::vector<std::shared_ptr<UsbDevice>>, UsbError> ScriptedUsbBus::list_devices() {
  const std::lock_guard lock(state_->mutex);
  if (state_->list_error) return std::unexpected(*state_->list_error);
  std::vector<std::shared_ptr<UsbDevice>> devices;
  for (const auto& slot : state_->devices) {
    devices.push_back(std::make_shared<ScriptedDevice>(state_, slot));
  }
  return devices;
}

bool ScriptedUsbBus::supports_hotplug() {
  const std::lock_guard lock(state_->mutex);
  return state_->hotplug;
}

std::expected<std::unique_ptr<UsbEventContext>, UsbError> ScriptedUsbBus::open_event_context() {
  const std::lock_guard lock(state_->mutex);
  if (state_->context_error) return std::unexpected(*state_->context_error);
  return std::make_unique<ScriptedEventContext>(state_);
}

void ScriptedUsbBus::plug_in(ScriptedUsbDeviceModel device) {
  const std::lock_guard lock(state_->mutex);
  state_->add(std::move(device));
}

void ScriptedUsbBus::unplug(const std::string& device_key) {
  const std::lock_guard lock(state_->mutex);
  state_->remove(device_key);
}

void ScriptedUsbBus::set_list_error(std::optional<UsbError> error) {
  const std::lock_guard lock(state_->mutex);
  state_->list_error = std::move(error);
}

void ScriptedUsbBus::set_hotplug(bool supported, std::optional<UsbError> context_error,
                                 std::optional<UsbError> registration_error,
                                 std::optional<UsbError> event_error) {
  const std::lock_guard lock(state_->mutex);
  state_->hotplug = supported;
  state_->context_error = std::move(context_error);
  state_->registration_error = std::move(registration_error);
  state_->event_error = std::move(event_error);
}

void ScriptedUsbBus::queue_bulk_in(const std::string& device_key, std::uint8_t endpoint,
                                   std::vector<std::uint8_t> chunk) {
  const std::lock_guard lock(state_->mutex);
  for (auto& slot : state_->devices) {
    if (slot->key == device_key) slot->bulk_in[endpoint].push_back(std::move(chunk));
  }
  state_->changed.notify_all();
}

void ScriptedUsbBus::stall_bulk_out(const std::string& device_key, bool stalled) {
  const std::lock_guard lock(state_->mutex);
  for (auto& slot : state_->devices) {
    if (slot->key == device_key) slot->out_stalled = stalled;
  }
  state_->changed.notify_all();
}

std::vector<ScriptedControlRecord> ScriptedUsbBus::take_control_requests() {
  const std::lock_guard lock(state_->mutex);
  return state_->control_requests.take();
}

std::vector<std::string> ScriptedUsbBus::take_calls() {
  const std::lock_guard lock(state_->mutex);
  return state_->calls.take();
}

std::vector<std::uint8_t> ScriptedUsbBus::bulk_out_bytes(const std::string& device_key) {
  const std::lock_guard lock(state_->mutex);
  for (const auto& slot : state_->devices) {
    if (slot->key == device_key) return {slot->bulk_out.begin(), slot->bulk_out.end()};
  }
  return {};
}

std::vector<std::string> ScriptedUsbBus::present_keys() {
  const std::lock_guard lock(state_->mutex);
  std::vector<std::string> keys;
  for (const auto& slot : state_->devices) keys.push_back(slot->key);
  return keys;
}

}  // namespace tessarix::platform
