// The desktop program's three hooks for its window: the set-up that builds every long-lived object
// of the desktop mode and answers the page's program commands, the second start that brings the
// window forward, and the run events at exit. What the window does with them is the shell's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/desktop_commands.h"
#include "main/desktop_setup.h"
#include "core/server_runtime.h"
#include "shell/desktop_window.h"

namespace tessarix::main {

struct DesktopShellSetup {
  std::shared_ptr<const commands::DesktopCommands> commands;
  // Hands the page's program commands to commands::dispatch_shell_command.
  shell::ProgramDispatcher dispatcher;
};

// The set-up, in its order: the commands' states and the first launch of the server (through
// setup_desktop_commands), then the window "main" centred and brought forward.
DesktopShellSetup setup_desktop_shell(server::ServerRuntime& runtime,
                                      std::vector<std::string> arguments,
                                      shell::WindowControl& windows,
                                      DesktopSetupOptions options = {});

// Another start asked for the window: "main" comes forward where it is.
void on_second_instance(shell::WindowControl& windows);

// The exit steps, for the two events that announce the end: the computer capture stopped (its
// watching ended and any linked computer it drove released), then every second screen.
void on_run_event(const commands::DesktopCommands& commands, shell::RunEvent event);

// The three hooks of the program over `runtime`, which must outlive the window's run; the
// application chooser is the one of `toolkit`, the window's. The commands the set-up makes are
// kept until the process ends.
shell::DesktopShellHooks desktop_shell_hooks(server::ServerRuntime& runtime,
                                             std::vector<std::string> arguments,
                                             shell::WindowToolkit& toolkit);

}  // namespace tessarix::main
