// The scripted displays' model and the record of its requests.
#include "platform/standin/scripted_displays.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace tessarix::platform {
namespace {

// A controller process of the model: it has ended at once, or runs until killed.
class ScriptedControllerProcess final : public ControllerProcess {
 public:
  ScriptedControllerProcess(std::optional<ControllerExit> exit, std::function<void()> on_kill)
      : exit_(std::move(exit)), on_kill_(std::move(on_kill)) {}
  std::optional<ControllerExit> exited() override { return exit_; }
  void kill_and_wait() override {
    if (on_kill_) on_kill_();
  }

 private:
  std::optional<ControllerExit> exit_;
  std::function<void()> on_kill_;
};

std::string command_line(const ProcessDescription& process) {
  std::string line = process.program;
  for (const auto& argument : process.arguments) line += " " + argument;
  return line;
}

}  // namespace

ScriptedDisplays::ScriptedDisplays(ScriptedDisplayModel model) : model_(std::move(model)) {}

void ScriptedDisplays::record(std::string request) {
  requests_.push_back(std::move(request));
}

Monitor* ScriptedDisplays::find(std::string_view name) {
  const auto found = std::ranges::find(model_.monitors, name, &Monitor::name);
  return found == model_.monitors.end() ? nullptr : &*found;
}

void ScriptedDisplays::switch_on() {
  switched_on_ = true;
  enumerations_since_on_ = 0;
}

bool ScriptedDisplays::is_virtual(std::string_view name) const {
  return std::ranges::find(model_.virtual_monitors, name, &Monitor::name) !=
         model_.virtual_monitors.end();
}

std::vector<Monitor> ScriptedDisplays::monitors() {
  std::lock_guard lock(mutex_);
  if (switched_on_) {
    // Switched on, the virtual monitors join (once enough enumerations have passed), except
    // those detached since the desktop was last extended.
    if (enumerations_since_on_ >= model_.enumerations_until_active) {
      for (const auto& joining : model_.virtual_monitors) {
        if (find(joining.name) == nullptr && !detached_.contains(joining.name)) {
          model_.monitors.push_back(joining);
        }
      }
    }
    ++enumerations_since_on_;
  }
  std::vector<Monitor> out;
  for (const auto& monitor : model_.monitors) {
    if (monitor.width > 0 && monitor.height > 0) out.push_back(monitor);
  }
  return out;
}

std::vector<DisplayOutput> ScriptedDisplays::outputs() {
  std::lock_guard lock(mutex_);
  return model_.outputs;
}

std::vector<DisplayModeInfo> ScriptedDisplays::modes(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = model_.modes.find(name);
  if (found == model_.modes.end()) return {};
  auto modes = found->second;
  if (modes.size() > kMaxDisplayModes) modes.resize(kMaxDisplayModes);
  return modes;
}

int ScriptedDisplays::change_mode(std::string_view name, DisplayModeInfo mode, ModeChange how) {
  std::lock_guard lock(mutex_);
  const bool test = how == ModeChange::test;
  record(fmt::format("mode {} {} {}x{}@{}", test ? "test" : "apply", name, mode.width, mode.height,
                     mode.refresh));
  if (test) return model_.mode_test_code;
  if (model_.mode_apply_code != 0) return model_.mode_apply_code;
  if (Monitor* monitor = find(name)) {
    monitor->width = static_cast<std::int32_t>(mode.width);
    monitor->height = static_cast<std::int32_t>(mode.height);
  }
  return 0;
}

bool ScriptedDisplays::has_current_mode(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(model_.unreadable_current_modes, name) !=
      model_.unreadable_current_modes.end()) {
    return false;
  }
  return find(name) != nullptr;
}

int ScriptedDisplays::stage_position(std::string_view name, std::int32_t x, std::int32_t y,
                                     bool primary) {
  std::lock_guard lock(mutex_);
  record(fmt::format("stage {} {} {}{}", name, x, y, primary ? " primary" : ""));
  if (model_.stage_code != 0) return model_.stage_code;
  staged_.push_back({std::string(name), x, y, primary});
  return 0;
}

int ScriptedDisplays::apply_staged_layout() {
  std::lock_guard lock(mutex_);
  record("apply layout");
  auto staged = std::exchange(staged_, {});
  if (model_.apply_layout_code != 0) return model_.apply_layout_code;
  const bool moves_primary = std::ranges::any_of(staged, &Staged::primary);
  if (moves_primary) {
    for (auto& monitor : model_.monitors) monitor.primary = false;
  }
  for (const auto& entry : staged) {
    Monitor* monitor = find(entry.name);
    if (monitor == nullptr) continue;
    monitor->x = entry.x;
    monitor->y = entry.y;
    if (entry.primary) monitor->primary = true;
  }
  return 0;
}

int ScriptedDisplays::detach(std::string_view name) {
  std::lock_guard lock(mutex_);
  record(fmt::format("detach {}", name));
  if (model_.detach_code != 0) return model_.detach_code;
  std::erase_if(model_.monitors, [&](const Monitor& monitor) { return monitor.name == name; });
  if (is_virtual(name)) detached_.insert(std::string(name));
  return 0;
}

ProgramRun ScriptedDisplays::run_controller_task(ControllerTask task) {
  std::unique_lock lock(mutex_);
  if (task == ControllerTask::end) {
    record("task end");
    const ProgramRun run = model_.task_end;
    if (run.ran && run.exit_code == 0) {
      switched_on_ = false;
      detached_.clear();
      std::erase_if(model_.monitors,
                    [this](const Monitor& monitor) { return is_virtual(monitor.name); });
    }
    return run;
  }
  record("task start");
  task_start_waiting_ = true;
  unblocked_.notify_all();
  unblocked_.wait(lock, [this] { return !task_start_blocked_; });
  task_start_waiting_ = false;
  const ProgramRun run = model_.task_start;
  if (run.ran && run.exit_code == 0) switch_on();
  return run;
}

std::expected<std::unique_ptr<ControllerProcess>, std::string> ScriptedDisplays::start_controller(
    const ProcessDescription& process) {
  std::lock_guard lock(mutex_);
  record("controller " + command_line(process));
  if (model_.controller_start_error) return std::unexpected(*model_.controller_start_error);
  if (!model_.controller_exit) switch_on();
  auto on_kill = [this] {
    std::lock_guard kill_lock(mutex_);
    record("controller killed");
  };
  return std::make_unique<ScriptedControllerProcess>(model_.controller_exit, std::move(on_kill));
}

void ScriptedDisplays::run_controller(const ProcessDescription& process) {
  std::lock_guard lock(mutex_);
  record("run " + command_line(process));
}

void ScriptedDisplays::extend_desktop() {
  std::lock_guard lock(mutex_);
  record("extend");
  detached_.clear();
}

bool ScriptedDisplays::is_packaged() {
  std::lock_guard lock(mutex_);
  return model_.packaged;
}

bool ScriptedDisplays::provides_virtual_display() {
  std::lock_guard lock(mutex_);
  return model_.provides_virtual_display;
}

std::vector<std::string> ScriptedDisplays::take_requests() {
  std::lock_guard lock(mutex_);
  return requests_.take();
}

void ScriptedDisplays::block_task_start() {
  std::lock_guard lock(mutex_);
  task_start_blocked_ = true;
}

void ScriptedDisplays::unblock_task_start() {
  std::lock_guard lock(mutex_);
  task_start_blocked_ = false;
  unblocked_.notify_all();
}

bool ScriptedDisplays::wait_until_task_start_blocked(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return unblocked_.wait_for(lock, limit,
                             [this] { return task_start_waiting_ && task_start_blocked_; });
}

}  // namespace tessarix::platform
