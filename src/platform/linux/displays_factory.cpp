// The desktop's displays: RandR 1.5 monitors on the X display named by DISPLAY, else the
// scripted stand-in with no monitor and no virtual display (a computer without a desktop). The
// choice is logged once.
#include <string>

#include "platform/displays.h"
#include "platform/linux/xrandr_displays.h"
#include "platform/standin/scripted_displays.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<Displays> make_displays() {
  auto xrandr = XrandrDisplays::open();
  if (xrandr) {
    runtime::log("displays: XRandR monitors on display " +
                 runtime::log_escaped((*xrandr)->display_name()));
    return *xrandr;
  }
  runtime::log("displays: no desktop, no monitors (" + runtime::log_escaped(xrandr.error()) + ")");
  return std::make_shared<ScriptedDisplays>();
}

}  // namespace tessarix::platform
