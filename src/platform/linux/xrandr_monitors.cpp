// Reads an X screen's RandR monitors once, freeing RandR's answer on every path.
#include "platform/linux/xrandr_monitors.h"

#include <algorithm>
#include <memory>

namespace tessarix::platform::xrandr {
namespace {

struct FreeMonitors {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

}  // namespace

std::string atom_name(::Display* display, Atom atom) {
  char* text = XGetAtomName(display, atom);
  if (text == nullptr) return {};
  std::string name(text);
  XFree(text);
  return name;
}

std::vector<RandrMonitor> read_monitors(::Display* display, Window root) {
  int count = 0;
  const std::unique_ptr<XRRMonitorInfo, FreeMonitors> infos(
      XRRGetMonitors(display, root, True, &count));
  std::vector<RandrMonitor> monitors;
  if (!infos) return monitors;
  for (int index = 0; index < count; ++index) {
    const XRRMonitorInfo& info = infos.get()[index];
    monitors.push_back({.name = atom_name(display, info.name),
                        .x = info.x,
                        .y = info.y,
                        .width = info.width,
                        .height = info.height,
                        .width_mm = info.mwidth,
                        .height_mm = info.mheight,
                        .primary = info.primary != 0,
                        .automatic = info.automatic != 0,
                        .outputs = {info.outputs, info.outputs + std::max(0, info.noutput)}});
  }
  return monitors;
}

}  // namespace tessarix::platform::xrandr
