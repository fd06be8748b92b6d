// The virtual game-controller bus: connect to it, plug in one wired Xbox 360 controller, feed it
// input reports and unplug it. Ownership between devices, the report's scaling and the screenshot
// key of Share live above this layer; a backend only talks to its driver.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tessarix::platform {

// One Xbox 360 input report: the button word, the two triggers and the four stick axes.
struct ControllerReport {
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t left_x = 0;
  std::int16_t left_y = 0;
  std::int16_t right_x = 0;
  std::int16_t right_y = 0;
  friend bool operator==(const ControllerReport&, const ControllerReport&) = default;
};

// The USB identity the plugged-in controller shows to games.
struct ControllerIdentity {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  friend bool operator==(const ControllerIdentity&, const ControllerIdentity&) = default;
};

// A controller plugged into the bus. Dropping it unplugs it when that has not happened yet.
class PluggedController {
 public:
  virtual ~PluggedController() = default;
  // Waits until the driver reports the controller usable; the driver's text on failure.
  virtual std::expected<void, std::string> wait_ready() = 0;
  virtual std::expected<void, std::string> send_report(const ControllerReport& report) = 0;
  virtual void unplug() = 0;
};

// One connection to the bus driver; dropping it disconnects.
class GamepadBusConnection {
 public:
  virtual ~GamepadBusConnection() = default;
  virtual std::expected<std::unique_ptr<PluggedController>, std::string> plug_in(
      ControllerIdentity identity) = 0;
};

class GamepadBus {
 public:
  virtual ~GamepadBus() = default;
  // The driver's text when it is not installed or refuses the connection.
  virtual std::expected<std::unique_ptr<GamepadBusConnection>, std::string> connect() = 0;
  // One line for the log saying which backend this is and what it reaches.
  virtual std::string_view description() const = 0;
};

// This platform's bus: on Linux the uinput pad, whose connect fails with the reason and its mend
// where the device node cannot be opened.
std::shared_ptr<GamepadBus> make_gamepad_bus();

}  // namespace tessarix::platform
