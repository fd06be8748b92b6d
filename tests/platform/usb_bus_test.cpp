// The USB bus: the libusb backend on this computer (which has no phone, and may have no USB at
// all inside the test namespace), and the scripted stand-in's model that the cable's tests build
// on: re-enumeration under a new address, stalls, unplugging, notices and bounded records.
#include "platform/usb_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "platform/standin/scripted_usb_bus.h"

namespace tessarix::platform {
namespace {

using namespace std::chrono_literals;

TEST(LibusbBus, EnumeratesThisComputer) {
  auto bus = make_usb_bus();
  auto devices = bus->list_devices();
  if (!devices) {
    // No USB in the namespace (or no permission): the library's own reason, never a crash.
    std::cout << "USB enumeration unavailable: " << devices.error().text << "\n";
    EXPECT_FALSE(devices.error().text.empty());
    return;
  }
  std::size_t accessories = 0;
  for (const auto& device : *devices) {
    auto descriptor = device->descriptor();
    ASSERT_TRUE(descriptor) << descriptor.error().text;
    for (std::uint8_t index = 0; index < descriptor->configuration_count; ++index) {
      (void)device->configuration(index);  // readable or not, it must answer
    }
    if (descriptor->vendor_id == 0x18D1 && (descriptor->product_id & 0xFFFA) == 0x2D00) {
      ++accessories;
    }
  }
  std::cout << devices->size() << " USB devices, " << accessories
            << " Android phones in accessory mode\n";
}

TEST(LibusbBus, HotplugContextHandlesEventsWithinItsTimeout) {
  auto bus = make_usb_bus();
  if (!bus->supports_hotplug()) GTEST_SKIP() << "libusb without hot-plug here";
  auto context = bus->open_event_context();
  if (!context) GTEST_SKIP() << "no libusb context: " << context.error().text;
  ASSERT_TRUE((*context)->register_hotplug([] {}));
  const auto start = std::chrono::steady_clock::now();
  // A zero wait is raised to the shortest one: libusb must never be told to wait for ever.
  EXPECT_TRUE((*context)->handle_events(0ms));
  EXPECT_TRUE((*context)->handle_events(20ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

ScriptedUsbDeviceModel phone(std::uint8_t address) {
  ScriptedUsbDeviceModel model;
  model.address = address;
  model.descriptor = {
      .vendor_id = 0x04E8, .product_id = 0x6860, .device_class = 0, .configuration_count = 1};
  model.configurations.push_back(UsbConfiguration{});
  return model;
}

TEST(ScriptedUsbBus, AControlReplyCanReEnumerateTheDevice) {
  ScriptedUsbBus bus;
  auto model = phone(4);
  auto after = std::make_shared<ScriptedUsbDeviceModel>(phone(9));
  model.control_replies[53] = {.error = std::nullopt, .data = {}, .re_enumerate_as = after};
  bus.plug_in(model);
  auto context = bus.open_event_context();
  ASSERT_TRUE(context);
  int notices = 0;
  ASSERT_TRUE((*context)->register_hotplug([&] { ++notices; }));

  auto devices = bus.list_devices();
  auto opened = devices->front()->open();
  ASSERT_TRUE(opened);
  EXPECT_FALSE((*opened)->control_out({0x40, 52, 0, 0}, {}, 1000ms)) << "no reply: a stall";
  EXPECT_TRUE((*opened)->control_out({0x40, 53, 0, 0}, {}, 1000ms));
  EXPECT_EQ(bus.present_keys(), std::vector<std::string>{"1:9"});
  EXPECT_EQ((*opened)->control_in({0xC0, 51, 0, 0}, 2, 1000ms).error().kind,
            UsbErrorKind::no_device)
      << "the old handle is gone with its device";
  ASSERT_TRUE((*context)->handle_events(10ms));
  EXPECT_EQ(notices, 2) << "departure and arrival";
  EXPECT_EQ(bus.take_control_requests().size(), 3u);
}

TEST(ScriptedUsbBus, BulkEndpointsStallAndUnplug) {
  ScriptedUsbBus bus;
  bus.plug_in(phone(4));
  auto opened = bus.list_devices()->front()->open();
  ASSERT_TRUE(opened);
  std::array<std::uint8_t, 4> buffer{};

  bus.queue_bulk_in("1:4", 0x81, {1, 2, 3, 4, 5, 6});
  auto read = (*opened)->bulk_in(0x81, buffer, 10ms);
  EXPECT_EQ(read.status, UsbTransferStatus::completed);
  EXPECT_EQ(read.bytes, 4u);
  EXPECT_EQ((*opened)->bulk_in(0x81, buffer, 10ms).bytes, 2u) << "the rest of the chunk";
  EXPECT_EQ((*opened)->bulk_in(0x81, buffer, 1ms).status, UsbTransferStatus::timed_out);

  bus.stall_bulk_out("1:4", true);
  const std::array<std::uint8_t, 3> bytes{7, 8, 9};
  auto stalled = (*opened)->bulk_out(0x02, bytes, 5ms);
  EXPECT_EQ(stalled.status, UsbTransferStatus::timed_out);
  EXPECT_EQ(stalled.bytes, 0u);
  bus.stall_bulk_out("1:4", false);
  EXPECT_EQ((*opened)->bulk_out(0x02, bytes, 5ms).bytes, 3u);
  EXPECT_EQ(bus.bulk_out_bytes("1:4"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

  // A reader waiting on the endpoint learns of the unplugging at once, not at its time-out.
  std::thread unplug([&] {
    std::this_thread::sleep_for(20ms);
    bus.unplug("1:4");
  });
  const auto start = std::chrono::steady_clock::now();
  auto gone = (*opened)->bulk_in(0x81, buffer, 10s);
  unplug.join();
  EXPECT_EQ(gone.status, UsbTransferStatus::no_device);
  EXPECT_EQ(gone.error, "No such device (it may have been disconnected)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ScriptedUsbBus, KeepsBoundedRecords) {
  ScriptedUsbBus bus;
  bus.plug_in(phone(4));
  auto opened = bus.list_devices()->front()->open();
  ASSERT_TRUE(opened);
  for (int i = 0; i < 1000; ++i) (void)(*opened)->control_out({0x40, 52, 0, 0}, {}, 1ms);
  EXPECT_EQ(bus.take_control_requests().size(), runtime::kRecentRecordsKept);
  const std::vector<std::uint8_t> block(64 * 1024, 0xAB);
  for (int i = 0; i < 40; ++i) (void)(*opened)->bulk_out(0x02, block, 1ms);
  EXPECT_EQ(bus.bulk_out_bytes("1:4").size(), kBulkOutBytesKept);
}

}  // namespace
}  // namespace tessarix::platform
