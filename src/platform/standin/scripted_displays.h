// The scripted displays: a model of monitors, outputs, modes and the virtual display's
// controller that a test sets up and steps, with every request recorded (the recent ones only:
// a computer without a desktop runs the program on this stand-in for as long as it serves).
// Activations can be made slow (the virtual monitors appear only after some polls), failing (the
// controller's task or program refused) or blocking (the task's start waits until released).
// Default-constructed it is a computer without monitors and without a virtual display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/displays.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

struct ScriptedDisplayModel {
  std::vector<Monitor> monitors;
  std::vector<DisplayOutput> outputs;
  // The virtual display's monitors, in the order they join the desktop once switched on; a
  // detached one joins again when the desktop is next extended, and all leave when the
  // controller's task ends.
  std::vector<Monitor> virtual_monitors;
  // How many enumerations of the monitors after switching on pass before they join.
  std::size_t enumerations_until_active = 0;
  std::map<std::string, std::vector<DisplayModeInfo>, std::less<>> modes;
  ProgramRun task_start;  // not installed unless set
  ProgramRun task_end;
  // Why a controller program cannot start; none starts it.
  std::optional<std::string> controller_start_error;
  // How a started controller ends at once; none keeps it running.
  std::optional<ControllerExit> controller_exit;
  int mode_test_code = 0;
  int mode_apply_code = 0;
  int stage_code = 0;
  int apply_layout_code = 0;
  int detach_code = 0;
  std::vector<std::string> unreadable_current_modes;
  bool packaged = false;
  bool provides_virtual_display = false;
};

class ScriptedDisplays final : public Displays {
 public:
  ScriptedDisplays() = default;
  explicit ScriptedDisplays(ScriptedDisplayModel model);

  std::vector<Monitor> monitors() override;
  std::vector<DisplayOutput> outputs() override;
  std::vector<DisplayModeInfo> modes(std::string_view name) override;
  int change_mode(std::string_view name, DisplayModeInfo mode, ModeChange how) override;
  bool has_current_mode(std::string_view name) override;
  int stage_position(std::string_view name, std::int32_t x, std::int32_t y, bool primary) override;
  int apply_staged_layout() override;
  int detach(std::string_view name) override;
  ProgramRun run_controller_task(ControllerTask task) override;
  std::expected<std::unique_ptr<ControllerProcess>, std::string> start_controller(
      const ProcessDescription& process) override;
  void run_controller(const ProcessDescription& process) override;
  void extend_desktop() override;
  bool is_packaged() override;
  bool provides_virtual_display() override;
  std::string_view backend_name() const override { return "standin"; }

  // The requests since the last take, oldest first, each as one line ("task start",
  // "controller /path --persistent", "extend", "mode apply NAME 2388x1668@60", "stage NAME x y
  // primary", "apply layout", "detach NAME", "controller killed").
  std::vector<std::string> take_requests();
  // Changes the model (under the stand-in's lock).
  template <class Change>
  void script(Change change) {
    std::lock_guard lock(mutex_);
    change(model_);
  }
  // While blocked, the start of the controller's task waits until unblocked.
  void block_task_start();
  void unblock_task_start();
  // Waits (at most `limit`) until a task start is waiting on the block; false when none came.
  bool wait_until_task_start_blocked(std::chrono::milliseconds limit);

 private:
  struct Staged {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool primary = false;
  };
  void record(std::string request);
  void switch_on();
  Monitor* find(std::string_view name);
  bool is_virtual(std::string_view name) const;

  std::mutex mutex_;
  std::condition_variable unblocked_;
  ScriptedDisplayModel model_;
  runtime::RecentRecords<std::string> requests_;
  std::vector<Staged> staged_;
  std::set<std::string, std::less<>> detached_;
  bool switched_on_ = false;
  std::size_t enumerations_since_on_ = 0;
  bool task_start_blocked_ = false;
  bool task_start_waiting_ = false;
};

}  // namespace tessarix::platform
