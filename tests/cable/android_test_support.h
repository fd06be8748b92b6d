// What the Android cable's tests share: a companion state on a ManualClock in a private
// configuration folder, a scripted bus, and the devices they plug into it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/standin/scripted_usb_bus.h"
#include "platform/standin/standin_data_protection.h"
#include "runtime/clock.h"
#include "state/companion_state.h"
#include "state/wiring.h"
#include "test_files.h"

namespace tessarix::cable::testing {

using platform::ScriptedControlReply;
using platform::ScriptedUsbDeviceModel;
using platform::UsbConfiguration;
using platform::UsbEndpoint;
using platform::UsbInterfaceSetting;
using platform::UsbTransferType;

inline UsbInterfaceSetting setting(std::uint8_t number, std::uint8_t interface_class,
                                   std::uint8_t subclass, std::uint8_t protocol,
                                   std::vector<UsbEndpoint> endpoints = {}) {
  return UsbInterfaceSetting{.interface_number = number,
                             .alternate_setting = 0,
                             .interface_class = interface_class,
                             .interface_subclass = subclass,
                             .interface_protocol = protocol,
                             .endpoints = std::move(endpoints)};
}

inline UsbConfiguration configuration_of(std::vector<UsbInterfaceSetting> settings) {
  UsbConfiguration configuration;
  for (auto& one : settings) configuration.interfaces.push_back({{std::move(one)}});
  return configuration;
}

inline ScriptedUsbDeviceModel device_model(std::uint8_t address, std::uint16_t vendor,
                                           std::uint16_t product,
                                           std::vector<UsbInterfaceSetting> settings,
                                           std::uint8_t device_class = 0) {
  ScriptedUsbDeviceModel model;
  model.bus_number = 1;
  model.address = address;
  model.descriptor = {.vendor_id = vendor,
                      .product_id = product,
                      .device_class = device_class,
                      .configuration_count = 1};
  model.configurations.push_back(configuration_of(std::move(settings)));
  return model;
}

// A phone showing picture transfer that speaks AOA version 2 and takes every request.
inline ScriptedUsbDeviceModel aoa_phone(std::uint8_t address, std::uint16_t protocol = 2) {
  auto model = device_model(address, 0x04E8, 0x6860, {setting(0, 6, 1, 1)});
  model.control_replies[51] =
      ScriptedControlReply{.error = std::nullopt,
                           .data = {static_cast<std::uint8_t>(protocol & 0xFF),
                                    static_cast<std::uint8_t>(protocol >> 8)},
                           .re_enumerate_as = nullptr};
  model.control_replies[52] = {};
  model.control_replies[53] = {};
  return model;
}

// A phone in accessory mode with its vendor interface: bulk IN 0x81 and OUT 0x02.
inline ScriptedUsbDeviceModel accessory(std::uint8_t address, std::uint16_t product = 0x2D01) {
  return device_model(
      address, 0x18D1, product,
      {setting(0, 0xFF, 0xFF, 0, {{0x81, UsbTransferType::bulk}, {0x02, UsbTransferType::bulk}}),
       setting(1, 0xFF, 0x42, 1)});
}

class AndroidCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
    state::CompanionStateOptions options;
    options.clock = clock_;
    options.data_protection = std::make_shared<platform::StandinDataProtection>();
    options.trackpad_handler = [](state::TrackpadCommand&&) {};
    options.wiring = std::make_shared<state::Wiring>();
    auto started = state::try_new_companion_state(std::move(options));
    ASSERT_TRUE(started) << started.error();
    state_ = std::make_unique<state::CompanionState>(std::move(started->state));
  }

  state::CompanionState& state() { return *state_; }

  testing_support::TempFolder folder_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::ScriptedUsbBus> bus_ = std::make_shared<platform::ScriptedUsbBus>();
  std::unique_ptr<state::CompanionState> state_;
};

}  // namespace tessarix::cable::testing
