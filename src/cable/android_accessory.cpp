// The accessory thread of one Android cable and the order in which its three parties end.
#include "cable/android_accessory.h"

#include <atomic>
#include <thread>
#include <utility>

#include "runtime/log.h"
#include "runtime/named_thread.h"

namespace tessarix::cable {
namespace {

BulkStatus bulk_status_of(platform::UsbTransferStatus status) {
  switch (status) {
    case platform::UsbTransferStatus::completed:
      return BulkStatus::completed;
    case platform::UsbTransferStatus::timed_out:
      return BulkStatus::timed_out;
    case platform::UsbTransferStatus::interrupted:
      return BulkStatus::interrupted;
    case platform::UsbTransferStatus::no_device:
      return BulkStatus::no_device;
    case platform::UsbTransferStatus::failed:
      return BulkStatus::failed;
  }
  return BulkStatus::failed;
}

BulkResult bulk_result_of(platform::UsbTransferResult result) {
  return BulkResult{bulk_status_of(result.status), result.bytes, std::move(result.error)};
}

class AccessoryBulkPipe final : public BulkPipe {
 public:
  explicit AccessoryBulkPipe(std::shared_ptr<platform::OpenedUsbDevice> device)
      : device_(std::move(device)) {}

  BulkResult read_in(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds timeout) override {
    return bulk_result_of(
        device_->bulk_in(endpoint, buffer, std::max(timeout, platform::kShortestUsbTimeout)));
  }

  BulkResult write_out(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                       std::chrono::milliseconds timeout) override {
    return bulk_result_of(
        device_->bulk_out(endpoint, bytes, std::max(timeout, platform::kShortestUsbTimeout)));
  }

 private:
  std::shared_ptr<platform::OpenedUsbDevice> device_;
};

bool is_accessory_setting(const platform::UsbInterfaceSetting& setting) {
  return setting.interface_class == 0xFF && setting.interface_subclass == 0xFF &&
         setting.interface_protocol == 0x00;
}

// The first bulk IN and first bulk OUT endpoint of the setting; none without both.
std::optional<AccessoryInterface> bulk_pair_of(const platform::UsbInterfaceSetting& setting) {
  std::optional<std::uint8_t> in, out;
  for (const auto& endpoint : setting.endpoints) {
    if (endpoint.type != platform::UsbTransferType::bulk) continue;
    if (endpoint.is_in() && !in) in = endpoint.address;
    if (!endpoint.is_in() && !out) out = endpoint.address;
  }
  if (!in || !out) return std::nullopt;
  return AccessoryInterface{setting.interface_number, *in, *out};
}

// What the writer thread leaves for the accessory thread; `finished` is also what the reader
// looks at before each transfer.
class WriterOutcome final : public WriterFinished {
 public:
  bool finished() const override { return finished_.load(std::memory_order_acquire); }
  void finish() { finished_.store(true, std::memory_order_release); }

  std::expected<void, std::string> result;
  bool panicked = false;  // written before finish(), read after the join

 private:
  std::atomic<bool> finished_{false};
};

// The key leaves the active set however the thread ends.
class ActiveKeyRelease {
 public:
  ActiveKeyRelease(std::shared_ptr<ActiveAccessories> active, std::string key)
      : active_(std::move(active)), key_(std::move(key)) {}
  ActiveKeyRelease(const ActiveKeyRelease&) = delete;
  ActiveKeyRelease& operator=(const ActiveKeyRelease&) = delete;
  ~ActiveKeyRelease() {
    if (active_) active_->lock()->erase(key_);
  }

 private:
  std::shared_ptr<ActiveAccessories> active_;
  std::string key_;
};

}  // namespace

std::shared_ptr<ActiveAccessories> make_active_accessories() {
  return std::make_shared<ActiveAccessories>("AOA device");
}

std::optional<AccessoryInterface> find_accessory_interface(
    const std::vector<platform::UsbConfiguration>& configurations) {
  for (const auto& configuration : configurations) {
    for (const auto& interface : configuration.interfaces) {
      for (const auto& setting : interface.settings) {
        if (!is_accessory_setting(setting)) continue;
        if (auto found = bulk_pair_of(setting)) return found;
      }
    }
  }
  return std::nullopt;
}

std::unique_ptr<BulkPipe> make_accessory_bulk_pipe(
    std::shared_ptr<platform::OpenedUsbDevice> device) {
  return std::make_unique<AccessoryBulkPipe>(std::move(device));
}

std::expected<void, std::string> open_android_accessory_session(
    platform::UsbDevice& device, const state::CompanionState& state,
    const boost::asio::any_io_executor& runtime, const AndroidCableParts& parts) {
  auto opened = device.open();
  if (!opened) return std::unexpected(opened.error().text);

  auto descriptor = device.descriptor();
  if (!descriptor) return std::unexpected(descriptor.error().text);
  std::vector<platform::UsbConfiguration> configurations;
  for (unsigned index = 0; index < descriptor->configuration_count; ++index) {
    auto configuration = device.configuration(static_cast<std::uint8_t>(index));
    if (!configuration) return std::unexpected(configuration.error().text);
    configurations.push_back(std::move(*configuration));
  }
  const auto accessory = find_accessory_interface(configurations);
  if (!accessory) return std::unexpected(std::string(kAoaInterfaceUnavailable));

  // Not every platform can ask or detach; a refusal there is no reason to give up the claim.
  auto& handle = **opened;
  if (auto active = handle.kernel_driver_active(accessory->interface_number); active && *active) {
    (void)handle.detach_kernel_driver(accessory->interface_number);
  }
  if (auto claimed = handle.claim_interface(accessory->interface_number); !claimed) {
    return std::unexpected(fmt::format("claiming AOA interface {} failed: {}",
                                       accessory->interface_number, claimed.error().text));
  }
  runtime::log_linef(
      "[tessarix-usb] Android cable transport opened: interface={} in=0x{:x} out=0x{:x}",
      accessory->interface_number, accessory->in_endpoint, accessory->out_endpoint);
  if (parts.settle_delay.count() > 0) std::this_thread::sleep_for(parts.settle_delay);

  auto [inbound_sender, inbound_receiver] = make_cable_channel(kInboundFrameCapacity);
  auto [send_queue_sender, send_queue_receiver] = make_cable_channel(kAndroidSendQueueCapacity);
  parts.start_session(state, std::move(inbound_receiver), std::move(send_queue_sender), runtime);

  // The writer shares the opened device; the device closes when the last of the two lets go.
  std::shared_ptr<BulkPipe> pipe = make_accessory_bulk_pipe(std::move(*opened));
  auto outcome = std::make_shared<WriterOutcome>();
  auto writer = runtime::spawn_named_thread(
      std::string(kAndroidWriterThread),
      [outcome, pipe, out_endpoint = accessory->out_endpoint, write = parts.write_frames,
       queue = std::move(send_queue_receiver)]() mutable {
        // The queue closes when the writer stops, so that the session sees it gone.
        CableReceiver send_queue = std::move(queue);
        try {
          outcome->result = write(send_queue, *pipe, out_endpoint);
        } catch (...) {
          // A writer that failed without an answer must still end the cable, not the program.
          outcome->panicked = true;
        }
        send_queue.close();
        outcome->finish();
      });
  if (!writer) {
    inbound_sender.close();
    return std::unexpected(writer.error());
  }

  auto read = parts.read_frames(*pipe, accessory->in_endpoint, inbound_sender, *outcome);
  // The reader gone ends a session still running; its end closes the send queue, and the writer
  // stops once it has written what was pending.
  inbound_sender.close();
  writer->join();

  if (outcome->panicked) return std::unexpected(std::string(kAndroidWriterPanicked));
  if (!read) return read;
  return outcome->result;
}

void run_android_accessory_thread(AccessoryHandOver hand_over, const AndroidCableParts& parts) {
  const ActiveKeyRelease release(hand_over.active, hand_over.key);
  auto result =
      open_android_accessory_session(*hand_over.device, hand_over.state, hand_over.runtime, parts);
  if (result) return;
  runtime::log_linef("[tessarix-usb] Android {}: {}", hand_over.key,
                     runtime::log_escaped(result.error()));
  if (parts.note_error) parts.note_error(result.error());
}

}  // namespace tessarix::cable
