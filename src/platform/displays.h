// The computer's monitors and the virtual display that a second screen shows: the active
// monitors and the display outputs, the virtual display's controller, display modes and the
// desktop layout. Result codes are the system's own numbers (0 is success); which monitor a
// session shows, how modes are chosen and every sentence shown to the user are decided above
// this layer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"

namespace tessarix::platform {

// One active monitor, as the system enumerates it.
struct Monitor {
  std::string name;   // the system's device name of the monitor
  std::string label;  // the description of the output that drives it
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// One output of a display adapter, active or not. The virtual display's outputs carry the
// product word in their description.
struct DisplayOutput {
  std::string name;
  std::string description;
  friend bool operator==(const DisplayOutput&, const DisplayOutput&) = default;
};

struct DisplayModeInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh = 0;  // Hz
  friend bool operator==(const DisplayModeInfo&, const DisplayModeInfo&) = default;
};

// The most modes one monitor is asked for.
inline constexpr std::size_t kMaxDisplayModes = 512;

// How a run of one of the virtual display's helper programs ended.
struct ProgramRun {
  bool ran = false;  // the program was started and waited for
  int exit_code = -1;
  std::string error_output;  // what it wrote to its standard error
  friend bool operator==(const ProgramRun&, const ProgramRun&) = default;
};

// The controller's task: switch the virtual display's monitors on and keep running, or end.
enum class ControllerTask : std::uint8_t { start, end };

// How a controller process left running has ended.
struct ControllerExit {
  std::string status;  // the exit status as text
  std::string standard_output;
  std::string standard_error;
  friend bool operator==(const ControllerExit&, const ControllerExit&) = default;
};

// A controller program started for a session. Letting go of the handle releases the process; it
// is not killed.
class ControllerProcess {
 public:
  virtual ~ControllerProcess() = default;
  // None while it runs.
  virtual std::optional<ControllerExit> exited() = 0;
  virtual void kill_and_wait() = 0;
};

enum class ModeChange : std::uint8_t { test, apply };

class Displays {
 public:
  virtual ~Displays() = default;

  // The active monitors in the system's order; those without a positive size are left out.
  virtual std::vector<Monitor> monitors() = 0;
  // Every display output in the system's order.
  virtual std::vector<DisplayOutput> outputs() = 0;
  // The modes the monitor `name` offers, in the system's order, at most kMaxDisplayModes.
  virtual std::vector<DisplayModeInfo> modes(std::string_view name) = 0;
  // Tests or applies (and keeps) a mode for the monitor `name`.
  virtual int change_mode(std::string_view name, DisplayModeInfo mode, ModeChange how) = 0;
  // Whether the current mode of `name` can be read, the first step of moving it.
  virtual bool has_current_mode(std::string_view name) = 0;
  // Stages the position of one monitor (and whether it becomes the primary) for the next
  // apply_staged_layout, which applies every staged change at once.
  virtual int stage_position(std::string_view name, std::int32_t x, std::int32_t y,
                             bool primary) = 0;
  virtual int apply_staged_layout() = 0;
  // Takes the monitor `name` off the desktop, for now only.
  virtual int detach(std::string_view name) = 0;

  // The controller's installed task (start: switch the virtual monitors on; end: switch off).
  virtual ProgramRun run_controller_task(ControllerTask task) = 0;
  // Starts a controller program and leaves it running, standard input from the null device and
  // its output kept; the system's reason when it cannot start.
  virtual std::expected<std::unique_ptr<ControllerProcess>, std::string> start_controller(
      const ProcessDescription& process) = 0;
  // Runs a controller program to its end; what it answers is not used.
  virtual void run_controller(const ProcessDescription& process) = 0;
  // Asks the desktop to extend onto every monitor that is switched on; the result is not used.
  virtual void extend_desktop() = 0;
  // Whether the program runs as an installed package (some texts depend on it).
  virtual bool is_packaged() = 0;
  // Whether the desktop itself provides the virtual display's monitors, so that no separately
  // installed controller program is needed for them.
  virtual bool provides_virtual_display() = 0;

  // A short name for logs: "xrandr", "standin".
  virtual std::string_view backend_name() const = 0;
};

// The desktop's displays: RandR 1.5 monitors on the X display named by DISPLAY, the virtual
// display's monitors added beside the primary; else the stand-in with no monitor and no virtual
// display (a computer without a desktop). Logs once which one is used.
std::shared_ptr<Displays> make_displays();

}  // namespace tessarix::platform
