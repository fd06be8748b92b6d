// Android phones on the scripted USB bus, as the set-up runs and the cable meet them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/standin/scripted_usb_bus.h"

namespace tessarix::testing_support {

inline platform::UsbInterfaceSetting usb_interface_of(std::uint8_t interface_class,
                                                      std::uint8_t subclass,
                                                      std::uint8_t protocol) {
  platform::UsbInterfaceSetting setting;
  setting.interface_class = interface_class;
  setting.interface_subclass = subclass;
  setting.interface_protocol = protocol;
  return setting;
}

// A device at 1:`address` with one configuration of one interface.
inline platform::ScriptedUsbDeviceModel usb_device(std::uint8_t address, std::uint16_t vendor,
                                                   std::uint16_t product,
                                                   platform::UsbInterfaceSetting setting) {
  platform::ScriptedUsbDeviceModel model;
  model.bus_number = 1;
  model.address = address;
  model.descriptor = {.vendor_id = vendor, .product_id = product, .configuration_count = 1};
  platform::UsbConfiguration configuration;
  configuration.interfaces.push_back({{setting}});
  model.configurations.push_back(configuration);
  return model;
}

// A phone in accessory mode (Google's accessory product, the vendor interface).
inline platform::ScriptedUsbDeviceModel accessory_phone(std::uint8_t address) {
  return usb_device(address, 0x18D1, 0x2D01, usb_interface_of(0xFF, 0xFF, 0));
}

// A phone in picture-transfer mode that speaks AOA (version 2) and comes back as an accessory at
// `comes_back_at` once asked.
inline platform::ScriptedUsbDeviceModel switching_phone(std::uint8_t address,
                                                        std::uint8_t comes_back_at) {
  auto model = usb_device(address, 0x04E8, 0x6860, usb_interface_of(6, 1, 1));
  model.control_replies[51] = {.error = std::nullopt, .data = {2, 0}, .re_enumerate_as = nullptr};
  model.control_replies[52] = {};
  model.control_replies[53] = {
      .error = std::nullopt,
      .data = {},
      .re_enumerate_as =
          std::make_shared<platform::ScriptedUsbDeviceModel>(accessory_phone(comes_back_at))};
  return model;
}

}  // namespace tessarix::testing_support
