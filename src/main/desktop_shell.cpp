// The desktop set-up and lifecycle over the window's hooks.
#include "main/desktop_shell.h"

#include <string_view>
#include <utility>

#include "computer_link/computer_capture.h"
#include "computer_link/computer_link.h"
#include "second_screen/display_manager.h"
#include "shell/window_module.h"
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

void on_run_event(const commands::DesktopCommands& commands, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::ready:
      return;
    case shell::RunEvent::exit_requested:
    case shell::RunEvent::exit:
      break;
  }
  // Both steps find nothing to stop the second time. Nothing is saved: every file is written when
  // it changes.
  const state::CompanionState& state = commands.pairing;
  // The capture first: it lets go of the grab and of any linked computer it drives before the
  // monitors the pointer may be parked on go away.
  if (const auto link = computer_link::computer_link_of(state)) {
    computer_link::stop_computer_capture_hooks(link->capture());
  }
  if (state.wiring && state.wiring->displays) {
    second_screen::stop_all_second_screens(*state.wiring->displays);
  }
}

shell::DesktopShellHooks desktop_shell_hooks(server::ServerRuntime& runtime,
                                             std::vector<std::string> arguments,
                                             shell::WindowToolkit& toolkit) {
  return {
      .setup =
          [&runtime, &toolkit, arguments = std::move(arguments)](shell::WindowControl& windows) {
            // The hook runs on the toolkit's loop, so the toolkit's chooser has its thread.
            DesktopSetupOptions options;
            options.application_chooser = toolkit.make_application_chooser();
            DesktopShellSetup setup = setup_desktop_shell(runtime, arguments, windows, options);
            if (process_commands == nullptr) {
              process_commands =
                  new std::shared_ptr<const commands::DesktopCommands>(std::move(setup.commands));
            }
            return std::move(setup.dispatcher);
          },
      .on_second_instance = on_second_instance,
      .on_run_event =
          [](shell::RunEvent event) {
            if (process_commands != nullptr) on_run_event(**process_commands, event);
          },
  };
}

}  // namespace tessarix::main
