// The desktop's pixels: the X display named by DISPLAY (through shared memory when the server
// attaches ours, else through the connection), else the scripted stand-in without a desktop
// picture (a computer without a desktop has nothing to show). The choice is logged.
#include <string>

#include "platform/linux/xshm_screen_grabber.h"
#include "platform/screen_grabber.h"
#include "platform/standin/scripted_screen_grabber.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<ScreenGrabber> make_screen_grabber() {
  auto x11 = XshmScreenGrabber::open();
  if (x11) {
    const bool shared = (*x11)->backend_name() == "xshm";
    runtime::log(std::string("screen capture: ") +
                 (shared ? "X shared memory" : "X images through the connection") + " on display " +
                 runtime::log_escaped((*x11)->display_name()));
    return *x11;
  }
  runtime::log("screen capture: no desktop to capture (" + runtime::log_escaped(x11.error()) + ")");
  return std::make_shared<ScriptedScreenGrabber>();
}

}  // namespace tessarix::platform
