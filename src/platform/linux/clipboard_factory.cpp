// Chooses the Linux clipboard: the X CLIPBOARD selection when DISPLAY names a display that opens
// (with XFixes), else the stand-in, whose text stays inside the process (a headless machine has
// no desktop clipboard). The choice is logged once, at start.
#include <cstdlib>
#include <string>

#include "platform/clipboard.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/standin/standin_clipboard.h"
#include "runtime/log.h"

namespace tessarix::platform {

std::shared_ptr<Clipboard> make_clipboard() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    runtime::log("clipboard: stand-in (no X display)");
    return std::make_shared<StandinClipboard>();
  }
  auto x11 = X11Clipboard::open(display);
  if (!x11) {
    runtime::log("clipboard: stand-in (" + runtime::log_escaped(x11.error()) + ")");
    return std::make_shared<StandinClipboard>();
  }
  runtime::log("clipboard: X11 CLIPBOARD selection on display " +
               runtime::log_escaped((*x11)->display_name()));
  return *x11;
}

}  // namespace tessarix::platform
