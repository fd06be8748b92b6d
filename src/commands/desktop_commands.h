// The desktop commands behind one `dispatch_shell_command`: the managed states the commands take,
// where the asynchronous and blocking kinds run, and the dispatch of a call by its name to one of
// the 62 commands. The table itself and the bodies that no capability holds live in
// desktop_commands.cpp; the service start lives in service_start.h.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "commands/guide_links.h"
#include "commands/setup_desktop.h"
#include "commands/shell_application.h"
#include "commands/update_check.h"
#include "platform/application_chooser.h"
#include "records/status_records.h"
#include "server/companion_runtime.h"
#include "state/companion_state.h"

namespace tessarix::commands {

enum class CommandKind : std::uint8_t {
  sync,      // runs inside the dispatch and answers before it returns
  async,     // a task on the shared asynchronous runtime
  blocking,  // a task whose body runs as one job on the blocking pool
};

// Starts one server task for `state` sharing the flags of `runtime`; does not wait for it.
using ServerLauncher =
    std::function<void(state::CompanionState state, server::CompanionRuntime runtime)>;
// The start-up checks with the started flag (blocking).
using SetupInspection = std::function<std::expected<records::StartupPreflightStatus, std::string>(
    const state::CompanionState& state, bool services_started)>;

// How long `start_companion_services` waits for the server: this many looks at the flags, with
// this pause after each one that finds it neither serving nor failed (five seconds in all).
struct StartWait {
  int attempts = 100;
  std::chrono::milliseconds pause{50};
};

// What the bodies that no capability holds work through: the Windows components (on a computer
// without them, the platform's stand-in), the process's one set-up guard, where the guide links
// point and where the update check asks (read again at every check).
struct DesktopFacilities {
  std::shared_ptr<platform::WindowsComponents> windows;
  std::shared_ptr<SetupGuard> setup_guard = std::make_shared<SetupGuard>();
  GuideSites sites = guide_sites_of_build();
  std::function<UpdateSettings()> update_settings = update_settings_from_environment;
};

// Everything the commands take, made once by the desktop set-up (or a test). The computer link
// ("links", "layout", "connections") is reached through the pairing state's computer-control
// slot, which the set-up fills; without it the link's commands answer that it is missing. The
// local capture ("capture") is the link's too.
struct DesktopCommands {
  records::ServerEndpoint endpoint;       // "endpoint"
  state::CompanionState pairing;          // "pairing"
  server::CompanionRuntime runtime;       // "runtime"
  std::shared_ptr<ShellApplication> app;  // "app"
  // The shared asynchronous runtime the async and blocking kinds run on; their jobs go to the
  // blocking pool of the pairing state's wiring.
  boost::asio::any_io_executor tasks;
  ServerLauncher launch_server;
  SetupInspection inspect_setup;
  StartWait start_wait;
  std::shared_ptr<const DesktopFacilities> facilities;
  // The toolkit's dialog for choose_application; none where no display could be opened.
  std::shared_ptr<platform::ApplicationChooser> application_chooser;
};

// The record the set-up registers: the loopback URLs, the desktop name, the desktop token and the
// LAN addresses of the moment.
records::ServerEndpoint make_server_endpoint(const state::CompanionState& state,
                                             std::string desktop_token);

// The usable LAN addresses of the computer now, in endpoint order.
std::vector<std::string> lan_address_list(const state::CompanionState& state);

// True when `call.name` is one of the 62 commands; the call is then answered exactly once
// (restart_app excepted), before the return for the sync kind, later for the others. False for
// any other name: the call is dropped unanswered, and the shell rejects it with
// command_not_found.
bool dispatch_shell_command(const std::shared_ptr<const DesktopCommands>& commands, ShellCall call);

// The start-up checks of this computer: the rows probed through `windows`, the platform's runner
// of Windows programs and a TCP probe, with the state's LAN addresses.
SetupInspection start_up_checks(std::shared_ptr<platform::WindowsComponents> windows);

// The table's names and kinds, in the table's order, for whoever lists them (tests, the bench).
struct CommandName {
  std::string_view name;
  CommandKind kind;
};
std::span<const CommandName> desktop_command_names();

}  // namespace tessarix::commands
