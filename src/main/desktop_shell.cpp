// The desktop set-up and lifecycle over the window's hooks. The camera publisher and the computer
// link's stores, connections, capture and watches have no owner in this build: their steps join
// the set-up and the exit steps when those subsystems land.
#include "main/desktop_shell.h"

#include <string_view>
#include <utility>

#include "second_screen/display_manager.h"
#include "shell/application_chooser.h"
#include "state/wiring.h"

namespace tessarix::main {
namespace {

constexpr std::string_view kMainWindow = "main";

// Never destroyed, like headless mode's state: the worker threads and the server task keep using
// the commands' states while the process exits, and a state that ends under them crashes it.
const std::shared_ptr<const commands::DesktopCommands>* process_commands = nullptr;

}  // namespace

DesktopShellSetup setup_desktop_shell(server::ServerRuntime& runtime,
                                      std::vector<std::string> arguments,
                                      shell::WindowControl& windows, DesktopSetupOptions options) {
  // The state, the endpoint, the runtime's start state and the server's first launch, before the
  // page asks for them.
  std::shared_ptr<const commands::DesktopCommands> commands =
      setup_desktop_commands(runtime, std::move(arguments), std::move(options));
  windows.bring_forward(kMainWindow, true);
  return {.commands = commands, .dispatcher = [commands](commands::ShellCall call) {
            return commands::dispatch_shell_command(commands, std::move(call));
          }};
}

void on_second_instance(shell::WindowControl& windows) {
  windows.bring_forward(kMainWindow, false);
}

void on_run_event(shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::ready:
      return;
    case shell::RunEvent::exit_requested:
      return;
    case shell::RunEvent::exit:
      // The virtual display's monitors go with the program (the computer capture's hooks join
      // here once they exist). Nothing is saved: every file is written when it changes.
      if (process_commands != nullptr) {
        const state::CompanionState& state = (*process_commands)->pairing;
        if (state.wiring && state.wiring->displays) {
          second_screen::stop_all_second_screens(*state.wiring->displays);
        }
      }
      return;
  }
}

shell::DesktopShellHooks desktop_shell_hooks(server::ServerRuntime& runtime,
                                             std::vector<std::string> arguments) {
  return {
      .setup =
          [&runtime, arguments = std::move(arguments)](shell::WindowControl& windows) {
            // The hook runs on the toolkit's loop, so the toolkit's chooser has its thread.
            DesktopSetupOptions options;
            options.application_chooser = shell::make_toolkit_application_chooser();
            DesktopShellSetup setup = setup_desktop_shell(runtime, arguments, windows, options);
            if (process_commands == nullptr) {
              process_commands =
                  new std::shared_ptr<const commands::DesktopCommands>(std::move(setup.commands));
            }
            return std::move(setup.dispatcher);
          },
      .on_second_instance = on_second_instance,
      .on_run_event = on_run_event,
  };
}

}  // namespace tessarix::main
