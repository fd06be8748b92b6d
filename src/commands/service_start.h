// The start of the companion services in the desktop program: the start guard that launches at
// most one server task at a time, the command that waits for it, and the start-up checks that
// the command shares with `startup_preflight_status`. The server task itself is the server's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commands/desktop_commands.h"
#include "records/status_records.h"
#include "server/companion_server.h"
#include "core/server_runtime.h"

namespace tessarix::commands {

inline constexpr std::string_view kServicesCouldNotStart =
    "Tessarix could not start its connection services: ";
inline constexpr std::string_view kServicesDidNotStart =
    "Tessarix connection services did not start within five seconds. Retry the setup checks.";
inline constexpr std::string_view kSetupInspectionFailed = "could not inspect desktop setup: ";

using StartupChecks = std::expected<records::StartupPreflightStatus, std::string>;

// Launches the server task through `launch` unless one is serving or starting: the starting flag
// changes from false to true in one step, so of any number of concurrent calls one launches.
// The winner empties the start-up error slot before the launch.
void start_companion_services_once(const server::CompanionRuntime& runtime,
                                   state::CompanionState state, const ServerLauncher& launch);

// The program's launcher: run_companion_server on `server_runtime`, detached, at `address`.
ServerLauncher server_launcher(server::ServerRuntime& server_runtime,
                               std::string address = std::string(server::kDesktopListenAddress));

// The start-up checks as one job on the blocking pool, the started flag read there.
boost::asio::awaitable<StartupChecks> await_startup_checks(
    std::shared_ptr<const DesktopCommands> commands);

// The command: the start guard, then up to `start_wait.attempts` looks at the flags and the slot,
// then the start-up checks, the failure of the server or the five-second message.
boost::asio::awaitable<StartupChecks> start_companion_services(
    std::shared_ptr<const DesktopCommands> commands);

}  // namespace tessarix::commands
