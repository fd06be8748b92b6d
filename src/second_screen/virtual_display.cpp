// Display identifiers, the controller's candidates and the activation of a virtual monitor.
#include "second_screen/virtual_display.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "runtime/log.h"
#include "second_screen/screen_words.h"

namespace tessarix::second_screen {
namespace {

namespace fs = std::filesystem;

bool exists_on_disk(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

platform::ProcessDescription controller_run(const fs::path& controller, std::string switch_word) {
  return {.program = controller.string(), .arguments = {std::move(switch_word)}, .environment = {}};
}

// ": " and what the controller printed (its standard output, else its standard error), trimmed;
// nothing when it printed nothing.
std::string controller_details(const platform::ControllerExit& exit) {
  std::string_view output = trim_ascii_space(exit.standard_output);
  if (output.empty()) output = trim_ascii_space(exit.standard_error);
  return output.empty() ? std::string() : ": " + std::string(output);
}

}  // namespace

bool mentions_product_word(std::string_view description) {
  return ascii_lowered(description).find(kProductWord) != std::string::npos;
}

std::optional<platform::Monitor> list_windows_displays(platform::Displays& displays,
                                                       std::uint32_t display_id) {
  if (display_id != kPrimaryDisplayId && display_id != kFirstVirtualDisplayId &&
      display_id != kSecondVirtualDisplayId) {
    return std::nullopt;
  }
  auto monitors = displays.monitors();
  if (display_id == kPrimaryDisplayId) {
    const auto primary = std::ranges::find_if(monitors, &platform::Monitor::primary);
    if (primary == monitors.end()) return std::nullopt;
    return std::move(*primary);
  }
  std::vector<std::string> names;
  for (auto& output : displays.outputs()) {
    if (mentions_product_word(output.description)) names.push_back(std::move(output.name));
  }
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::size_t position = display_id - kFirstVirtualDisplayId;
  if (position >= names.size()) return std::nullopt;
  const auto found = std::ranges::find(monitors, names[position], &platform::Monitor::name);
  if (found == monitors.end()) return std::nullopt;
  return std::move(*found);
}

std::vector<fs::path> find_display_controller(const ControllerSearch& search) {
  std::vector<fs::path> candidates;
  const auto variable = [&](const char* name) -> std::optional<std::string> {
    if (!search.environment) return std::nullopt;
    return search.environment(name);
  };
  // A relative setting would name a file in whatever folder the program was started from.
  if (const auto setting = variable("TESSARIX_DISPLAY_CONTROLLER")) {
    const fs::path path(*setting);
    if (path.is_absolute()) candidates.push_back(path);
  }
  if (search.program_folder) {
    candidates.push_back(*search.program_folder / kControllerFileName);
    candidates.push_back(*search.program_folder / "resources" / "windows" / "display" / "x64" /
                         kControllerFileName);
  }
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    const auto folder = variable(name);
    if (!folder) continue;
    candidates.push_back(fs::path(*folder) / "Tessarix" / kControllerFileName);
    candidates.push_back(fs::path(*folder) / "Tessarix Display Driver" / kControllerFileName);
  }
  if (const auto local = variable("LOCALAPPDATA")) {
    candidates.push_back(fs::path(*local) / "Programs" / "Tessarix" / kControllerFileName);
    candidates.push_back(fs::path(*local) / "Programs" / "Tessarix Display Driver" /
                         kControllerFileName);
  }
  return candidates;
}

std::optional<fs::path> first_existing_controller(const ControllerSearch& search) {
  for (auto& candidate : find_display_controller(search)) {
    if (exists_on_disk(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::string describe_monitors(const std::vector<platform::Monitor>& monitors) {
  if (monitors.empty()) return "<none>";
  std::string out;
  for (const auto& monitor : monitors) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} '{}' {}x{} at ({}, {}) primary={}", monitor.name, monitor.label,
                       monitor.width, monitor.height, monitor.x, monitor.y, monitor.primary);
  }
  return out;
}

std::expected<void, std::string> activate_virtual_monitor(DisplayManager& manager,
                                                          DisplaySession& session) {
  platform::Displays& displays = manager.displays();
  const platform::ProgramRun task = displays.run_controller_task(platform::ControllerTask::start);
  const bool task_started = task.ran && task.exit_code == 0;
  const auto controller = first_existing_controller(manager.facilities().controller_search);

  std::unique_ptr<platform::ControllerProcess> process;
  if (!task_started) {
    if (!controller) {
      return std::unexpected(
          std::string(displays.is_packaged() ? kDriverMissingPackaged : kDriverMissing));
    }
    auto started = displays.start_controller(controller_run(*controller, "--persistent"));
    if (!started) return std::unexpected(std::string(kControllerStartFailed) + started.error());
    process = std::move(*started);
  }

  manager.pause(kControllerSettle);
  for (int poll = 0; poll < kActivationPolls; ++poll) {
    if (std::ranges::find(kExtendAtPolls, poll) != kExtendAtPolls.end()) {
      displays.extend_desktop();
    }
    if (list_windows_displays(displays, session.display_id)) {
      auto slot = session.controller.lock();
      slot->process = std::move(process);
      slot->path = controller;
      return {};
    }
    if (process) {
      if (const auto exit = process->exited()) {
        return std::unexpected(
            fmt::format("Tessarix display controller stopped before its monitor became active "
                        "({}){}. Repair Tessarix to restore its elevated display-controller task.",
                        exit->status, controller_details(*exit)));
      }
    }
    manager.pause(kActivationPollPause);
  }

  if (controller) displays.run_controller(controller_run(*controller, "--stop"));
  if (process) process->kill_and_wait();
  if (task_started) {
    runtime::log_line(
        "[Tessarix] Display controller task started but no Tessarix monitor was selected. "
        "Enumerated monitors: " +
        runtime::log_escaped(describe_monitors(displays.monitors())));
    return std::unexpected(std::string(kMonitorNotSelected));
  }
  const std::string reason = !task.ran || trim_ascii_space(task.error_output).empty()
                                 ? std::string("controller task not installed")
                                 : std::string(trim_ascii_space(task.error_output));
  const std::string_view hint = displays.is_packaged()
                                    ? "Install the Tessarix Display Driver package from the "
                                      "setup guide."
                                    : "Repair the desktop companion installation.";
  return std::unexpected(
      fmt::format("Tessarix could not activate its virtual monitor ({}). {}", reason, hint));
}

void end_display_controller(DisplayManager& manager) {
  platform::Displays& displays = manager.displays();
  const platform::ProgramRun task = displays.run_controller_task(platform::ControllerTask::end);
  if (task.ran && task.exit_code == 0) return;
  if (const auto controller = first_existing_controller(manager.facilities().controller_search)) {
    displays.run_controller(controller_run(*controller, "--stop"));
  }
}

std::expected<void, std::string> detach_virtual_monitor(DisplayManager& manager,
                                                        std::uint32_t display_id) {
  platform::Displays& displays = manager.displays();
  const auto monitor = list_windows_displays(displays, display_id);
  if (!monitor) return {};
  if (monitor->primary) return std::unexpected(std::string(kCannotDetachPrimary));
  const int code = displays.detach(monitor->name);
  if (code != 0) {
    return std::unexpected(fmt::format("Windows could not detach {} after Second Screen ended ({})",
                                       monitor->name, code));
  }
  return {};
}

}  // namespace tessarix::second_screen
