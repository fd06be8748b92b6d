// Where the X pointer is, asked of the server on one of the backends' own connections.
#pragma once

#include <optional>

// Xlib's own name for a connection (its Display); declared here so that no X header, and none
// of its macros, reaches the files that include this one.
struct _XDisplay;

namespace tessarix::platform {

struct XRootPoint {
  int x = 0;
  int y = 0;
};

// The pointer's position on the root window `root` (an X window id), or none while the pointer
// is on another screen of the display. A round trip to the server.
std::optional<XRootPoint> query_root_pointer(_XDisplay* display, unsigned long root);

}  // namespace tessarix::platform
