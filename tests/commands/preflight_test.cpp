// The start-up check rows over the stand-ins scripted both ways, the Apple service probe against
// real loopback ports, and the probe runner with real child processes.
#include "commands/preflight.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/uinput_gamepad_bus.h"
#include "platform/process_runner.h"
#include "platform/standin/scripted_process_runner.h"
#include "platform/standin/standin_windows_components.h"
#include "platform/virtual_camera.h"
#include "state/link_helpers.h"
#include "test_files.h"

namespace tessarix::commands {
namespace {

using platform::AndroidUsbCounts;
using platform::InstalledComponents;
using platform::ProcessOutcome;
using platform::ProcessRunError;
using platform::ProcessRunFailure;

// A loopback TCP port that either listens or refuses.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) ::listen(fd_, 4);
  }
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class PreflightRows : public ::testing::Test {
 protected:
  PreflightProbes probes() {
    return PreflightProbes{
        .windows = windows,
        .windows_programs = programs,
        .connector = *connector,
        .lan_addresses = [this] { return addresses; },
        .ios_cable_sessions = [this] { return ios_sessions; },
        .executable_path = executable,
        .apple_service = {"127.0.0.1", apple.port()},
    };
  }
  records::StartupPreflightStatus status(bool started = false) {
    return windows_setup_status(started, probes());
  }
  void firewall_prints(std::string output, int exit_code = 0) {
    programs.answer("powershell.exe", ProcessOutcome{exit_code, std::move(output)});
  }

  platform::StandinWindowsComponents windows;
  platform::ScriptedProcessRunner programs;
  std::unique_ptr<state::LinkConnector> connector = state::make_tcp_link_connector();
  std::vector<std::string> addresses{"192.168.1.20", "10.0.0.5"};
  std::uint32_t ios_sessions = 0;
  std::optional<std::string> executable = "/opt/Tessarix/tessarix";
  LoopbackPort apple{false};
};

TEST_F(PreflightRows, AComputerWithoutTheWindowsComponents) {
  const auto reply = status();
  EXPECT_FALSE(reply.development_mode);
  EXPECT_EQ(reply.platform, "windows");
  EXPECT_FALSE(reply.services_started);
  EXPECT_TRUE(reply.can_start);
  ASSERT_EQ(reply.checks.size(), 7u);
  const std::vector<records::SetupCheck> expected{
      {"installation", "Application package",
       "Tessarix is running from /opt/Tessarix/tessarix. Keep portable builds in one stable "
       "folder so firewall rules remain valid.",
       "ready", true},
      {"input", "Keyboard and pointer control",
       "Native Windows input is ready. No elevated uiAccess permission is requested.", "ready",
       true},
      {"network", "Network and firewall",
       "This PC has LAN address 192.168.1.20, but Tessarix could not verify its Windows Firewall "
       "rule. Check that Tessarix is allowed on Private networks.",
       "needsAction", false},
      {"usb", "USB device support",
       "Connect and unlock an Android device, open Tessarix on it, then select Set up Android USB "
       "if prompted. For iPhone and iPad USB, install Apple Devices from Microsoft Store.",
       "pending", false},
      {"drivers", "Optional feature drivers",
       "Controller driver missing. Select Finish Windows setup to install ViGEmBus "
       "automatically. PawnIO optional for low-level temperature sensors.",
       "needsAction", false},
      {"webcam", "Webcam output",
       "Select Finish Windows setup to prepare USB, webcam and controller support, then approve "
       "Windows. Controller setup needs internet. Keyboard, pointer and Deck controls work "
       "without this optional setup.",
       "needsAction", false},
      {"connections", "Local and USB connections",
       "Discovery, encrypted LAN, and USB services will start after you finish these checks.",
       "pending", true},
  };
  EXPECT_EQ(reply.checks, expected);
}

TEST_F(PreflightRows, EverythingPresent) {
  windows.set_installed(InstalledComponents{true, true, AndroidUsbCounts{1, 1, 0, 0, 0}});
  programs.answer("sc.exe", ProcessOutcome{0, "SERVICE_NAME: PawnIO\n"});
  firewall_prints("ready");
  const LoopbackPort service(true);
  PreflightProbes with_service = probes();
  with_service.apple_service.port = service.port();
  const auto reply = windows_setup_status(true, with_service);
  EXPECT_TRUE(reply.services_started);
  EXPECT_EQ(reply.checks[2].detail,
            "Windows Firewall allows this Tessarix executable. This PC is available at "
            "192.168.1.20.");
  EXPECT_EQ(reply.checks[3].detail,
            "The connected Android USB accessory is ready. Select Show pairing code to pair a new "
            "phone or tablet. Apple Devices USB support is ready.");
  EXPECT_EQ(reply.checks[4].detail, "Controller driver ready. PawnIO sensor driver detected.");
  EXPECT_EQ(reply.checks[5].detail,
            "Tessarix Camera is ready. Start Camera on your paired phone and select Tessarix "
            "Camera in your video app.");
  EXPECT_EQ(reply.checks[6].detail,
            "Local connection services are running. USB and discovery also depend on device "
            "drivers and network access.");
  for (const auto& check : reply.checks) EXPECT_EQ(check.state, "ready") << check.id;
}

TEST_F(PreflightRows, TheFirewallProbeGetsTheExecutableThroughItsEnvironment) {
  executable = "/opt/Tessarix $(touch /tmp/x)/tessarix";
  firewall_prints("ready");
  (void)status();
  const auto runs = programs.take();
  ASSERT_EQ(runs.size(), 2u);
  const auto& script = runs[0];
  EXPECT_EQ(script.process.program, "powershell.exe");
  EXPECT_EQ(script.time_limit, std::chrono::seconds(5));
  EXPECT_EQ(
      script.process.arguments,
      (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                "Bypass", "-Command", std::string(firewall_probe_script())}));
  EXPECT_EQ(
      script.process.environment,
      (std::vector<std::pair<std::string, std::string>>{{"TESSARIX_PREFLIGHT_EXE", *executable}}));
  EXPECT_EQ(firewall_probe_script().find("/opt/"), std::string_view::npos);
  EXPECT_EQ(runs[1].process.program, "sc.exe");
  EXPECT_EQ(runs[1].process.arguments, (std::vector<std::string>{"query", "PawnIO"}));
  EXPECT_EQ(runs[1].time_limit, std::chrono::seconds(2));
}

struct FirewallCase {
  platform::ProcessRunResult answer;
  std::string detail;
  std::string state;
};

const std::string kUnverified =
    "This PC has LAN address 192.168.1.20, but Tessarix could not verify its Windows Firewall "
    "rule. Check that Tessarix is allowed on Private networks.";
const std::string kAllowed =
    "Windows Firewall allows this Tessarix executable. This PC is available at 192.168.1.20.";

class FirewallAnswers : public PreflightRows, public ::testing::WithParamInterface<FirewallCase> {};

TEST_P(FirewallAnswers, BecomeTheNetworkRow) {
  programs.answer("powershell.exe", GetParam().answer);
  const auto row = status().checks[2];
  EXPECT_EQ(row.detail, GetParam().detail);
  EXPECT_EQ(row.state, GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(
    Preflight, FirewallAnswers,
    ::testing::Values(
        FirewallCase{ProcessOutcome{0, "ready"}, kAllowed, "ready"},
        FirewallCase{ProcessOutcome{0, "  Ready\r\n"}, kAllowed, "ready"},
        FirewallCase{ProcessOutcome{0, "MISSING\n"},
                     "The Tessarix local-subnet firewall rule is missing. Re-run the Tessarix "
                     "Setup installer or allow Tessarix on Private networks in Windows Security.",
                     "needsAction"},
        FirewallCase{ProcessOutcome{0, "stale"},
                     "Tessarix firewall rules exist, but they do not fully allow the current "
                     "executable over both TCP and UDP. Re-run Tessarix Setup to repair them.",
                     "needsAction"},
        FirewallCase{ProcessOutcome{0, "unknown"}, kUnverified, "needsAction"},
        FirewallCase{ProcessOutcome{0, ""}, kUnverified, "needsAction"},
        FirewallCase{ProcessOutcome{0, "ready ready"}, kUnverified, "needsAction"},
        FirewallCase{ProcessOutcome{1, "ready"}, kUnverified, "needsAction"},
        FirewallCase{ProcessOutcome{std::nullopt, "ready"}, kUnverified, "needsAction"},
        FirewallCase{std::unexpected(ProcessRunError{ProcessRunFailure::timed_out,
                                                     "setup detection timed out"}),
                     kUnverified, "needsAction"}));

TEST_F(PreflightRows, AStorePackageRunsNoFirewallScript) {
  windows.set_store_package(true);
  firewall_prints("missing");
  const auto reply = status();
  EXPECT_EQ(reply.checks[0].detail,
            "Tessarix is running as an installed Microsoft Store package. Store apps receive "
            "automatic updates and private network access.");
  EXPECT_EQ(reply.checks[2].detail,
            "Microsoft Store private-network capability is present. This PC is available at "
            "192.168.1.20; discovery starts after setup.");
  EXPECT_EQ(reply.checks[2].state, "ready");
  for (const auto& run : programs.take()) EXPECT_NE(run.process.program, "powershell.exe");
}

TEST_F(PreflightRows, WithoutAnAddressTheFirewallDoesNotMatter) {
  addresses.clear();
  for (const bool packaged : {false, true}) {
    windows.set_store_package(packaged);
    firewall_prints("ready");
    const auto row = status().checks[2];
    EXPECT_EQ(row.detail,
              "No usable LAN address is available. Connect this PC to Wi-Fi or Ethernet, then "
              "retry the checks. USB can still be used when its device driver is ready.");
    EXPECT_EQ(row.state, "needsAction");
  }
}

TEST_F(PreflightRows, AnUnknownExecutableIsNeitherProbedNorNamed) {
  executable.reset();
  firewall_prints("ready");
  const auto reply = status();
  EXPECT_EQ(reply.checks[0].detail,
            "Tessarix is running from the current Windows app location. Keep portable builds in "
            "one stable folder so firewall rules remain valid.");
  EXPECT_EQ(reply.checks[2].detail, kUnverified);
  for (const auto& run : programs.take()) EXPECT_NE(run.process.program, "powershell.exe");

  executable = std::string("/opt/\xff/tessarix");
  EXPECT_EQ(status().checks[0].detail,
            "Tessarix is running from the current Windows app location. Keep portable builds in "
            "one stable folder so firewall rules remain valid.");
}

struct UsbCase {
  AndroidUsbCounts counts;
  std::uint32_t ios_sessions;
  std::string android_text;  // followed by one space and the Apple text, unless replaced
  std::string state;
};

class UsbRow : public PreflightRows, public ::testing::WithParamInterface<UsbCase> {};

TEST_P(UsbRow, AndroidRuleThenAppleText) {
  windows.set_installed(InstalledComponents{false, false, GetParam().counts});
  ios_sessions = GetParam().ios_sessions;
  const auto row = status().checks[3];
  const std::string apple_text =
      " For iPhone and iPad USB, install Apple Devices from Microsoft Store.";
  const bool replaced = GetParam().android_text.starts_with("Your iPhone");
  EXPECT_EQ(row.detail, GetParam().android_text + (replaced ? "" : apple_text));
  EXPECT_EQ(row.state, GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(
    Preflight, UsbRow,
    ::testing::Values(
        UsbCase{{2, 1, 1, 1, 31},
                0,
                "Android USB could not be checked (Windows error 31). Retry checks.",
                "needsAction"},
        UsbCase{{2, 1, 1, 1, 0},
                0,
                "An Android accessory uses another driver or unexpected descriptors. Its driver "
                "was preserved; open the USB setup guide.",
                "needsAction"},
        UsbCase{{1, 0, 1, 0, 0},
                1,
                "Your connected Android device needs USB setup. Select Set up Android USB and "
                "approve Windows; no separate driver download is needed.",
                "needsAction"},
        UsbCase{{0, 0, 0, 0, 0},
                0,
                "Connect and unlock an Android device, open Tessarix on it, then select Set up "
                "Android USB if prompted.",
                "pending"},
        UsbCase{{0, 0, 0, 0, 0},
                1,
                "Your iPhone or iPad is connected over USB. Android USB setup is only needed if "
                "you also connect an Android device.",
                "ready"},
        UsbCase{{1, 1, 0, 0, 0},
                0,
                "The connected Android USB accessory is ready. Select Show pairing code to pair a "
                "new phone or tablet.",
                "ready"}));

TEST(PreflightOnThisPlatform, TheFactoriesAnswerFromThisComputer) {
  // No controller node: the drivers row asks for the set-up whatever this computer has.
  const testing_support::TempFolder folder{"preflight"};
  const testing_support::ScopedEnv node(platform::kUinputDeviceVariable,
                                        (folder.path() / "missing").string());
  const auto windows = platform::make_windows_components();
  const auto programs = platform::make_windows_program_runner();
  const auto connector = state::make_tcp_link_connector();
  const LoopbackPort apple(false);
  const auto executable = platform::running_executable_path();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(executable->ends_with("/test_commands")) << *executable;
  const auto reply = windows_setup_status(
      false, PreflightProbes{*windows,
                             *programs,
                             *connector,
                             [] { return std::vector<std::string>{"192.168.1.20"}; },
                             {},
                             executable,
                             {"127.0.0.1", apple.port()}});
  EXPECT_EQ(reply.checks[0].detail, "Tessarix is running from " + *executable +
                                        ". Keep portable builds in one stable folder so firewall "
                                        "rules remain valid.");
  // The webcam row reads the camera panel's own lookup.
  const std::string webcam = platform::find_virtual_camera_component() ? "ready" : "needsAction";
  const std::vector<std::string> states{"ready",       "ready", "needsAction", "pending",
                                        "needsAction", webcam,  "pending"};
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(reply.checks[i].state, states[i]) << reply.checks[i].id;
  }
}

TEST(FirewallOutput, OnlyTheThreeWordsCount) {
  EXPECT_EQ(firewall_state_of_output("ready"), FirewallRuleState::ready);
  EXPECT_EQ(firewall_state_of_output("\tStAlE \n"), FirewallRuleState::stale);
  EXPECT_EQ(firewall_state_of_output("missing\r\n"), FirewallRuleState::missing);
  EXPECT_EQ(firewall_state_of_output("readyx"), FirewallRuleState::unknown);
  EXPECT_EQ(firewall_state_of_output("re\xff"
                                     "ady"),
            FirewallRuleState::unknown);
}

// ---- the probe runner, with real children

platform::ProcessDescription shell(std::string script) {
  return {"/bin/sh", {"-c", std::move(script)}, {}};
}

TEST(ProcessRunner, AnswersTheExitCodeAndTheOutput) {
  const auto run = platform::run_process_with_timeout(shell("echo out; echo err >&2; exit 3"),
                                                      std::chrono::seconds(5));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->standard_output, "out\n");  // standard error is discarded
}

TEST(ProcessRunner, AFinishedChildIsNoticedWithinAFewPolls) {
  const auto started = std::chrono::steady_clock::now();
  const auto run = platform::run_process_with_timeout({"true", {}, {}}, std::chrono::seconds(5));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

// Gone, or a zombie that nobody has collected yet: either way it runs no more.
bool has_stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(ProcessRunner, TheTimeLimitKillsTheChildAndWhatItStarted) {
  const testing_support::TempFolder folder("tessarix-probe");
  const std::string pid_file = (folder.path() / "sleeper.pid").string();
  const auto started = std::chrono::steady_clock::now();
  // The shell starts a sleeper in the background, notes its pid and waits for it.
  const auto run = platform::run_process_with_timeout(
      {"/bin/sh", {"-c", "sleep 30 & echo $! > \"$PID_FILE\"; wait"}, {{"PID_FILE", pid_file}}},
      std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().failure, ProcessRunFailure::timed_out);
  EXPECT_EQ(run.error().message, "setup detection timed out");
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(3));

  const pid_t sleeper = std::stoi(testing_support::contents_of(pid_file));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!has_stopped(sleeper) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(has_stopped(sleeper));
}

TEST(ProcessRunner, AMissingProgramFailsToStart) {
  for (const std::string program : {"tessarix-no-such-program", "/nonexistent/probe"}) {
    const auto run = platform::run_process_with_timeout({program, {}, {}}, std::chrono::seconds(1));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().failure, ProcessRunFailure::start_failed);
    EXPECT_EQ(run.error().message, "No such file or directory");
  }
}

TEST(ProcessRunner, EnvironmentEntriesReachTheChildVerbatim) {
  const std::string value = "/opt/a b/$(rm -rf x); `id`'\"";
  const auto run = platform::run_process_with_timeout(
      {"/usr/bin/printenv", {"TESSARIX_PREFLIGHT_EXE"}, {{"TESSARIX_PREFLIGHT_EXE", value}}},
      std::chrono::seconds(5));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->standard_output, value + "\n");
}

TEST(ProcessRunner, ALongOutputNeitherStallsTheChildNorGrowsWithoutBound) {
  const auto run = platform::run_process_with_timeout(
      {"/usr/bin/head", {"-c", "1000000", "/dev/zero"}, {}}, std::chrono::seconds(5));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output.size(), platform::kProcessOutputKept);
}

TEST(ProcessRunner, ASignalLeavesNoExitCode) {
  const auto run = platform::run_process_with_timeout(shell("kill -9 $$"), std::chrono::seconds(5));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, std::nullopt);
}

}  // namespace
}  // namespace tessarix::commands
