// Process entry: the mode each command line selects, the help, version and unknown options asked
// before any mode, the Android USB exit code, the base port read from TESSARIX_PORT and the
// headless banner text.
#include "main/process_modes.h"

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "commands/setup_runs.h"
#include "main/headless_companion.h"

namespace tessarix::main {
namespace {

using commands::kDeviceNotConnected;

// A command line of cases: the arguments after the program path, and what they should give.
template <typename Expected>
struct ArgumentsCase {
  std::vector<std::string> arguments;
  Expected expected;

  std::vector<std::string> command_line() const {
    std::vector<std::string> line{"/usr/bin/tessarix"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }
  friend void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << '[';
    for (const auto& argument : c.arguments) *out << " \"" << argument << '"';
    *out << " ]";
  }
};

using ModeCase = ArgumentsCase<ModeChoice>;

class ModeSelection : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeSelection, EarliestSwitchPresentWins) {
  EXPECT_EQ(select_process_mode(GetParam().command_line()), GetParam().expected);
}

constexpr auto kDesktop = ModeChoice{ProcessMode::desktop};
constexpr auto kHeadless = ModeChoice{ProcessMode::headless};

INSTANTIATE_TEST_SUITE_P(
    ProcessModes, ModeSelection,
    ::testing::Values(
        ModeCase{{}, kDesktop}, ModeCase{{"--headless"}, kHeadless}, ModeCase{{"-s"}, kHeadless},
        ModeCase{{"--server"}, kHeadless}, ModeCase{{"unrelated", "--headless", "x"}, kHeadless},
        ModeCase{{"--headless", "--headless"}, kHeadless},
        // Exact, case-sensitive, whole-argument comparison.
        ModeCase{{"--Headless"}, kDesktop}, ModeCase{{"--headless=1"}, kDesktop},
        ModeCase{{" --headless"}, kDesktop}, ModeCase{{"-S"}, kDesktop},
        ModeCase{{"--server "}, kDesktop},
        // The Android modifiers alone mean nothing.
        ModeCase{{"--if-present"}, kDesktop}, ModeCase{{"--prepare-connected"}, kDesktop},
        ModeCase{{"--if-present", "--headless"}, kHeadless},
        ModeCase{{"--setup-android-usb"}, {ProcessMode::setup_android_usb, false, false}},
        ModeCase{{"--if-present", "--setup-android-usb"},
                 {ProcessMode::setup_android_usb, false, true}},
        ModeCase{{"--setup-android-usb", "--prepare-connected", "--if-present"},
                 {ProcessMode::setup_android_usb, true, true}},
        ModeCase{{"--setup-android-usb", "--setup-windows-components"},
                 {ProcessMode::setup_windows_components}},
        ModeCase{{"--setup-camera", "--setup-android-usb"},
                 {ProcessMode::setup_android_usb, false, false}},
        ModeCase{{"--remove-camera", "--setup-camera"}, {ProcessMode::setup_camera}},
        ModeCase{{"--headless", "--setup-camera"}, {ProcessMode::setup_camera}},
        ModeCase{{"--remove-camera", "--if-present"}, {ProcessMode::remove_camera}},
        ModeCase{{"-s", "--remove-camera"}, {ProcessMode::remove_camera}}));

TEST(ProcessModes, TheProgramPathTakesPartInTheComparison) {
  EXPECT_EQ(select_process_mode(std::vector<std::string>{"--headless"}), kHeadless);
}

using RequestCase = ArgumentsCase<std::expected<CommandLineRequest, UnknownOption>>;

class CommandLineRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(CommandLineRequests, UnknownOptionsFirstThenHelpThenVersion) {
  EXPECT_EQ(read_command_line(GetParam().command_line()), GetParam().expected);
}

constexpr auto kRunMode = CommandLineRequest::run_mode;
constexpr auto kHelp = CommandLineRequest::help;
constexpr auto kVersion = CommandLineRequest::version;

std::unexpected<UnknownOption> unknown(std::string argument) {
  return std::unexpected(UnknownOption{std::move(argument)});
}

INSTANTIATE_TEST_SUITE_P(
    ProcessModes, CommandLineRequests,
    ::testing::Values(
        RequestCase{{}, kRunMode}, RequestCase{{"--headless"}, kRunMode},
        RequestCase{{"-s", "--setup-camera", "--remove-camera"}, kRunMode},
        RequestCase{{"--setup-android-usb", "--prepare-connected", "--if-present"}, kRunMode},
        RequestCase{{"--setup-windows-components", "--server"}, kRunMode},
        // Words that are no options stay ignored, as the mode choice ignores them.
        RequestCase{{"unrelated", "-", " --headless"}, kRunMode}, RequestCase{{"--help"}, kHelp},
        RequestCase{{"--headless", "--help"}, kHelp}, RequestCase{{"--version", "--help"}, kHelp},
        RequestCase{{"--version"}, kVersion}, RequestCase{{"-s", "--version"}, kVersion},
        RequestCase{{"--bogus"}, unknown("--bogus")},
        RequestCase{{"--Headless"}, unknown("--Headless")},
        RequestCase{{"--headless=1"}, unknown("--headless=1")}, RequestCase{{"-S"}, unknown("-S")},
        RequestCase{{"-h"}, unknown("-h")}, RequestCase{{"--server "}, unknown("--server ")},
        RequestCase{{"--help", "--bogus"}, unknown("--bogus")},
        RequestCase{{"--headless", "-x", "-y"}, unknown("-x")}));

TEST(CommandLine, TheProgramPathIsNoOption) {
  EXPECT_EQ(read_command_line(std::vector<std::string>{"--bogus"}), kRunMode);
  EXPECT_EQ(read_command_line(std::vector<std::string>{"--help"}), kRunMode);
  EXPECT_EQ(read_command_line(std::vector<std::string>{}), kRunMode);
}

TEST(CommandLine, TheHelpNamesEverySwitchAndTheUnknownOptionPointsToIt) {
  for (const char* option :
       {"--setup-windows-components", "--setup-android-usb", "--prepare-connected", "--if-present",
        "--setup-camera", "--remove-camera", "-s,", "--server", "--headless", "--help",
        "--version"}) {
    EXPECT_NE(command_line_help().find(option), std::string_view::npos) << option;
    // Every switch the help names is one the command line takes.
    const std::string bare = std::string(option).substr(0, std::string(option).find(','));
    EXPECT_TRUE(read_command_line(std::vector<std::string>{"tessarix", bare})) << bare;
  }
  EXPECT_EQ(unknown_option_text(UnknownOption{"--bogus\x1b"}),
            "tessarix: unknown option --bogus\\x1b\nRun \"tessarix --help\" to see the options.\n");
}

TEST(ProcessModes, IfPresentTurnsOnlyNoDeviceIntoSuccess) {
  EXPECT_EQ(android_usb_exit_code(kDeviceNotConnected, true), 0);
  EXPECT_EQ(android_usb_exit_code(kDeviceNotConnected, false), 1167);
  EXPECT_EQ(android_usb_exit_code(21, true), 21);
  EXPECT_EQ(android_usb_exit_code(0, false), 0);
}

struct PortCase {
  const char* value;  // nullptr: unset
  std::uint16_t expected;
};

void PrintTo(const PortCase& c, std::ostream* out) {
  *out << (c.value == nullptr ? "unset" : "\"" + std::string(c.value) + "\"");
}

class HeadlessPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(HeadlessPort, FallsBackTo4177Silently) {
  const char* value = GetParam().value;
  const auto variable = value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
  EXPECT_EQ(headless_port(variable), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessModes, HeadlessPort,
    ::testing::Values(PortCase{nullptr, 4177}, PortCase{"", 4177}, PortCase{"5000", 5000},
                      PortCase{"+5000", 5000}, PortCase{"05000", 5000},
                      PortCase{"0000005000", 5000}, PortCase{"0", 0}, PortCase{"65535", 65535},
                      PortCase{"65536", 4177}, PortCase{"99999999999", 4177}, PortCase{"-1", 4177},
                      PortCase{"-0", 4177}, PortCase{"+", 4177}, PortCase{"++5000", 4177},
                      PortCase{" 5000", 4177}, PortCase{"5000 ", 4177}, PortCase{"5000x", 4177},
                      PortCase{"abc", 4177}, PortCase{"0x1000", 4177}));

TEST(ProcessModes, BannerLinesAlignTheirValues) {
  EXPECT_EQ(headless_banner(5000, "123456", "2024-01-01T00:05:00.000Z"),
            "=======================================================\n"
            "  Tessarix Companion (Headless Mode)\n"
            "=======================================================\n"
            "  Listening on http://0.0.0.0:5000\n"
            "  WebSocket:    ws://0.0.0.0:5000/ws\n"
            "  Pairing PIN:  123456\n"
            "  Expires At:   2024-01-01T00:05:00.000Z\n"
            "=======================================================\n"
            "  Press Ctrl+C to terminate\n");
}

}  // namespace
}  // namespace tessarix::main
