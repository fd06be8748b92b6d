// The start-up check rows, their probes and their sentences. The probes run one after another
// on the caller's thread (a job of the blocking pool).
#include "commands/preflight.h"

#include <algorithm>

#include "platform/process_runner.h"
#include "platform/windows_components.h"
#include "records/text_decoding.h"
#include "state/link_helpers.h"

namespace tessarix::commands {
namespace {

using records::kSetupStateNeedsAction;
using records::kSetupStatePending;
using records::kSetupStateReady;

constexpr std::string_view kFirewallScript = R"ps(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$expected = [System.IO.Path]::GetFullPath($env:TESSARIX_PREFLIGHT_EXE)
$names = @('Tessarix Companion', [System.IO.Path]::GetFileName($expected), 'Tessarix')
$rules = @(foreach ($name in $names) {
  Get-NetFirewallRule -DisplayName $name -ErrorAction SilentlyContinue
}) | Sort-Object -Property Name -Unique
$rules = @($rules)
$profiles = @(Get-NetConnectionProfile | ForEach-Object {
  $category = [string]$_.NetworkCategory
  if ($category -eq 'DomainAuthenticated') { 'Domain' } else { $category }
} | Sort-Object -Unique)
if ($profiles.Count -eq 0) { 'unknown'; exit 0 }
function Test-Port([string]$ports, [int]$port) {
  foreach ($part in ($ports -split ',')) {
    $text = $part.Trim()
    if ($text -eq 'Any') { return $true }
    if ($text -match '^\d+$' -and [int]$text -eq $port) { return $true }
    if ($text -match '^(\d+)-(\d+)$' -and [int]$Matches[1] -le $port -and $port -le [int]$Matches[2]) {
      return $true
    }
  }
  return $false
}
$tcp = @{}
$udp = @{}
foreach ($rule in $rules) {
  if ([string]$rule.Enabled -ne 'True' -or [string]$rule.Direction -ne 'Inbound' -or
      [string]$rule.Action -ne 'Allow') { continue }
  $program = [string]($rule | Get-NetFirewallApplicationFilter).Program
  if (-not $program -or $program -eq 'Any') { continue }
  $program = [System.IO.Path]::GetFullPath([Environment]::ExpandEnvironmentVariables($program))
  if (-not [string]::Equals($program, $expected, [StringComparison]::OrdinalIgnoreCase)) { continue }
  $filter = $rule | Get-NetFirewallPortFilter
  $protocol = ([string]$filter.Protocol).ToUpperInvariant()
  $local = (@($filter.LocalPort) -join ',')
  $covered = @(([string]$rule.Profile) -split ',\s*')
  foreach ($profile in $profiles) {
    if ($covered -notcontains 'Any' -and $covered -notcontains $profile) { continue }
    foreach ($port in 4177, 4180) {
      if ($protocol -in 'ANY', '256', 'TCP', '6' -and (Test-Port $local $port)) { $tcp["$profile/$port"] = $true }
    }
    foreach ($port in 4178, 4179, 4181, 5353) {
      if ($protocol -in 'ANY', '256', 'UDP', '17' -and (Test-Port $local $port)) { $udp["$profile/$port"] = $true }
    }
  }
}
if ($tcp.Count -eq 2 * $profiles.Count -and $udp.Count -eq 4 * $profiles.Count) { 'ready' }
elseif ($rules.Count -gt 0) { 'stale' }
else { 'missing' }
)ps";

std::string ascii_lowered_trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  std::string word(text.substr(first, last - first + 1));
  std::ranges::transform(word, word.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return word;
}

FirewallRuleState probe_firewall(const PreflightProbes& probes) {
  if (!probes.executable_path) return FirewallRuleState::unknown;
  const platform::ProcessDescription script{
      .program = "powershell.exe",
      .arguments = {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                    "-Command", std::string(kFirewallScript)},
      .environment = {{std::string(kPreflightExecutableVariable), *probes.executable_path}},
  };
  const auto outcome = probes.windows_programs.run(script, kFirewallProbeTimeLimit);
  if (!outcome || outcome->exit_code != 0) return FirewallRuleState::unknown;
  return firewall_state_of_output(outcome->standard_output);
}

RowOutcome network_row(const std::vector<std::string>& addresses, bool packaged,
                       FirewallRuleState firewall) {
  if (addresses.empty()) {
    return {
        "No usable LAN address is available. Connect this PC to Wi-Fi or Ethernet, then retry "
        "the checks. USB can still be used when its device driver is ready.",
        kSetupStateNeedsAction};
  }
  const std::string& address = addresses.front();
  if (packaged) {
    return {"Microsoft Store private-network capability is present. This PC is available at " +
                address + "; discovery starts after setup.",
            kSetupStateReady};
  }
  switch (firewall) {
    case FirewallRuleState::ready:
      return {"Windows Firewall allows this Tessarix executable. This PC is available at " +
                  address + ".",
              kSetupStateReady};
    case FirewallRuleState::missing:
      return {
          "The Tessarix local-subnet firewall rule is missing. Re-run the Tessarix Setup "
          "installer or allow Tessarix on Private networks in Windows Security.",
          kSetupStateNeedsAction};
    case FirewallRuleState::stale:
      return {
          "Tessarix firewall rules exist, but they do not fully allow the current executable "
          "over both TCP and UDP. Re-run Tessarix Setup to repair them.",
          kSetupStateNeedsAction};
    case FirewallRuleState::unknown:
      break;
  }
  return {"This PC has LAN address " + address +
              ", but Tessarix could not verify its Windows Firewall rule. Check that Tessarix is "
              "allowed on Private networks.",
          kSetupStateNeedsAction};
}

bool apple_service_answers(const PreflightProbes& probes) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(probes.apple_service.host, error);
  if (error) return false;
  return probes.connector
      .connect_once(address, probes.apple_service.port, kAppleServiceProbeTimeLimit)
      .has_value();
}

// The Android half of the USB row, and whether it was the rule for "no ready interface".
struct AndroidVerdict {
  RowOutcome row;
  bool waiting_for_phone = false;
};

AndroidVerdict android_verdict(const platform::AndroidUsbCounts& counts) {
  if (counts.error != 0) {
    return {{"Android USB could not be checked (Windows error " + std::to_string(counts.error) +
                 "). Retry checks.",
             kSetupStateNeedsAction}};
  }
  if (counts.unsupported != 0) {
    return {
        {"An Android accessory uses another driver or unexpected descriptors. Its driver was "
         "preserved; open the USB setup guide.",
         kSetupStateNeedsAction}};
  }
  if (counts.needs_setup != 0) {
    return {
        {"Your connected Android device needs USB setup. Select Set up Android USB and "
         "approve Windows; no separate driver download is needed.",
         kSetupStateNeedsAction}};
  }
  if (counts.ready == 0) {
    return {{"Connect and unlock an Android device, open Tessarix on it, then select Set up "
             "Android USB if prompted.",
             kSetupStatePending},
            true};
  }
  return {
      {"The connected Android USB accessory is ready. Select Show pairing code to pair a new "
       "phone or tablet.",
       kSetupStateReady}};
}

RowOutcome usb_row(const PreflightProbes& probes) {
  const std::string_view apple = apple_service_answers(probes)
                                     ? "Apple Devices USB support is ready."
                                     : "For iPhone and iPad USB, install Apple Devices from "
                                       "Microsoft Store.";
  AndroidVerdict android = android_verdict(probes.windows.inspect_android_usb());
  const std::uint32_t ios_sessions = probes.ios_cable_sessions ? probes.ios_cable_sessions() : 0;
  if (android.waiting_for_phone && ios_sessions != 0) {
    return {
        "Your iPhone or iPad is connected over USB. Android USB setup is only needed if you "
        "also connect an Android device.",
        kSetupStateReady};
  }
  android.row.detail += ' ';
  android.row.detail += apple;
  return std::move(android.row);
}

RowOutcome drivers_row(const PreflightProbes& probes) {
  const bool controller = probes.windows.controller_driver_answers();
  const platform::ProcessDescription query{
      .program = "sc.exe", .arguments = {"query", "PawnIO"}, .environment = {}};
  const auto sensor = probes.windows_programs.run(query, kServiceQueryTimeLimit);
  const bool sensor_driver = sensor && sensor->exit_code == 0;
  return {std::string(controller ? "Controller driver ready"
                                 : "Controller driver missing. Select Finish Windows setup to "
                                   "install ViGEmBus automatically") +
              ". " +
              (sensor_driver ? "PawnIO sensor driver detected"
                             : "PawnIO optional for low-level temperature sensors") +
              ".",
          controller ? kSetupStateReady : kSetupStateNeedsAction};
}

std::string installation_detail(const PreflightProbes& probes, bool packaged) {
  if (packaged) {
    return "Tessarix is running as an installed Microsoft Store package. Store apps receive "
           "automatic updates and private network access.";
  }
  const bool readable = probes.executable_path && records::is_valid_utf8(*probes.executable_path);
  const std::string location =
      readable ? *probes.executable_path : std::string("the current Windows app location");
  return "Tessarix is running from " + location +
         ". Keep portable builds in one stable folder so firewall rules remain valid.";
}

records::SetupCheck check_row(std::size_t index, RowOutcome outcome, bool required) {
  const records::SetupCheckRow& row = records::kSetupCheckRows[index];
  return records::SetupCheck{std::string(row.id), std::string(row.label), std::move(outcome.detail),
                             std::string(outcome.state), required};
}

}  // namespace

std::string_view firewall_probe_script() {
  return kFirewallScript;
}

FirewallRuleState firewall_state_of_output(std::string_view output) {
  const std::string word = ascii_lowered_trimmed(output);
  if (word == "ready") return FirewallRuleState::ready;
  if (word == "missing") return FirewallRuleState::missing;
  if (word == "stale") return FirewallRuleState::stale;
  return FirewallRuleState::unknown;
}

PreflightScriptRows run_windows_preflight_script(const PreflightProbes& probes) {
  const std::vector<std::string> addresses =
      probes.lan_addresses ? probes.lan_addresses() : std::vector<std::string>{};
  const bool packaged = probes.windows.is_store_package();
  // A Store package runs in its own network sandbox: the firewall rules are not its concern.
  const FirewallRuleState firewall = packaged ? FirewallRuleState::unknown : probe_firewall(probes);
  PreflightScriptRows rows;
  rows.network = network_row(addresses, packaged, firewall);
  rows.usb = usb_row(probes);
  rows.drivers = drivers_row(probes);
  return rows;
}

records::StartupPreflightStatus windows_setup_status(bool services_started,
                                                     const PreflightProbes& probes) {
  const bool packaged = probes.windows.is_store_package();
  PreflightScriptRows script = run_windows_preflight_script(probes);
  const RowOutcome webcam =
      probes.windows.camera_component_ready()
          ? RowOutcome{"Tessarix Camera is ready. Start Camera on your paired phone and select "
                       "Tessarix Camera in your video app.",
                       kSetupStateReady}
          : RowOutcome{"Select Finish Windows setup to prepare USB, webcam and controller "
                       "support, then approve Windows. Controller setup needs internet. "
                       "Keyboard, pointer and Deck controls work without this optional setup.",
                       kSetupStateNeedsAction};
  const RowOutcome connections =
      services_started
          ? RowOutcome{"Local connection services are running. USB and discovery also depend on "
                       "device drivers and network access.",
                       kSetupStateReady}
          : RowOutcome{"Discovery, encrypted LAN, and USB services will start after you finish "
                       "these checks.",
                       kSetupStatePending};

  records::StartupPreflightStatus status;
  status.development_mode = false;
  status.platform = "windows";
  status.services_started = services_started;
  status.can_start = true;
  status.checks.reserve(records::kSetupCheckRows.size());
  status.checks.push_back(
      check_row(0, {installation_detail(probes, packaged), kSetupStateReady}, true));
  status.checks.push_back(
      check_row(1,
                {"Native Windows input is ready. No elevated uiAccess permission is requested.",
                 kSetupStateReady},
                true));
  status.checks.push_back(check_row(2, std::move(script.network), false));
  status.checks.push_back(check_row(3, std::move(script.usb), false));
  status.checks.push_back(check_row(4, std::move(script.drivers), false));
  status.checks.push_back(check_row(5, webcam, false));
  status.checks.push_back(check_row(6, connections, true));
  return status;
}

}  // namespace tessarix::commands
