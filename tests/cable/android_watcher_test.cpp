// The Android watcher over the scripted bus: which devices are asked to switch and with which
// bytes, the per-device throttle and the trackpad hold-back on the injected clock, one accessory
// thread per accessory-mode device, re-enumeration under a new key, and the one-shot switch.
#include "cable/android_watcher.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "android_test_support.h"
#include "state/client_events.h"

namespace tessarix::cable {
namespace {

using namespace std::chrono_literals;
using platform::scripted_usb_error;
using platform::ScriptedControlRecord;
using platform::UsbErrorKind;
using testing::accessory;
using testing::aoa_phone;
using testing::device_model;
using testing::setting;

std::vector<std::string> keys_asked(const std::vector<ScriptedControlRecord>& records) {
  std::vector<std::string> keys;
  for (const auto& record : records) {
    if (record.setup.request == 51) keys.push_back(record.device_key);
  }
  return keys;
}

class AndroidWatcherTest : public testing::AndroidCableTest {
 protected:
  // A watcher whose accessory threads are only recorded, and whose sleeps are only counted.
  std::unique_ptr<AndroidUsbWatcher> make_watcher() {
    AndroidCableParts parts;
    parts.note_error = [this](std::string_view error) { errors_.emplace_back(error); };
    AndroidWatcherOptions options;
    options.start_accessory_thread = [this](AccessoryHandOver hand_over) {
      started_.push_back(hand_over.key);
    };
    options.second_screen_session_count = [this] { return second_screens_; };
    options.sleep = [this](std::chrono::milliseconds duration) { sleeps_.push_back(duration); };
    return std::make_unique<AndroidUsbWatcher>(state(), io_.get_executor(), bus_, std::move(parts),
                                               std::move(options));
  }

  boost::asio::io_context io_;
  std::vector<std::string> errors_;
  std::vector<std::string> started_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::size_t second_screens_ = 0;
};

TEST(AndroidDeviceRules, OnlyPhonesAreAskedToSwitch) {
  struct Case {
    const char* what;
    platform::ScriptedUsbDeviceModel model;
    bool accessory_mode;
    bool candidate;
  };
  auto unreadable_first = aoa_phone(9);
  unreadable_first.descriptor.configuration_count = 2;
  unreadable_first.configurations.insert(unreadable_first.configurations.begin(),
                                         std::unexpected(scripted_usb_error(UsbErrorKind::io)));
  auto without_configuration = aoa_phone(10);
  without_configuration.descriptor.configuration_count = 0;
  const std::vector<Case> cases = {
      {"HID keyboard", device_model(1, 0x046D, 0xC31C, {setting(0, 3, 1, 1)}), false, false},
      {"mass storage", device_model(2, 0x0781, 0x5567, {setting(0, 8, 6, 80)}), false, false},
      {"hub with a still-image interface",
       device_model(3, 0x1A40, 0x0101, {setting(0, 6, 1, 1)}, 9), false, false},
      {"Apple phone with class 6", device_model(4, 0x05AC, 0x12A8, {setting(0, 6, 1, 1)}), false,
       false},
      {"audio-only accessory 18D1:2D02", device_model(5, 0x18D1, 0x2D02, {setting(0, 1, 1, 0)}),
       false, false},
      {"class-6 phone", device_model(6, 0x04E8, 0x6860, {setting(0, 6, 1, 1)}), false, true},
      {"debugging phone 0xFF/0x42/1", device_model(7, 0x22B8, 0x2E76, {setting(0, 0xFF, 0x42, 1)}),
       false, true},
      {"transfer phone 0xFF/0x40/1", device_model(8, 0x22B8, 0x2E76, {setting(0, 0xFF, 0x40, 1)}),
       false, true},
      {"vendor interface of another protocol",
       device_model(11, 0x22B8, 0x2E76, {setting(0, 0xFF, 0x42, 2)}), false, false},
      {"unreadable configuration, then a phone's", unreadable_first, false, true},
      {"no configuration", without_configuration, false, false},
      {"accessory 2D00", accessory(12, 0x2D00), true, false},
      {"accessory with debugging 2D01", accessory(13, 0x2D01), true, false},
      {"accessory with audio 2D04", accessory(14, 0x2D04), true, false},
      {"accessory with audio and debugging 2D05", accessory(15, 0x2D05), true, false},
      {"audio with debugging 2D03", device_model(16, 0x18D1, 0x2D03, {setting(0, 0xFF, 0x42, 1)}),
       false, true},
  };
  for (const auto& one : cases) {
    platform::ScriptedUsbBus bus;
    bus.plug_in(one.model);
    auto devices = bus.list_devices();
    ASSERT_TRUE(devices && devices->size() == 1);
    auto descriptor = devices->front()->descriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(is_accessory_mode_device(*descriptor), one.accessory_mode) << one.what;
    EXPECT_EQ(is_switch_candidate(*devices->front(), *descriptor), one.candidate) << one.what;
  }
}

TEST_F(AndroidWatcherTest, APassAsksOnlyPhonesNeverHidStorageHubsOrApple) {
  bus_->plug_in(device_model(1, 0x046D, 0xC31C, {setting(0, 3, 1, 1)}));
  bus_->plug_in(device_model(2, 0x0781, 0x5567, {setting(0, 8, 6, 80)}));
  bus_->plug_in(device_model(3, 0x1A40, 0x0101, {setting(0, 6, 1, 1)}, 9));
  bus_->plug_in(device_model(4, 0x05AC, 0x12A8, {setting(0, 6, 1, 1)}));
  bus_->plug_in(device_model(5, 0x18D1, 0x2D02, {setting(0, 1, 1, 0)}));
  bus_->plug_in(aoa_phone(6));
  auto watcher = make_watcher();
  watcher->run_pass();
  const auto records = bus_->take_control_requests();
  ASSERT_FALSE(records.empty());
  for (const auto& record : records) EXPECT_EQ(record.device_key, "1:6");
  for (const auto& call : bus_->take_calls()) EXPECT_TRUE(call.ends_with(" 1:6")) << call;
}

TEST_F(AndroidWatcherTest, TheSwitchRequestSendsTheAoaSequence) {
  bus_->plug_in(aoa_phone(4));
  auto devices = bus_->list_devices();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(send_accessory_identity(*devices->front()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[tessarix-usb] Android accessory-mode request sent\n");

  const auto records = bus_->take_control_requests();
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].setup.request_type, 0xC0);
  EXPECT_EQ(records[0].setup.request, 51);
  EXPECT_EQ(records[0].setup.value, 0);
  EXPECT_EQ(records[0].setup.index, 0);
  const std::vector<std::string> identity = {"VAKE",
                                             "Tessarix",
                                             "Tessarix direct USB control",
                                             "1.0",
                                             TESSARIX_ACCESSORY_URI,
                                             "tessarix-desktop"};
  for (std::size_t i = 0; i < identity.size(); ++i) {
    const auto& record = records[1 + i];
    EXPECT_EQ(record.setup.request_type, 0x40);
    EXPECT_EQ(record.setup.request, 52);
    EXPECT_EQ(record.setup.value, 0);
    EXPECT_EQ(record.setup.index, i);
    std::vector<std::uint8_t> expected(identity[i].begin(), identity[i].end());
    expected.push_back(0);
    EXPECT_EQ(record.data, expected) << "field " << i;
  }
  EXPECT_EQ(records[7].setup.request_type, 0x40);
  EXPECT_EQ(records[7].setup.request, 53);
  EXPECT_EQ(records[7].setup.index, 0);
  EXPECT_TRUE(records[7].data.empty());
  EXPECT_EQ(bus_->take_calls(), (std::vector<std::string>{"open 1:4", "close 1:4"}));
}

TEST_F(AndroidWatcherTest, SwitchRequestOutcomes) {
  struct Case {
    const char* what;
    std::function<void(platform::ScriptedUsbDeviceModel&)> script;
    std::optional<std::string> error;  // none: success
    std::size_t requests;
  };
  const auto stall = platform::ScriptedControlReply{
      .error = scripted_usb_error(UsbErrorKind::pipe), .data = {}, .re_enumerate_as = nullptr};
  const std::vector<Case> cases = {
      {"open refused", [](auto& m) { m.open_error = scripted_usb_error(UsbErrorKind::access); },
       "Access denied (insufficient permissions)", 0},
      {"protocol stalls", [&](auto& m) { m.control_replies[51] = stall; },
       "reading AOA protocol failed: Pipe error", 1},
      {"protocol version 0",
       [](auto& m) {
         m.control_replies[51].data = {0, 0};
       },
       std::nullopt, 1},
      {"protocol of one byte", [](auto& m) { m.control_replies[51].data = {2}; }, std::nullopt, 1},
      {"identity refused", [&](auto& m) { m.control_replies[52] = stall; },
       "sending AOA identity field 0 failed: Pipe error", 2},
      {"start refused",
       [](auto& m) { m.control_replies[53].error = scripted_usb_error(UsbErrorKind::no_device); },
       "starting AOA accessory mode failed: No such device (it may have been disconnected)", 8},
  };
  for (const auto& one : cases) {
    platform::ScriptedUsbBus bus;
    auto model = aoa_phone(4);
    one.script(model);
    bus.plug_in(model);
    auto devices = bus.list_devices();
    ::testing::internal::CaptureStderr();
    const auto sent = send_accessory_identity(*devices->front());
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (one.error) {
      ASSERT_FALSE(sent) << one.what;
      EXPECT_EQ(sent.error(), *one.error) << one.what;
    } else {
      EXPECT_TRUE(sent) << one.what;
      EXPECT_EQ(log, "") << one.what << ": a device without AOA is left alone quietly";
    }
    EXPECT_EQ(bus.take_control_requests().size(), one.requests) << one.what;
    const auto calls = bus.take_calls();
    if (one.requests > 0) {
      EXPECT_EQ(calls.back(), "close 1:4") << one.what;
    }
  }
}

TEST_F(AndroidWatcherTest, ADeviceIsAskedAtMostOncePerFifteenSeconds) {
  bus_->set_hotplug(false);
  bus_->plug_in(aoa_phone(4, /*protocol=*/0));  // never switches, so it stays a candidate
  auto watcher = make_watcher();
  watcher->run_pass();
  EXPECT_EQ(keys_asked(bus_->take_control_requests()), std::vector<std::string>{"1:4"});

  clock_->advance(2s);
  watcher->run_pass();
  clock_->advance(12999ms);  // 14.999 s after the request
  watcher->run_pass();
  EXPECT_TRUE(bus_->take_control_requests().empty());

  clock_->advance(1ms);  // 15 s
  watcher->run_pass();
  EXPECT_EQ(keys_asked(bus_->take_control_requests()), std::vector<std::string>{"1:4"});
  EXPECT_TRUE(errors_.empty()) << "version 0 is no failure";
}

TEST_F(AndroidWatcherTest, TrackpadUseHoldsBackRequestsButNotAccessories) {
  bus_->set_hotplug(false);
  auto watcher = make_watcher();
  watcher->run_pass();  // the first pass is the periodic scan; nothing is plugged in yet
  bus_->plug_in(aoa_phone(4, 0));
  bus_->plug_in(accessory(5));
  state::note_trackpad_activity(state());
  clock_->advance(2s);
  watcher->run_pass();
  EXPECT_TRUE(bus_->take_control_requests().empty());
  EXPECT_EQ(started_, std::vector<std::string>{"1:5"});

  // A second-screen request forces the scan, and a forced scan may switch.
  *state().accessory_request->lock() = clock_->steady_now() + 10s;
  clock_->advance(2s);
  watcher->run_pass();
  EXPECT_EQ(keys_asked(bus_->take_control_requests()), std::vector<std::string>{"1:4"});
  // The request stays in force for every pass until it expires, and is cleared then.
  EXPECT_TRUE(state().accessory_request->lock()->has_value());
  EXPECT_TRUE(take_accessory_mode_request(state()));
  clock_->advance(8s);
  EXPECT_FALSE(take_accessory_mode_request(state()));
  EXPECT_FALSE(state().accessory_request->lock()->has_value()) << "an expired request is cleared";
}

TEST_F(AndroidWatcherTest, AnAccessoryGetsOneThreadUntilItsThreadEnds) {
  bus_->set_hotplug(false);
  bus_->plug_in(accessory(5));
  auto watcher = make_watcher();
  watcher->run_pass();
  clock_->advance(2s);
  watcher->run_pass();
  EXPECT_EQ(started_, std::vector<std::string>{"1:5"});
  EXPECT_TRUE(watcher->active_accessories()->lock()->contains("1:5"));

  watcher->active_accessories()->lock()->erase("1:5");  // as its thread does when it ends
  clock_->advance(2s);
  watcher->run_pass();
  EXPECT_EQ(started_, (std::vector<std::string>{"1:5", "1:5"}));
}

TEST_F(AndroidWatcherTest, APhoneComesBackUnderANewKeyAfterTheHotplugNotice) {
  auto phone = aoa_phone(4);
  phone.control_replies[53].re_enumerate_as =
      std::make_shared<platform::ScriptedUsbDeviceModel>(accessory(7));
  bus_->plug_in(phone);
  auto watcher = make_watcher();
  ASSERT_TRUE(watcher->hotplug_registered());
  ::testing::internal::CaptureStderr();
  watcher->run_pass();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(bus_->present_keys(), std::vector<std::string>{"1:7"});
  EXPECT_TRUE(started_.empty());

  watcher->wait_for_next_pass();  // the departure and the arrival
  clock_->advance(2s);
  watcher->run_pass();
  EXPECT_EQ(started_, std::vector<std::string>{"1:7"});
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(AndroidWatcherTest, WithAnAccessoryAndASecondScreenOnlyAForcedPassReadsTheBus) {
  bus_->set_hotplug(false);
  bus_->plug_in(accessory(5));
  auto watcher = make_watcher();
  watcher->run_pass();
  ASSERT_EQ(started_.size(), 1u);
  second_screens_ = 1;
  bus_->set_list_error(scripted_usb_error(UsbErrorKind::io));
  for (int pass = 0; pass < 14; ++pass) {
    clock_->advance(2s);
    watcher->run_pass();
  }
  EXPECT_TRUE(errors_.empty()) << "28 s: the bus was not read";
  clock_->advance(2s);
  watcher->run_pass();
  EXPECT_EQ(errors_, std::vector<std::string>{"USB device enumeration unavailable"});
}

TEST_F(AndroidWatcherTest, FailuresAreLoggedAndRecorded) {
  bus_->set_hotplug(true, std::nullopt, scripted_usb_error(UsbErrorKind::not_supported),
                    std::nullopt);
  auto phone = aoa_phone(4);
  phone.control_replies[52].error = scripted_usb_error(UsbErrorKind::io);
  bus_->plug_in(phone);
  ::testing::internal::CaptureStderr();
  auto watcher = make_watcher();
  watcher->run_pass();
  watcher->wait_for_next_pass();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(watcher->hotplug_registered());
  EXPECT_EQ(log,
            "[tessarix-usb] Android USB hotplug unavailable: Operation not supported or "
            "unimplemented on this platform\n"
            "[tessarix-usb] Android accessory-mode request failed: sending AOA identity field 0 "
            "failed: Input/Output Error\n");
  EXPECT_EQ(errors_,
            std::vector<std::string>{"sending AOA identity field 0 failed: Input/Output Error"});
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{2000ms});
}

TEST_F(AndroidWatcherTest, HotplugQuietFallbacksAndEventErrors) {
  {
    bus_->set_hotplug(true, scripted_usb_error(UsbErrorKind::no_memory));
    ::testing::internal::CaptureStderr();
    auto watcher = make_watcher();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no context: polls quietly";
    EXPECT_FALSE(watcher->hotplug_registered());
  }
  bus_->set_hotplug(true, std::nullopt, std::nullopt, scripted_usb_error(UsbErrorKind::io));
  auto watcher = make_watcher();
  ASSERT_TRUE(watcher->hotplug_registered());
  ::testing::internal::CaptureStderr();
  watcher->wait_for_next_pass();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tessarix-usb] Android USB hotplug event error: Input/Output Error\n");
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{2000ms});
}

TEST(AndroidOneShotSwitch, AsksAtMostFourAndPollsFortyTimes) {
  platform::ScriptedUsbBus bus;
  for (std::uint8_t address = 1; address <= 6; ++address) bus.plug_in(aoa_phone(address));
  std::vector<std::chrono::milliseconds> sleeps;
  ::testing::internal::CaptureStderr();
  request_accessory_mode_on_bus(bus, [&](auto duration) { sleeps.push_back(duration); });
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(keys_asked(bus.take_control_requests()),
            (std::vector<std::string>{"1:1", "1:2", "1:3", "1:4"}));
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(40, 200ms));
}

TEST(AndroidOneShotSwitch, ReturnsWhenAnAccessoryAppearsAndDoesNotWaitAfterFailures) {
  {
    platform::ScriptedUsbBus bus;
    auto phone = aoa_phone(1);
    phone.control_replies[53].re_enumerate_as =
        std::make_shared<platform::ScriptedUsbDeviceModel>(accessory(2));
    bus.plug_in(phone);
    std::vector<std::chrono::milliseconds> sleeps;
    ::testing::internal::CaptureStderr();
    request_accessory_mode_on_bus(bus, [&](auto duration) { sleeps.push_back(duration); });
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sleeps.size(), 1u);
  }
  {
    platform::ScriptedUsbBus bus;
    auto phone = aoa_phone(1);
    phone.control_replies.clear();  // every request stalls
    bus.plug_in(phone);
    bus.plug_in(device_model(2, 0x046D, 0xC31C, {setting(0, 3, 1, 1)}));
    std::vector<std::chrono::milliseconds> sleeps;
    ::testing::internal::CaptureStderr();
    request_accessory_mode_on_bus(bus, [&](auto duration) { sleeps.push_back(duration); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "failures say nothing here";
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(keys_asked(bus.take_control_requests()), std::vector<std::string>{"1:1"});
  }
}

}  // namespace
}  // namespace tessarix::cable
