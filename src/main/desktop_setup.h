// The desktop program's set-up of what its commands take: the companion state over the
// program's wiring, the server endpoint, the start state of the services, the application handle,
// and the first launch of the server. The window that would deliver the calls is not part of this
// build; whoever holds the result hands calls to commands::dispatch_shell_command.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/background_watches.h"
#include "commands/desktop_commands.h"
#include "server/companion_server.h"
#include "core/server_runtime.h"
#include "state/wiring.h"

namespace tessarix::platform {
class InputCapture;
}

namespace tessarix::main {

struct DesktopSetupOptions {
  // The program listens on the default; a test program hands an address of its own.
  std::string listen_address = std::string(server::kDesktopListenAddress);
  // Launch the server now, before the page asks for it, as the desktop set-up does.
  bool start_services = true;
  // The operating system's facilities; none: the program's own, chosen once per process.
  std::optional<state::PlatformFacilities> facilities;
  // Where this computer's own input is watched; empty: the platform's.
  std::shared_ptr<platform::InputCapture> capture_source;
  // How often the watch looks whether a linked computer came online.
  std::chrono::milliseconds computer_sessions_period = commands::kComputerSessionsPeriod;
  // The toolkit's dialog for the application picker; none where no display could be opened.
  std::shared_ptr<platform::ApplicationChooser> application_chooser;
};

// Builds the state (stopping the program when its TLS identity cannot be had), loads the stored
// icons, starts the computer link with its two watches, and makes the commands' states in the
// set-up's order; the server task and the watches run on `server_runtime`. `arguments` are the
// program's own, for the restart.
std::shared_ptr<commands::DesktopCommands> setup_desktop_commands(
    server::ServerRuntime& server_runtime, std::vector<std::string> arguments,
    DesktopSetupOptions options = {});

}  // namespace tessarix::main
