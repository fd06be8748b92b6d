// The RandR monitors of one X screen as the Linux backends read them: the displays list and the
// desktop duplication both name their monitors from this one listing. Carries Xlib and RandR, so
// it is included last, after every header that Xlib's macros must not reach.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

namespace tessarix::platform::xrandr {

// One RandR monitor with everything needed to set it again.
struct RandrMonitor {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int width_mm = 0;
  int height_mm = 0;
  bool primary = false;
  bool automatic = false;  // the server's own, one per lit output; ours and the user's are not
  std::vector<RROutput> outputs;

  // A monitor without a size covers nothing: neither listed nor duplicated.
  bool has_area() const { return width > 0 && height > 0; }
};

// The atom's name, empty when the server knows none.
std::string atom_name(::Display* display, Atom atom);

// The screen's active monitors, in the server's order; empty when RandR answers none.
std::vector<RandrMonitor> read_monitors(::Display* display, Window root);

}  // namespace tessarix::platform::xrandr
