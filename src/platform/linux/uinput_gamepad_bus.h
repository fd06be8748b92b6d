// The virtual controller on Linux: a wired Xbox 360 pad created through /dev/uinput, which games
// see as they see the kernel's xpad driver. The report's translation into evdev events is a pure
// function, so that it is tested without the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gamepad_bus.h"

namespace tessarix::platform {

inline constexpr const char* kUinputPath = "/dev/uinput";
// Names another device node in place of kUinputPath (a test points it at one that cannot open).
inline constexpr const char* kUinputDeviceVariable = "TESSARIX_UINPUT_DEVICE";

// The node the program's pad is made through: kUinputDeviceVariable when set and not empty,
// else kUinputPath.
std::string uinput_device_path();

// Why `device_path` could not be opened (the system's text for `error_number`) and what lets
// this user open it: the uinput module where the node is missing, and always the udev rule and
// group that give write access. The phone shows this text.
std::string uinput_open_failure(const std::string& device_path, int error_number);

// One evdev event as uinput takes it (type, code, value of struct input_event).
struct UinputEvent {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
  friend bool operator==(const UinputEvent&, const UinputEvent&) = default;
};

// The events that move the pad from `before` to `after`, as xpad reports a wired 360 pad: the
// buttons as keys, the d-pad as the hat's two axes, the sticks with Y turned over (evdev's up is
// negative, the report's is positive), the triggers as Z and RZ; a SYN_REPORT ends them. Empty
// when nothing changed.
std::vector<UinputEvent> uinput_events_between(const ControllerReport& before,
                                               const ControllerReport& after);

class UinputGamepadBus final : public GamepadBus {
 public:
  explicit UinputGamepadBus(std::string device_path = kUinputPath);

  // Opens the device for writing; uinput_open_failure when it cannot.
  std::expected<std::unique_ptr<GamepadBusConnection>, std::string> connect() override;
  std::string_view description() const override { return description_; }

 private:
  std::string device_path_;
  std::string description_;
};

}  // namespace tessarix::platform
