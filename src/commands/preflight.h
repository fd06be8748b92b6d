// The start-up checks: seven rows telling the user how ready this computer is for phones (the
// installation, input, network and firewall, USB, optional drivers, webcam, connection services),
// built from fresh probes at every call. Rows that mean something here are probed for real (the
// LAN addresses, the TCP probe of the Apple device service, and the USB, drivers and webcam rows
// through platform::WindowsComponents, which answers from this computer); the Windows programs
// (powershell.exe, sc.exe) run through a process runner, which the wiring gives as the stand-in
// where Windows is absent.
//
// Desktop commands served (no argument keys; the wiring runs windows_setup_status as one job on
// the blocking pool, never on the runtime's threads; reply records::StartupPreflightStatus):
//   startup_preflight_status   (async; managed state "runtime": its started flag)
//   start_companion_services   (async; after the start, with the started flag of that moment)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/status_records.h"

namespace tessarix::platform {
class ProcessRunner;
class WindowsComponents;
}  // namespace tessarix::platform

namespace tessarix::state {
class LinkConnector;
}  // namespace tessarix::state

namespace tessarix::commands {

inline constexpr std::chrono::seconds kFirewallProbeTimeLimit{5};
inline constexpr std::chrono::seconds kServiceQueryTimeLimit{2};
inline constexpr std::chrono::milliseconds kAppleServiceProbeTimeLimit{180};
inline constexpr std::string_view kPreflightExecutableVariable = "TESSARIX_PREFLIGHT_EXE";

// Where the Apple mobile device service listens; a setting, so tests probe a port of their own.
struct AppleServiceAddress {
  std::string host = "127.0.0.1";  // an IPv4 address text
  std::uint16_t port = 27015;
};

enum class FirewallRuleState : std::uint8_t { ready, missing, stale, unknown };

// What the rows are probed through; every reference outlives the call. The program's wiring gives
// platform::make_windows_components(), platform::make_windows_program_runner(),
// state::make_tcp_link_connector(), lan_address_list over its state and
// platform::running_executable_path().
struct PreflightProbes {
  platform::WindowsComponents& windows;
  platform::ProcessRunner& windows_programs;
  state::LinkConnector& connector;
  // The usable LAN addresses, in endpoint order (state::connection_endpoints).
  std::function<std::vector<std::string>()> lan_addresses;
  // The open iPhone and iPad cable sessions; empty while there is no cable transport.
  std::function<std::uint32_t()> ios_cable_sessions;
  std::optional<std::string> executable_path;  // platform::running_executable_path()
  AppleServiceAddress apple_service;
};

struct RowOutcome {
  std::string detail;
  std::string_view state;  // records::kSetupState*
  friend bool operator==(const RowOutcome&, const RowOutcome&) = default;
};

struct PreflightScriptRows {
  RowOutcome network;
  RowOutcome usb;
  RowOutcome drivers;
};

// The firewall probe's printed word: trimmed, ASCII case ignored; anything else is unknown.
FirewallRuleState firewall_state_of_output(std::string_view output);

// The PowerShell probe of the firewall rules; it reads the executable from
// TESSARIX_PREFLIGHT_EXE, set in its environment (never in its text).
std::string_view firewall_probe_script();

// The network, usb and drivers rows. Blocks for up to about 7.2 seconds.
PreflightScriptRows run_windows_preflight_script(const PreflightProbes& probes);

// All seven rows. Never fails: every probe failure becomes a row text. Blocking.
records::StartupPreflightStatus windows_setup_status(bool services_started,
                                                     const PreflightProbes& probes);

}  // namespace tessarix::commands
