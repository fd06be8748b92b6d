// The controller bus: always the uinput pad. Where its device node cannot be opened, connect
// answers why and what mends it, so that the phone hears the pad is unavailable; the recording
// bus is a test's stand-in only, since it would tell the phone of a pad that no game sees.
#include "platform/gamepad_bus.h"
#include "platform/linux/uinput_gamepad_bus.h"

namespace tessarix::platform {

std::shared_ptr<GamepadBus> make_gamepad_bus() {
  return std::make_shared<UinputGamepadBus>(uinput_device_path());
}

}  // namespace tessarix::platform
