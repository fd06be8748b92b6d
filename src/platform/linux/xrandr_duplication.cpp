// The X screens and their RandR monitors as duplication's adapters and outputs, read once per
// enumeration over a connection of its own; a connection that breaks reads as no more adapters.
#include "platform/linux/xrandr_duplication.h"

#include <atomic>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/linux/x_errors.h"
#include "runtime/log.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include "platform/linux/xrandr_monitors.h"

namespace tessarix::platform {
namespace {

class XrandrOutputs final : public GraphicsOutputs {
 public:
  explicit XrandrOutputs(::Display* display) : display_(display) {}
  ~XrandrOutputs() override {
    if (!lost_) XCloseDisplay(display_);
    forget_x_connection(display_);
  }
  XrandrOutputs(const XrandrOutputs&) = delete;
  XrandrOutputs& operator=(const XrandrOutputs&) = delete;

  std::atomic<bool>& lost() { return lost_; }

  bool has_adapter(std::uint32_t adapter) override {
    return !lost_ && adapter < static_cast<std::uint32_t>(ScreenCount(display_));
  }

  std::expected<std::optional<std::string>, std::string> output_name(
      std::uint32_t adapter, std::uint32_t output) override {
    if (!has_adapter(adapter)) return std::optional<std::string>();
    const std::vector<std::string>& names = monitor_names(adapter);
    if (output >= names.size()) return std::optional<std::string>();
    return std::optional(names[output]);
  }

  // There is no device on X that duplicates an output.
  std::expected<std::unique_ptr<DuplicationDevice>, DuplicationFailure> open_device(
      std::uint32_t) override {
    return std::unexpected(
        DuplicationFailure{DuplicationFailure::Kind::refused, std::string(kNoXDuplicationDevice)});
  }

 private:
  // The screen's active monitors with a size, in the server's order, as the displays list them.
  const std::vector<std::string>& monitor_names(std::uint32_t screen) {
    auto [known, added] = names_.try_emplace(screen);
    if (!added) return known->second;
    XErrorTrap trap(display_, "desktop duplication");
    for (xrandr::RandrMonitor& monitor :
         xrandr::read_monitors(display_, RootWindow(display_, static_cast<int>(screen)))) {
      if (monitor.has_area()) known->second.push_back(std::move(monitor.name));
    }
    return known->second;
  }

  ::Display* display_;
  std::atomic<bool> lost_{false};
  std::map<std::uint32_t, std::vector<std::string>> names_;
};

}  // namespace

std::expected<std::unique_ptr<GraphicsOutputs>, std::string> XrandrDesktopDuplicator::enumerate() {
  ::Display* display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (display == nullptr) return std::unexpected(std::string("no X display could be opened"));
  auto outputs = std::make_unique<XrandrOutputs>(display);
  watch_x_connection(display);
  XSetIOErrorExitHandler(
      display, [](::Display*, void* lost) { *static_cast<std::atomic<bool>*>(lost) = true; },
      &outputs->lost());
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) {
    return std::unexpected(std::string("the X display has no RandR extension"));
  }
  return outputs;
}

std::shared_ptr<DesktopDuplicator> make_desktop_duplicator() {
  return std::make_shared<XrandrDesktopDuplicator>();
}

}  // namespace tessarix::platform
