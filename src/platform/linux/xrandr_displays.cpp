// RandR 1.5 monitors as the desktop's displays: enumeration, the virtual display's monitors as
// RandR monitors without outputs that we add and remove ourselves, their modes and positions, the
// primary flag, and the controller programs spawned beside them. Real outputs are only read: their
// modes and positions belong to the user's display settings and are never changed from here.
#include "platform/linux/xrandr_displays.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/linux/spawn_setup.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/x_errors.h"
#include "runtime/log.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include "platform/linux/xrandr_monitors.h"

namespace tessarix::platform {

struct XrandrDisplays::Connection {
  ::Display* handle = nullptr;
  Window root = 0;
  // Set when the X server went away: from then on no call touches the connection again, and
  // each answers as a desktop without monitors.
  std::atomic<bool> lost{false};
  explicit Connection(::Display* opened) : handle(opened), root(DefaultRootWindow(opened)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
};

namespace {

using xrandr::RandrMonitor;
using xrandr::read_monitors;

constexpr std::array<std::string_view, 2> kVirtualOutputNames = {"TESSARIX-1", "TESSARIX-2"};
constexpr std::string_view kVirtualNamePrefix = "TESSARIX-";
constexpr int kVirtualDefaultWidth = 1920;
constexpr int kVirtualDefaultHeight = 1080;
constexpr std::chrono::seconds kControllerRunLimit{10};

// What the virtual display offers: the sizes of the phones, tablets and desktops that show it.
constexpr std::array kVirtualModes = {
    DisplayModeInfo{2388, 1668, 60}, DisplayModeInfo{2388, 1668, 30},
    DisplayModeInfo{1668, 2388, 60}, DisplayModeInfo{2732, 2048, 60},
    DisplayModeInfo{2048, 2732, 60}, DisplayModeInfo{2360, 1640, 60},
    DisplayModeInfo{2266, 1488, 60}, DisplayModeInfo{2224, 1668, 60},
    DisplayModeInfo{2160, 1620, 60}, DisplayModeInfo{2048, 1536, 60},
    DisplayModeInfo{2560, 1600, 60}, DisplayModeInfo{2560, 1440, 60},
    DisplayModeInfo{2400, 1080, 60}, DisplayModeInfo{1920, 1200, 60},
    DisplayModeInfo{1920, 1080, 60}, DisplayModeInfo{1920, 1080, 30},
    DisplayModeInfo{1680, 1050, 60}, DisplayModeInfo{1600, 900, 60},
    DisplayModeInfo{1440, 900, 60},  DisplayModeInfo{1366, 768, 60},
    DisplayModeInfo{1280, 800, 60},  DisplayModeInfo{1280, 720, 60},
    DisplayModeInfo{1024, 768, 60},
};

bool is_virtual_monitor_name(std::string_view name) {
  if (!name.starts_with(kVirtualNamePrefix)) return false;
  const std::string_view number = name.substr(kVirtualNamePrefix.size());
  return !number.empty() &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_virtual_mode(const DisplayModeInfo& mode) {
  return std::find(kVirtualModes.begin(), kVirtualModes.end(), mode) != kVirtualModes.end();
}

// The physical size RandR wants with every monitor, for a screen of about 96 dpi.
int millimetres_at_96_dpi(int pixels) {
  return (pixels * 254 + 480) / 960;
}

// ---- X errors: the shared trap (platform/linux/x_errors.h), under this facility's name ----

class ErrorTrap : public XErrorTrap {
 public:
  explicit ErrorTrap(::Display* display) : XErrorTrap(display, "displays") {}
};

// ---- RandR's answers, each freed once ----

struct FreeMonitors {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
struct FreeScreenResources {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct FreeOutputInfo {
  void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
using ScreenResources = std::unique_ptr<XRRScreenResources, FreeScreenResources>;
using OutputInfo = std::unique_ptr<XRROutputInfo, FreeOutputInfo>;

// The resources as the server last probed them: asking for a fresh probe can stall real
// hardware for most of a second, and outputs that appear later are probed by the desktop anyway.
ScreenResources screen_resources(::Display* display, Window root) {
  return ScreenResources(XRRGetScreenResourcesCurrent(display, root));
}

struct RandrOutput {
  RROutput id = 0;
  std::string name;
};

std::vector<RandrOutput> read_outputs(::Display* display, Window root) {
  std::vector<RandrOutput> outputs;
  const ScreenResources resources = screen_resources(display, root);
  if (!resources) return outputs;
  for (int index = 0; index < resources->noutput; ++index) {
    const OutputInfo info(XRRGetOutputInfo(display, resources.get(), resources->outputs[index]));
    if (!info) continue;
    outputs.push_back({resources->outputs[index], std::string(info->name, info->nameLen)});
  }
  return outputs;
}

const RandrMonitor* find_monitor(const std::vector<RandrMonitor>& monitors, std::string_view name) {
  const auto found =
      std::find_if(monitors.begin(), monitors.end(),
                   [name](const RandrMonitor& monitor) { return monitor.name == name; });
  return found == monitors.end() ? nullptr : &*found;
}

void set_monitor(::Display* display, Window root, const RandrMonitor& monitor) {
  const int output_count = static_cast<int>(monitor.outputs.size());
  const std::unique_ptr<XRRMonitorInfo, FreeMonitors> info(
      XRRAllocateMonitor(display, output_count));
  if (!info) return;
  info->name = XInternAtom(display, monitor.name.c_str(), False);
  info->primary = monitor.primary ? True : False;
  info->automatic = False;
  info->x = monitor.x;
  info->y = monitor.y;
  info->width = monitor.width;
  info->height = monitor.height;
  info->mwidth = monitor.width_mm;
  info->mheight = monitor.height_mm;
  std::copy(monitor.outputs.begin(), monitor.outputs.end(), info->outputs);
  XRRSetMonitor(display, root, info.get());
}

void delete_monitor(::Display* display, Window root, std::string_view name) {
  XRRDeleteMonitor(display, root, XInternAtom(display, std::string(name).c_str(), False));
}

// The server refuses to set a monitor whose name it already has (BadValue), so a change is a
// delete and a set under a server grab: no other client sees the monitor missing in between.
// When the set is refused the old monitor is put back.
bool replace_monitor(::Display* display, Window root, ErrorTrap& trap, const RandrMonitor& old,
                     const RandrMonitor& replacement) {
  XGrabServer(display);
  delete_monitor(display, root, old.name);
  bool replaced = trap.succeeded();
  if (replaced) {
    set_monitor(display, root, replacement);
    replaced = trap.succeeded();
    if (!replaced) {
      set_monitor(display, root, old);
      trap.succeeded();
    }
  }
  XUngrabServer(display);
  XFlush(display);
  return replaced;
}

// Grows the X screen so that it reaches `right` and `bottom`, as far as the server allows. A
// server that cannot grow (Xvfb stays at the size it started with) still takes monitors beyond
// the screen's edge and reports them: they are a layout that covers no pixels of the root window,
// so nothing can be drawn or captured there until the screen reaches them.
void grow_screen_to(::Display* display, Window root, ErrorTrap& trap, int right, int bottom) {
  Window geometry_root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (!XGetGeometry(display, root, &geometry_root, &x, &y, &width, &height, &border, &depth)) {
    return;
  }
  const int current_width = static_cast<int>(width);
  const int current_height = static_cast<int>(height);
  if (right <= current_width && bottom <= current_height) return;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  if (!XRRGetScreenSizeRange(display, root, &min_width, &min_height, &max_width, &max_height)) {
    return;
  }
  const int new_width = std::min(std::max(current_width, right), max_width);
  const int new_height = std::min(std::max(current_height, bottom), max_height);
  if (new_width <= current_width && new_height <= current_height) return;
  // The physical size keeps the screen's dots per inch, which some programs read from it.
  const int screen = DefaultScreen(display);
  const int pixels_wide = DisplayWidth(display, screen);
  const int pixels_high = DisplayHeight(display, screen);
  const int width_mm = pixels_wide > 0 && DisplayWidthMM(display, screen) > 0
                           ? new_width * DisplayWidthMM(display, screen) / pixels_wide
                           : millimetres_at_96_dpi(new_width);
  const int height_mm = pixels_high > 0 && DisplayHeightMM(display, screen) > 0
                            ? new_height * DisplayHeightMM(display, screen) / pixels_high
                            : millimetres_at_96_dpi(new_height);
  XRRSetScreenSize(display, root, new_width, new_height, width_mm, height_mm);
  // A refused growth leaves the monitors beyond the edge, as above.
  trap.succeeded();
}

std::uint32_t refresh_of(const XRRModeInfo& mode) {
  double lines = mode.vTotal;
  if ((mode.modeFlags & RR_DoubleScan) != 0) lines *= 2;
  if ((mode.modeFlags & RR_Interlace) != 0) lines /= 2;
  const double per_frame = static_cast<double>(mode.hTotal) * lines;
  if (per_frame <= 0) return 0;  // Xvfb's modes carry no timings
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(mode.dotClock) / per_frame));
}

std::vector<DisplayModeInfo> output_modes(::Display* display, Window root,
                                          const std::vector<RROutput>& outputs) {
  std::vector<DisplayModeInfo> modes;
  const ScreenResources resources = screen_resources(display, root);
  if (!resources) return modes;
  for (const RROutput output : outputs) {
    const OutputInfo info(XRRGetOutputInfo(display, resources.get(), output));
    if (!info) continue;
    for (int index = 0; index < info->nmode; ++index) {
      for (int known = 0; known < resources->nmode; ++known) {
        const XRRModeInfo& mode = resources->modes[known];
        if (mode.id != info->modes[index]) continue;
        const DisplayModeInfo offered{mode.width, mode.height, refresh_of(mode)};
        // Modes that differ only in timings the caller never sees are one mode to it.
        if (std::find(modes.begin(), modes.end(), offered) == modes.end()) {
          modes.push_back(offered);
        }
        if (modes.size() == kMaxDisplayModes) return modes;
      }
    }
  }
  return modes;
}

// ---- The controller programs ----

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Reads what is there without blocking; keeps at most kProcessOutputKept bytes and drops the
// rest, so a talkative controller never fills its pipe nor our memory.
void drain(int fd, std::string& kept) {
  if (fd < 0) return;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const std::size_t room = kProcessOutputKept - std::min(kProcessOutputKept, kept.size());
    kept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
}

class SpawnedController final : public ControllerProcess {
 public:
  SpawnedController(pid_t child, UniqueFd output, UniqueFd errors)
      : child_(child), output_(std::move(output)), errors_(std::move(errors)) {}
  SpawnedController(const SpawnedController&) = delete;
  SpawnedController& operator=(const SpawnedController&) = delete;

  // Released, not killed: it keeps running without its output, and a reaper of its own collects
  // it when it ends.
  ~SpawnedController() override {
    if (exit_) return;
    std::thread([child = child_] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::optional<ControllerExit> exited() override {
    std::lock_guard lock(mutex_);
    if (exit_) return exit_;
    drain_both();
    int status = 0;
    const pid_t answer = ::waitpid(child_, &status, WNOHANG);
    if (answer == 0 || (answer < 0 && errno == EINTR)) return std::nullopt;
    // Gone without a status to read (someone else reaped it) reads as ended all the same.
    finish(answer == child_ ? status_text(status) : std::string("status unknown"));
    return exit_;
  }

  void kill_and_wait() override {
    std::lock_guard lock(mutex_);
    if (exit_) return;
    // The whole group: the controller and whatever it started.
    ::kill(-child_, SIGKILL);
    int status = 0;
    pid_t answer = 0;
    while ((answer = ::waitpid(child_, &status, 0)) < 0 && errno == EINTR) {
    }
    finish(answer == child_ ? status_text(status) : std::string("status unknown"));
  }

 private:
  void drain_both() {
    drain(output_.get(), standard_output_);
    drain(errors_.get(), standard_error_);
  }
  void finish(std::string status) {
    drain_both();
    exit_ =
        ControllerExit{std::move(status), std::move(standard_output_), std::move(standard_error_)};
    output_.reset();
    errors_.reset();
  }

  std::mutex mutex_;
  pid_t child_;
  UniqueFd output_;
  UniqueFd errors_;
  std::string standard_output_;
  std::string standard_error_;
  std::optional<ControllerExit> exit_;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::optional<Pipe> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  ::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK);
  return pipe;
}

}  // namespace

XrandrDisplays::Connection::~Connection() {
  if (handle == nullptr) return;
  if (!lost) XCloseDisplay(handle);
  forget_x_connection(handle);
}

std::expected<std::shared_ptr<XrandrDisplays>, std::string> XrandrDisplays::open(
    const std::string& display_name) {
  ::Display* handle = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (handle == nullptr) {
    return std::unexpected(display_name.empty()
                               ? std::string("no X display could be opened")
                               : "X display " + display_name + " could not be opened");
  }
  auto connection = std::make_unique<Connection>(handle);
  // Xlib ends the process when a connection breaks unless its exit handler returns: a display
  // that goes away leaves the companion serving its phones.
  watch_x_connection(handle);
  XSetIOErrorExitHandler(
      handle,
      [](::Display*, void* lost) {
        static_cast<Connection*>(lost)->lost = true;
        runtime::log("displays: the X display went away");
      },
      connection.get());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(handle, &event_base, &error_base) ||
      !XRRQueryVersion(handle, &major, &minor)) {
    return std::unexpected(std::string("the X display has no RandR extension"));
  }
  // Monitors, which carry the virtual display, came with RandR 1.5.
  if (major < 1 || (major == 1 && minor < 5)) {
    return std::unexpected("the X display has RandR " + std::to_string(major) + "." +
                           std::to_string(minor) + ", monitors need 1.5");
  }
  return std::shared_ptr<XrandrDisplays>(new XrandrDisplays(std::move(connection)));
}

XrandrDisplays::XrandrDisplays(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XrandrDisplays::~XrandrDisplays() = default;

std::string XrandrDisplays::display_name() const {
  return DisplayString(connection_->handle);
}

std::vector<Monitor> XrandrDisplays::monitors() {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return {};
  ::Display* display = connection_->handle;
  ErrorTrap trap(display);
  const std::vector<RandrMonitor> found = read_monitors(display, connection_->root);
  const std::vector<RandrOutput> outputs = read_outputs(display, connection_->root);
  std::vector<Monitor> monitors;
  for (const RandrMonitor& monitor : found) {
    if (!monitor.has_area()) continue;
    std::string label;
    if (is_virtual_monitor_name(monitor.name)) {
      label = kVirtualDisplayDescription;
    } else {
      for (const RROutput id : monitor.outputs) {
        const auto output = std::find_if(outputs.begin(), outputs.end(),
                                         [id](const RandrOutput& known) { return known.id == id; });
        if (output == outputs.end()) continue;
        if (!label.empty()) label += ", ";
        label += output->name;
      }
      if (label.empty()) label = monitor.name;
    }
    monitors.push_back({monitor.name, std::move(label), monitor.x, monitor.y, monitor.width,
                        monitor.height, monitor.primary});
  }
  return monitors;
}

std::vector<DisplayOutput> XrandrDisplays::outputs() {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return {};
  ::Display* display = connection_->handle;
  ErrorTrap trap(display);
  std::vector<DisplayOutput> outputs;
  for (const RandrOutput& output : read_outputs(display, connection_->root)) {
    outputs.push_back({output.name, output.name});
  }
  // The virtual display needs nothing installed beyond RandR 1.5: its outputs always exist.
  for (const std::string_view name : kVirtualOutputNames) {
    outputs.push_back({std::string(name), std::string(kVirtualDisplayDescription)});
  }
  return outputs;
}

std::vector<DisplayModeInfo> XrandrDisplays::modes(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return {};
  ::Display* display = connection_->handle;
  ErrorTrap trap(display);
  const std::vector<RandrMonitor> monitors = read_monitors(display, connection_->root);
  const RandrMonitor* monitor = find_monitor(monitors, name);
  if (monitor == nullptr) return {};
  if (is_virtual_monitor_name(monitor->name)) {
    const std::size_t count = std::min(kVirtualModes.size(), kMaxDisplayModes);
    return {kVirtualModes.begin(), kVirtualModes.begin() + count};
  }
  return output_modes(display, connection_->root, monitor->outputs);
}

int XrandrDisplays::change_mode(std::string_view name, DisplayModeInfo mode, ModeChange how) {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return kDisplayChangeFailed;
  ::Display* display = connection_->handle;
  ErrorTrap trap(display);
  const std::vector<RandrMonitor> monitors = read_monitors(display, connection_->root);
  const RandrMonitor* monitor = find_monitor(monitors, name);
  if (monitor == nullptr) return kDisplayChangeBadParam;
  if (!is_virtual_monitor_name(monitor->name)) {
    // A real output keeps the mode the user gave it; asking for the one it has is no change.
    const bool is_current = static_cast<std::int64_t>(mode.width) == monitor->width &&
                            static_cast<std::int64_t>(mode.height) == monitor->height;
    return is_current ? kDisplayChangeSuccessful : kDisplayChangeFailed;
  }
  if (!is_virtual_mode(mode)) return kDisplayChangeBadMode;
  switch (how) {
    case ModeChange::test:
      return kDisplayChangeSuccessful;
    case ModeChange::apply: {
      RandrMonitor resized = *monitor;
      resized.width = static_cast<int>(mode.width);
      resized.height = static_cast<int>(mode.height);
      resized.width_mm = millimetres_at_96_dpi(resized.width);
      resized.height_mm = millimetres_at_96_dpi(resized.height);
      grow_screen_to(display, connection_->root, trap, resized.x + resized.width,
                     resized.y + resized.height);
      return replace_monitor(display, connection_->root, trap, *monitor, resized)
                 ? kDisplayChangeSuccessful
                 : kDisplayChangeFailed;
    }
  }
  return kDisplayChangeFailed;
}

bool XrandrDisplays::has_current_mode(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return false;
  ::Display* display = connection_->handle;
  ErrorTrap trap(display);
  return find_monitor(read_monitors(display, connection_->root), name) != nullptr;
}

int XrandrDisplays::stage_position(std::string_view name, std::int32_t x, std::int32_t y,
                                   bool primary) {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return kDisplayChangeFailed;
  ::Display* display = connection_->handle;
  ErrorTrap trap(display);
  if (find_monitor(read_monitors(display, connection_->root), name) == nullptr) {
    return kDisplayChangeBadParam;
  }
  // Staging a monitor again replaces what was staged for it.
  std::erase_if(staged_, [name](const StagedPosition& staged) { return staged.name == name; });
  staged_.push_back({std::string(name), x, y, primary});
  return kDisplayChangeSuccessful;
}

// The virtual display's monitors move to their staged places. Real monitors stay where the user's
// display settings put them (X has no rule that the primary sits at 0,0, so nothing needs to make
// room), and only take the primary flag when staged with it. The first staged monitor marked
// primary is the one that becomes primary; the answer is a failure unless the server then reports
// every staged virtual monitor where it was staged and the primary flag on that monitor alone.
int XrandrDisplays::apply_staged_layout() {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return kDisplayChangeFailed;
  const std::vector<StagedPosition> staged = std::exchange(staged_, {});
  if (staged.empty()) return kDisplayChangeSuccessful;
  ::Display* display = connection_->handle;
  const Window root = connection_->root;
  ErrorTrap trap(display);
  const auto primary_entry = std::find_if(
      staged.begin(), staged.end(), [](const StagedPosition& entry) { return entry.primary; });
  const std::optional<std::string> primary_name =
      primary_entry == staged.end() ? std::nullopt : std::optional(primary_entry->name);

  bool applied = true;
  std::vector<RandrMonitor> monitors = read_monitors(display, root);
  for (const StagedPosition& entry : staged) {
    if (!is_virtual_monitor_name(entry.name)) continue;
    const RandrMonitor* monitor = find_monitor(monitors, entry.name);
    if (monitor == nullptr) {
      applied = false;
      continue;
    }
    RandrMonitor moved = *monitor;
    moved.x = entry.x;
    moved.y = entry.y;
    moved.primary = primary_name == entry.name;
    if (moved.x == monitor->x && moved.y == monitor->y && moved.primary == monitor->primary) {
      continue;
    }
    grow_screen_to(display, root, trap, moved.x + moved.width, moved.y + moved.height);
    applied = replace_monitor(display, root, trap, *monitor, moved) && applied;
  }

  if (primary_name && is_virtual_monitor_name(*primary_name)) {
    // The server's own monitors follow the primary output; without one they are not primary and
    // leave the flag to the virtual monitor. Other monitors set by clients lost it when ours was
    // set primary.
    XRRSetOutputPrimary(display, root, None);
    applied = trap.succeeded() && applied;
  } else if (primary_name) {
    monitors = read_monitors(display, root);
    const RandrMonitor* monitor = find_monitor(monitors, *primary_name);
    if (monitor == nullptr) {
      applied = false;
    } else {
      if (!monitor->outputs.empty()) {
        XRRSetOutputPrimary(display, root, monitor->outputs.front());
        applied = trap.succeeded() && applied;
      }
      // A monitor set by a client (the user's own xrandr --setmonitor) carries its own flag,
      // which the primary output does not change.
      if (!monitor->automatic && !monitor->primary) {
        RandrMonitor flagged = *monitor;
        flagged.primary = true;
        applied = replace_monitor(display, root, trap, *monitor, flagged) && applied;
      }
    }
    monitors = read_monitors(display, root);
    for (const RandrMonitor& virtual_monitor : monitors) {
      if (!is_virtual_monitor_name(virtual_monitor.name) || !virtual_monitor.primary) continue;
      RandrMonitor unflagged = virtual_monitor;
      unflagged.primary = false;
      applied = replace_monitor(display, root, trap, virtual_monitor, unflagged) && applied;
    }
  }

  monitors = read_monitors(display, root);
  for (const StagedPosition& entry : staged) {
    const RandrMonitor* monitor = find_monitor(monitors, entry.name);
    if (monitor == nullptr) return kDisplayChangeFailed;
    if (is_virtual_monitor_name(entry.name) && (monitor->x != entry.x || monitor->y != entry.y)) {
      return kDisplayChangeFailed;
    }
  }
  if (primary_name) {
    for (const RandrMonitor& monitor : monitors) {
      if (monitor.primary != (monitor.name == *primary_name)) return kDisplayChangeFailed;
    }
  }
  return applied ? kDisplayChangeSuccessful : kDisplayChangeFailed;
}

int XrandrDisplays::detach(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return kDisplayChangeFailed;
  ::Display* display = connection_->handle;
  ErrorTrap trap(display);
  if (find_monitor(read_monitors(display, connection_->root), name) == nullptr) {
    return kDisplayChangeBadParam;
  }
  // Real outputs stay on: switching one off is the user's choice, not a session's.
  if (!is_virtual_monitor_name(name)) return kDisplayChangeFailed;
  delete_monitor(display, connection_->root, name);
  return trap.succeeded() ? kDisplayChangeSuccessful : kDisplayChangeFailed;
}

ProgramRun XrandrDisplays::run_controller_task(ControllerTask task) {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return ProgramRun{};
  switch (task) {
    case ControllerTask::start:
      virtual_outputs_on_ = true;
      return {.ran = true, .exit_code = 0, .error_output = {}};
    case ControllerTask::end: {
      virtual_outputs_on_ = false;
      ::Display* display = connection_->handle;
      ErrorTrap trap(display);
      bool removed = true;
      for (const RandrMonitor& monitor : read_monitors(display, connection_->root)) {
        if (!is_virtual_monitor_name(monitor.name)) continue;
        delete_monitor(display, connection_->root, monitor.name);
        removed = trap.succeeded() && removed;
      }
      return {.ran = true, .exit_code = removed ? 0 : 1, .error_output = {}};
    }
  }
  return {};
}

// Each virtual output that is not on the desktop yet joins it at its default size, right of the
// rightmost monitor and level with the primary, not primary itself.
void XrandrDisplays::extend_desktop() {
  std::lock_guard lock(mutex_);
  if (connection_->lost) return;
  if (!virtual_outputs_on_) return;
  ::Display* display = connection_->handle;
  const Window root = connection_->root;
  ErrorTrap trap(display);
  std::vector<RandrMonitor> monitors = read_monitors(display, root);
  for (const std::string_view name : kVirtualOutputNames) {
    if (find_monitor(monitors, name) != nullptr) continue;
    int right = 0;
    int top = 0;
    for (const RandrMonitor& monitor : monitors) {
      right = std::max(right, monitor.x + monitor.width);
      if (monitor.primary) top = monitor.y;
    }
    const RandrMonitor added{.name = std::string(name),
                             .x = right,
                             .y = top,
                             .width = kVirtualDefaultWidth,
                             .height = kVirtualDefaultHeight,
                             .width_mm = millimetres_at_96_dpi(kVirtualDefaultWidth),
                             .height_mm = millimetres_at_96_dpi(kVirtualDefaultHeight),
                             .primary = false,
                             .automatic = false,
                             .outputs = {}};
    grow_screen_to(display, root, trap, added.x + added.width, added.y + added.height);
    set_monitor(display, root, added);
    trap.succeeded();
    // Read back rather than assumed: the next one goes right of what the server has.
    monitors = read_monitors(display, root);
  }
}

std::expected<std::unique_ptr<ControllerProcess>, std::string> XrandrDisplays::start_controller(
    const ProcessDescription& process) {
  if (!process.program.starts_with('/')) {
    return std::unexpected(std::string(kControllerPathNotAbsolute));
  }
  auto output = open_pipe();
  auto errors = open_pipe();
  if (!output || !errors) return std::unexpected(std::string(std::strerror(errno)));

  std::vector<std::string> arguments = child_arguments(process);
  std::vector<std::string> environment = child_environment(process);
  const std::vector<char*> argv = pointers_to(arguments);
  const std::vector<char*> envp = pointers_to(environment);
  pid_t child = 0;
  int spawned = 0;
  {
    SpawnSetup setup(SpawnSetup::Detach::own_process_group);
    setup.capture_output_and_errors_into(output->write_end.get(), errors->write_end.get());
    setup.close_the_rest();
    spawned = ::posix_spawn(&child, process.program.c_str(), setup.actions(), setup.attributes(),
                            argv.data(), envp.data());
  }
  // The child holds the only writing ends now: its end closes the pipes.
  output->write_end.reset();
  errors->write_end.reset();
  if (spawned != 0) return std::unexpected(std::string(std::strerror(spawned)));
  return std::make_unique<SpawnedController>(child, std::move(output->read_end),
                                             std::move(errors->read_end));
}

void XrandrDisplays::run_controller(const ProcessDescription& process) {
  (void)run_process_with_timeout(process, kControllerRunLimit);
}

std::shared_ptr<Displays> make_xrandr_displays() {
  auto opened = XrandrDisplays::open();
  if (!opened) return nullptr;
  return *opened;
}

}  // namespace tessarix::platform
