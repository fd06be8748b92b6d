// A second screen over the scripted displays, the recording injector and a manual clock whose
// pauses step the clock: a computer with one physical monitor at (0, 0) and a virtual display
// whose two monitors join to its right once its controller's task has started.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_displays.h"
#include "runtime/clock.h"
#include "second_screen/display_manager.h"
#include "test_files.h"

namespace tessarix::second_screen {

inline const std::string kPhysical = R"(\\.\DISPLAY1)";
inline const std::string kVirtualA = R"(\\.\DISPLAY2)";
inline const std::string kVirtualB = R"(\\.\DISPLAY3)";

inline platform::ScriptedDisplayModel computer_with_driver() {
  platform::ScriptedDisplayModel model;
  model.monitors = {{kPhysical, "Generic PnP Monitor", 0, 0, 1920, 1080, true}};
  model.outputs = {{kPhysical, "Intel(R) UHD Graphics"},
                   {kVirtualA, "Tessarix Virtual Display"},
                   {kVirtualB, "TESSARIX Virtual Display"}};
  model.virtual_monitors = {{kVirtualA, "Tessarix Virtual Display", 1920, 0, 1280, 800, false},
                            {kVirtualB, "Tessarix Virtual Display", 3200, 0, 1280, 800, false}};
  model.modes[kVirtualA] = {{1280, 800, 60}, {2388, 1668, 30}, {2560, 1600, 60}, {2388, 1668, 60}};
  model.task_start = {.ran = true, .exit_code = 0, .error_output = {}};
  model.task_end = {.ran = true, .exit_code = 0, .error_output = {}};
  model.provides_virtual_display = true;
  return model;
}

// A computer whose virtual display is not installed: no task, no controller, no outputs.
inline platform::ScriptedDisplayModel computer_without_driver() {
  platform::ScriptedDisplayModel model;
  model.monitors = {{kPhysical, "Generic PnP Monitor", 0, 0, 1920, 1080, true}};
  model.outputs = {{kPhysical, "Intel(R) UHD Graphics"}};
  return model;
}

class SecondScreenFixture {
 public:
  explicit SecondScreenFixture(platform::ScriptedDisplayModel model = computer_with_driver())
      : displays(std::make_shared<platform::ScriptedDisplays>(std::move(model))) {
    DisplayFacilities facilities{
        .displays = displays,
        .injector = injector,
        .clock = clock,
        .pause =
            [this](std::chrono::milliseconds duration) {
              pauses.push_back(duration);
              clock->advance(duration);
            },
        .config_folder = [this] { return std::optional(folder.path()); },
        .controller_search = {.program_folder = folder.path() / "program",
                              .environment =
                                  [this](const char* name) -> std::optional<std::string> {
                                for (const auto& [key, value] : environment) {
                                  if (key == name) return value;
                                }
                                return std::nullopt;
                              }},
        .streamers = {},
    };
    manager = std::make_shared<DisplayManager>(std::move(facilities));
  }

  void store_start_mode(std::string_view contents) {
    std::ofstream(folder.path() / "second-screen-mode.json", std::ios::binary) << contents;
  }

  testing_support::TempFolder folder{"second-screen"};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::ScriptedDisplays> displays;
  std::shared_ptr<platform::RecordingInputInjector> injector =
      std::make_shared<platform::RecordingInputInjector>();
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::pair<std::string, std::string>> environment;
  std::shared_ptr<DisplayManager> manager;
};

inline SecondScreenStartRequest tablet_request() {
  return {.width = 2388,
          .height = 1668,
          .scale_factor = 2.0,
          .framerate = 60,
          .orientation = std::nullopt,
          .device_model = "iPad Pro",
          .logical_width = std::nullopt,
          .logical_height = std::nullopt,
          .origin_x = std::nullopt,
          .origin_y = std::nullopt,
          .separate_cursor = false};
}

}  // namespace tessarix::second_screen
