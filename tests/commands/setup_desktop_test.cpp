// The desktop side of the set-up runs over the Windows-components stand-in: when the elevated
// copy starts, how its code and the second inspection become one sentence, and the guard.
#include "commands/setup_desktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "commands/setup_runs.h"
#include "platform/linux/uinput_gamepad_bus.h"
#include "platform/linux/windows_components.h"
#include "platform/process_runner.h"
#include "platform/standin/scripted_usb_bus.h"
#include "platform/standin/standin_windows_components.h"
#include "platform/windows_components.h"
#include "polkit_standin.h"
#include "test_files.h"

namespace tessarix::commands {
namespace {

using platform::AndroidUsbCounts;
using platform::InstalledComponents;

constexpr std::string_view kSecondScreenNote =
    ". Extended Second Screen needs the separate experimental display driver; select Mirror in "
    "Screen & Camera to share your existing display without it.";
constexpr std::string_view kRetryNote =
    ". Controller setup needs an internet connection to download its verified driver. Keep the "
    "phone connected and unlocked, then retry setup. Extended Second Screen requires the "
    "separate experimental display driver.";

const InstalledComponents kNothing{};
const InstalledComponents kAllNoPhone{true, true, {}};

struct WindowsSetupCase {
  const char* name;
  InstalledComponents before;
  int exit_code;
  InstalledComponents after;
  bool starts_copy;
  bool succeeds;
  std::string sentence;
};

class WindowsSetup : public ::testing::TestWithParam<WindowsSetupCase> {};

TEST_P(WindowsSetup, InspectsRunsAndInspectsAgain) {
  const WindowsSetupCase& c = GetParam();
  platform::StandinWindowsComponents windows;
  windows.set_installed(c.before);
  windows.set_elevated_run(c.exit_code, c.after);
  SetupGuard guard;
  const auto outcome = run_elevated_windows_setup(guard, windows);
  EXPECT_EQ(outcome.has_value(), c.succeeds);
  EXPECT_EQ(outcome ? *outcome : outcome.error(), c.sentence);
  EXPECT_EQ(windows.take_elevated_runs(),
            c.starts_copy ? std::vector<std::string>{"--setup-windows-components"}
                          : std::vector<std::string>{});
  EXPECT_TRUE(guard.try_take().has_value()) << "released on every path";
}

INSTANTIATE_TEST_SUITE_P(
    Setup, WindowsSetup,
    ::testing::Values(
        WindowsSetupCase{"all_present_no_phone", kAllNoPhone, 0, kAllNoPhone, false, true,
                         "Webcam ready. Controller ready. Android USB waiting for a connected "
                         "phone; connect, unlock and pair" +
                             std::string(kSecondScreenNote)},
        WindowsSetupCase{"restart_pending",
                         kNothing,
                         8,
                         {false, true, {1, 1, 0, 0, 0}},
                         true,
                         true,
                         "Webcam ready. Controller installed; restart Windows when convenient to "
                         "finish. Android USB ready" +
                             std::string(kSecondScreenNote)},
        WindowsSetupCase{"controller_failed",
                         kNothing,
                         4,
                         {false, true, {}},
                         true,
                         false,
                         "Setup results: webcam ready; controller not ready; Android USB waiting "
                         "for a connected phone" +
                             std::string(kRetryNote)},
        WindowsSetupCase{"this_computer", kNothing, platform::kNotElevatedExitCode, kNothing, true,
                         false,
                         "Setup results: webcam not ready; controller not ready; Android USB "
                         "waiting for a connected phone" +
                             std::string(kRetryNote)},
        WindowsSetupCase{"unsupported_accessory",
                         kNothing,
                         0,
                         {true, true, {1, 0, 0, 1, 0}},
                         true,
                         false,
                         "Setup results: webcam ready; controller ready; Android USB has an "
                         "unsupported accessory; its driver was preserved" +
                             std::string(kRetryNote)},
        WindowsSetupCase{"phone_not_bound",
                         kNothing,
                         1,
                         {true, true, {1, 0, 0, 0, 0}},
                         true,
                         false,
                         "Setup results: webcam ready; controller ready; Android USB not ready" +
                             std::string(kRetryNote)},
        WindowsSetupCase{"declined", kNothing, 1223, kAllNoPhone, true, false,
                         "Windows approval was cancelled. Setup has not completed; you can retry."},
        WindowsSetupCase{"wait_timed_out", kNothing, 1460, kAllNoPhone, true, false,
                         "Windows could not finish USB, webcam and controller setup (error 1460). "
                         "If you installed Tessarix from the Store, download and run the regular "
                         "Tessarix Setup from our website to prepare these features. Your other "
                         "controls remain available."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(WindowsSetup, ASecondRunIsRefusedWhileOneHoldsTheGuard) {
  platform::StandinWindowsComponents windows;
  SetupGuard guard;
  const auto running = guard.try_take();
  ASSERT_TRUE(running);
  const auto second = run_elevated_windows_setup(guard, windows);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Windows setup is already running. Wait for it to finish.");
  EXPECT_TRUE(windows.take_elevated_runs().empty());
}

struct AndroidCase {
  const char* name;
  AndroidUsbCounts before;
  int exit_code;
  AndroidUsbCounts after;
  bool starts_copy;
  bool succeeds;
  std::string sentence;
};

class AndroidSetup : public ::testing::TestWithParam<AndroidCase> {};

TEST_P(AndroidSetup, SaysWhatTheInterfacesShow) {
  const AndroidCase& c = GetParam();
  platform::StandinWindowsComponents windows;
  windows.set_installed({false, false, c.before});
  windows.set_elevated_run(c.exit_code, InstalledComponents{false, false, c.after});
  const auto outcome = android_usb_setup_status(windows);
  EXPECT_EQ(outcome.has_value(), c.succeeds);
  EXPECT_EQ(outcome ? *outcome : outcome.error(), c.sentence);
  EXPECT_EQ(windows.take_elevated_runs(), c.starts_copy
                                              ? std::vector<std::string>{"--setup-android-usb"}
                                              : std::vector<std::string>{});
}

const AndroidUsbCounts kNeedsSetup{1, 0, 1, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Setup, AndroidSetup,
    ::testing::Values(
        AndroidCase{"count_failed",
                    {0, 0, 0, 0, 31},
                    0,
                    {},
                    false,
                    false,
                    "Could not inspect Android USB (Windows error 31)."},
        AndroidCase{"no_phone",
                    {},
                    0,
                    {},
                    false,
                    false,
                    "Connect and unlock your Android device, open Tessarix on it, then try Set up "
                    "Android USB again."},
        AndroidCase{"unsupported",
                    {1, 0, 0, 1, 0},
                    0,
                    {},
                    false,
                    false,
                    "An accessory uses a different driver or has unexpected USB descriptors. "
                    "Tessarix preserved it; see the USB setup guide."},
        AndroidCase{"already_ready",
                    {1, 1, 0, 0, 0},
                    0,
                    {},
                    false,
                    true,
                    "Android USB is ready. Select Show pairing code, then connect to this "
                    "computer in Tessarix on your phone or tablet."},
        AndroidCase{"declined",
                    kNeedsSetup,
                    1223,
                    {},
                    true,
                    false,
                    "Windows approval was cancelled. Android USB setup has not completed."},
        AndroidCase{"copy_failed",
                    kNeedsSetup,
                    21,
                    {},
                    true,
                    false,
                    "Android USB setup did not complete (Windows error 21). Keep the device "
                    "connected and retry, or open the USB setup guide."},
        AndroidCase{"bound",
                    kNeedsSetup,
                    0,
                    {1, 1, 0, 0, 0},
                    true,
                    true,
                    "Android USB is ready. Approve the USB prompt on your device, then select "
                    "Show pairing code if it has not paired yet."},
        AndroidCase{"bound_unsupported",
                    kNeedsSetup,
                    0,
                    {1, 0, 0, 1, 0},
                    true,
                    false,
                    "An attached accessory has unsupported driver settings. Its driver was "
                    "preserved; open the USB setup guide."},
        AndroidCase{"still_settling", kNeedsSetup, 0, kNeedsSetup, true, false,
                    "Windows has not reported a ready Android USB interface yet. Keep the device "
                    "connected and check again."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A set-up that fails instead of answering, as the camera's activation reports it.
class FailingComponents final : public platform::WindowsComponents {
 public:
  bool is_store_package() override { return false; }
  bool controller_driver_answers() override { return false; }
  bool camera_component_ready() override { throw std::runtime_error("the inspection broke"); }
  platform::AndroidUsbCounts inspect_android_usb() override { return {}; }
  platform::AndroidUsbBinding bind_android_usb(bool) override { return {}; }
  int run_elevated_copy(std::string_view) override { return 0; }
  std::expected<void, std::string> open_windows_target(std::string_view) override { return {}; }
};

TEST(CameraSetup, AFailedSetupCouldNotFinish) {
  SetupGuard guard;
  FailingComponents failing;
  EXPECT_EQ(run_windows_setup_for_camera(guard, failing).error(),
            "Windows setup could not finish: the inspection broke");
  EXPECT_TRUE(guard.try_take().has_value()) << "released on the failure too";

  platform::StandinWindowsComponents windows;
  windows.set_installed(kAllNoPhone);
  const auto answered = run_windows_setup_for_camera(guard, windows);
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->starts_with("Webcam ready. Controller ready.")) << *answered;
  const auto hold = guard.try_take();
  EXPECT_EQ(run_windows_setup_for_camera(guard, windows).error(), kSetupAlreadyRunning);
}

TEST(SetupRuns, TheCameraRunsRefuseWithoutComponents) {
  EXPECT_EQ(register_camera_component().error(),
            "the Tessarix Camera components are not part of this build");
  EXPECT_EQ(unregister_camera_component().error(),
            "the Tessarix Camera components are not part of this build");
}

// The real components of this computer: a webcam lookup the case decides, the pad's uinput node
// in the case's folder and a stand-in pkexec that may make that node (as the copy's udev rule
// would) before it exits.
struct ThisComputerCase {
  const char* name;
  bool webcam;
  bool controller_before;
  int pkexec_exit;
  bool copy_makes_controller;
  bool copy_started;
  bool succeeds;
  std::string sentence;
};

class ThisComputerSetup : public ::testing::TestWithParam<ThisComputerCase> {};

TEST_P(ThisComputerSetup, InspectsThisComputerAndElevatesThroughPolkit) {
  const ThisComputerCase& c = GetParam();
  const testing_support::TempFolder folder{"setup"};
  const std::filesystem::path node = folder.path() / "uinput";
  if (c.controller_before) std::ofstream(node) << "";
  const testing_support::PolkitStandin pkexec(
      folder.path(), c.pkexec_exit, c.copy_makes_controller ? std::optional(node) : std::nullopt);
  const auto program = platform::running_executable_path();
  ASSERT_TRUE(program);
  platform::ThisComputerComponents windows(platform::ThisComputerParts{
      .controller = std::make_shared<platform::UinputGamepadBus>(node.string()),
      .usb = std::make_shared<platform::ScriptedUsbBus>(),
      .webcam = [&c]() -> std::expected<void, std::string> {
        if (c.webcam) return {};
        return std::unexpected(std::string("no v4l2loopback"));
      },
      .runner = platform::make_process_runner(),
      .polkit_program = pkexec.path().string(),
      .program_path = [&program] { return program; },
  });
  SetupGuard guard;
  const auto outcome = run_elevated_windows_setup(guard, windows);
  EXPECT_EQ(outcome.has_value(), c.succeeds);
  EXPECT_EQ(outcome ? *outcome : outcome.error(), c.sentence);
  EXPECT_EQ(pkexec.calls(), c.copy_started
                                ? std::vector<std::string>{*program + " --setup-windows-components"}
                                : std::vector<std::string>{});
}

const std::string kCouldNotFinishEnd =
    "). If you installed Tessarix from the Store, download and run the regular Tessarix Setup "
    "from our website to prepare these features. Your other controls remain available.";
const std::string kAllReadyNoPhone =
    "Webcam ready. Controller ready. Android USB waiting for a connected phone; connect, unlock "
    "and pair" +
    std::string(kSecondScreenNote);

INSTANTIATE_TEST_SUITE_P(
    Setup, ThisComputerSetup,
    ::testing::Values(
        ThisComputerCase{"nothing_missing", true, true, 0, false, false, true, kAllReadyNoPhone},
        ThisComputerCase{"the_copy_made_the_controller_usable", true, false, 0, true, true, true,
                         kAllReadyNoPhone},
        ThisComputerCase{"the_prompt_dismissed", true, false, 126, false, true, false,
                         "Windows approval was cancelled. Setup has not completed; you can "
                         "retry."},
        ThisComputerCase{"not_authorized", false, false, 127, false, true, false,
                         "Windows could not finish USB, webcam and controller setup (error 1314" +
                             kCouldNotFinishEnd},
        ThisComputerCase{"the_copy_failed_the_controller", false, false, 4, false, true, false,
                         "Setup results: webcam not ready; controller not ready; Android USB "
                         "waiting for a connected phone" +
                             std::string(kRetryNote)}),
    [](const ::testing::TestParamInfo<ThisComputerCase>& row) { return row.param.name; });

TEST(ThisComputerSetup, SetUpAndroidUsbElevatesOnlyForAPhoneThatNeedsIt) {
  const testing_support::TempFolder folder{"setup"};
  const testing_support::PolkitStandin pkexec(folder.path(), 126);
  auto bus = std::make_shared<platform::ScriptedUsbBus>();
  platform::ThisComputerComponents windows(platform::ThisComputerParts{
      .usb = bus,
      .runner = platform::make_process_runner(),
      .polkit_program = pkexec.path().string(),
      .program_path = [] { return std::optional<std::string>("/usr/bin/tessarix"); },
  });
  EXPECT_EQ(android_usb_setup_status(windows),
            std::unexpected(std::string(
                "Connect and unlock your Android device, open Tessarix on it, then try Set up "
                "Android USB again.")));
  platform::ScriptedUsbDeviceModel phone;
  phone.address = 7;
  phone.descriptor = {.vendor_id = 0x18D1, .product_id = 0x2D01, .configuration_count = 1};
  platform::UsbConfiguration configuration;
  configuration.interfaces.push_back(
      platform::UsbInterface{{platform::UsbInterfaceSetting{.interface_class = 0xFF,
                                                            .interface_subclass = 0xFF,
                                                            .interface_protocol = 0,
                                                            .endpoints = {}}}});
  phone.configurations.push_back(configuration);
  phone.open_error = platform::scripted_usb_error(platform::UsbErrorKind::access);
  bus->plug_in(phone);
  EXPECT_EQ(android_usb_setup_status(windows),
            std::unexpected(std::string(
                "Windows approval was cancelled. Android USB setup has not completed.")));
  EXPECT_EQ(pkexec.calls(), std::vector<std::string>{"/usr/bin/tessarix --setup-android-usb"});
}

}  // namespace
}  // namespace tessarix::commands
