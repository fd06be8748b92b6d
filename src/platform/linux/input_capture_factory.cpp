// The desktop's capture: XInput2 when the X display named by DISPLAY opens and has XInput 2.2,
// else the scripted stand-in, which sees no input (a headless machine has no local mouse or
// keyboard). The choice is logged once.
#include <string>

#include "platform/input_capture.h"
#include "platform/linux/xinput2_input_capture.h"
#include "platform/standin/scripted_input_capture.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<InputCapture> make_input_capture() {
  auto xinput2 = Xinput2InputCapture::open();
  if (xinput2) {
    runtime::log("input capture: XInput2 on display " +
                 runtime::log_escaped((*xinput2)->display_name()));
    return *xinput2;
  }
  runtime::log("input capture: no local input (" + runtime::log_escaped(xinput2.error()) + ")");
  return std::make_shared<ScriptedInputCapture>();
}

}  // namespace tessarix::platform
