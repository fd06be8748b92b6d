#include "platform/linux/x_pointer.h"

#include <X11/Xlib.h>

namespace tessarix::platform {

std::optional<XRootPoint> query_root_pointer(::Display* display, unsigned long root) {
  Window root_return = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned buttons = 0;
  if (!XQueryPointer(display, root, &root_return, &child, &root_x, &root_y, &window_x, &window_y,
                     &buttons)) {
    return std::nullopt;
  }
  return XRootPoint{.x = root_x, .y = root_y};
}

}  // namespace tessarix::platform
