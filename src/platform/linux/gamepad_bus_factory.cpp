// Linux has no driver that shows games a virtual Xbox 360 controller the way ViGEmBus does on
// Windows, so the controller is the recording bus; its description says so in the log.
#include "platform/gamepad_bus.h"
#include "platform/standin/recording_gamepad_bus.h"

namespace tessarix::platform {

std::shared_ptr<GamepadBus> make_gamepad_bus() {
  return std::make_shared<RecordingGamepadBus>(
      "recording bus: this platform has no virtual game-controller driver, reports stay in "
      "memory");
}

}  // namespace tessarix::platform
