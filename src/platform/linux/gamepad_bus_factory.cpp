// The controller bus: uinput where /dev/uinput is writable, else the recording bus, whose
// description says so in the log.
#include <unistd.h>

#include "platform/gamepad_bus.h"
#include "platform/linux/uinput_gamepad_bus.h"
#include "platform/standin/recording_gamepad_bus.h"

namespace tessarix::platform {

std::shared_ptr<GamepadBus> make_gamepad_bus() {
  if (::access(kUinputPath, W_OK) == 0) return std::make_shared<UinputGamepadBus>();
  return std::make_shared<RecordingGamepadBus>(
      "recording bus: /dev/uinput is not writable here, the recent reports stay in memory");
}

}  // namespace tessarix::platform
