// The set-up's inspection of this computer over real files and a scripted USB bus, and the
// elevated copy through a stand-in pkexec.
#include "platform/linux/windows_components.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/uinput_gamepad_bus.h"
#include "platform/standin/scripted_usb_bus.h"
#include "polkit_standin.h"
#include "test_files.h"

namespace tessarix::platform {
namespace {

using testing_support::PolkitStandin;
using testing_support::ScopedEnv;
using testing_support::TempFolder;

TEST(ThisComputerController, TheUinputNodeOfTheEnvironmentDecides) {
  TempFolder folder{"components"};
  const std::string writable = (folder.path() / "uinput").string();
  std::ofstream(writable) << "";
  struct Case {
    const char* name;
    std::string node;
    bool answers;
  };
  // Root opens any file for writing, so a folder stands for a node that refuses this user.
  const std::vector<Case> cases = {
      {"a node this user may write", writable, true},
      {"no node", (folder.path() / "missing").string(), false},
      {"a node that does not open for writing", folder.path().string(), false},
  };
  for (const Case& c : cases) {
    const ScopedEnv node(kUinputDeviceVariable, c.node);
    // The factory itself: the pad's own bus, with the variable honoured.
    EXPECT_EQ(make_windows_components()->controller_driver_answers(), c.answers) << c.name;
  }
}

ScriptedUsbDeviceModel usb_device(std::uint8_t address, std::uint16_t vendor, std::uint16_t product,
                                  std::uint8_t subclass = 0xFF) {
  ScriptedUsbDeviceModel model;
  model.address = address;
  model.descriptor = {
      .vendor_id = vendor, .product_id = product, .device_class = 0, .configuration_count = 1};
  UsbConfiguration configuration;
  configuration.interfaces.push_back(UsbInterface{{UsbInterfaceSetting{
      .interface_number = 0,
      .alternate_setting = 0,
      .interface_class = 0xFF,
      .interface_subclass = subclass,
      .interface_protocol = 0,
      .endpoints = {{0x81, UsbTransferType::bulk}, {0x01, UsbTransferType::bulk}},
  }}});
  model.configurations.push_back(configuration);
  return model;
}

ScriptedUsbDeviceModel refusing(ScriptedUsbDeviceModel model, UsbErrorKind kind) {
  model.open_error = scripted_usb_error(kind);
  return model;
}

ThisComputerComponents over_bus(std::shared_ptr<UsbBus> bus) {
  return ThisComputerComponents(ThisComputerParts{.usb = std::move(bus)});
}

TEST(ThisComputerAndroid, CountsThePhonesInAccessoryModeByWhetherTheirNodeOpens) {
  struct Case {
    const char* name;
    std::vector<ScriptedUsbDeviceModel> devices;
    bool list_fails;
    AndroidUsbCounts counts;
  };
  const std::vector<Case> cases = {
      {"no device", {}, false, {}},
      {"a phone before its switch to accessory mode", {usb_device(3, 0x18D1, 0x4EE7)}, false, {}},
      {"an accessory whose node opens", {usb_device(4, 0x18D1, 0x2D01)}, false, {1, 1, 0, 0, 0}},
      {"an accessory whose node refuses this user",
       {refusing(usb_device(4, 0x18D1, 0x2D00), UsbErrorKind::access)},
       false,
       {1, 0, 1, 0, 0}},
      {"an accessory without the accessory interface",
       {usb_device(4, 0x18D1, 0x2D05, 0x42)},
       false,
       {1, 0, 0, 1, 0}},
      {"an accessory gone before its open",
       {refusing(usb_device(4, 0x18D1, 0x2D04), UsbErrorKind::no_device)},
       false,
       {}},
      {"two accessories, one ready",
       {usb_device(4, 0x18D1, 0x2D01),
        refusing(usb_device(5, 0x18D1, 0x2D01), UsbErrorKind::access),
        usb_device(6, 0x04E8, 0x2D00)},
       false,
       {2, 1, 1, 0, 0}},
      {"a bus that cannot be listed", {usb_device(4, 0x18D1, 0x2D01)}, true, {0, 0, 0, 0, 31}},
  };
  for (const Case& c : cases) {
    auto bus = std::make_shared<ScriptedUsbBus>();
    for (const auto& device : c.devices) bus->plug_in(device);
    if (c.list_fails) bus->set_list_error(scripted_usb_error(UsbErrorKind::no_memory));
    ThisComputerComponents components = over_bus(bus);
    EXPECT_EQ(components.inspect_android_usb(), c.counts) << c.name;
    const AndroidUsbBinding binding = components.bind_android_usb(true);
    EXPECT_EQ(binding.counts, c.counts) << c.name;
    EXPECT_EQ(binding.code, c.counts.error) << c.name;
    // Each node that opened (once per inspection) was closed again at once.
    std::size_t closes = 0;
    for (const std::string& call : bus->take_calls()) closes += call.starts_with("close ");
    EXPECT_EQ(closes, 2 * c.counts.ready) << c.name;
  }
}

TEST(ThisComputerWebcam, AskedAtEveryCall) {
  bool loaded = false;
  ThisComputerComponents components(ThisComputerParts{.webcam = [&loaded] {
    return loaded ? std::expected<void, std::string>{}
                  : std::unexpected(std::string("Load the v4l2loopback module."));
  }});
  EXPECT_FALSE(components.camera_component_ready());
  loaded = true;
  EXPECT_TRUE(components.camera_component_ready());
  EXPECT_FALSE(components.is_store_package());
  EXPECT_EQ(components.open_windows_target("ms-settings:camera"),
            std::unexpected(std::string(kNoWindowsShell)));
}

TEST(ElevatedCopy, PkexecRunsThisProgramWithTheSwitchAndItsAnswerBecomesTheSetUpsCode) {
  TempFolder folder{"components"};
  struct Case {
    const char* name;
    int pkexec_exit;
    const char* mode_switch;
    int code;
  };
  const std::vector<Case> cases = {
      {"the run's own code", 6, "--setup-windows-components", 6},
      {"a run without failures", 0, "--setup-windows-components", 0},
      {"the user dismissed the prompt", 126, "--setup-windows-components", kElevationCancelled},
      {"polkit did not authorize", 127, "--setup-android-usb", kElevationNotAuthorized},
      {"the Android run found no phone", 1167 % 256, "--setup-android-usb", 1167},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(folder.path() / c.name);
    const PolkitStandin standin(folder.path() / c.name, c.pkexec_exit);
    ThisComputerComponents components(ThisComputerParts{
        .runner = make_process_runner(),
        .polkit_program = standin.path().string(),
        .program_path = [] { return std::optional<std::string>("/opt/tessarix/tessarix"); },
    });
    EXPECT_EQ(components.run_elevated_copy(c.mode_switch), c.code) << c.name;
    EXPECT_EQ(standin.calls(),
              std::vector<std::string>{std::string("/opt/tessarix/tessarix ") + c.mode_switch})
        << c.name;
  }
}

TEST(ElevatedCopy, ACopyThatCannotStartNeverReadsAsTheBitsOfARun) {
  TempFolder folder{"components"};
  struct Case {
    const char* name;
    std::string polkit_program;
    std::optional<std::string> program_path;
    int code;
  };
  const std::vector<Case> cases = {
      {"no pkexec", (folder.path() / "pkexec").string(), "/opt/tessarix/tessarix",
       kElevationUnavailable},
      {"the program's path is unknown", "/bin/true", std::nullopt, kElevationNoProgramPath},
      {"a relative program path", "/bin/true", "tessarix", kElevationNoProgramPath},
  };
  for (const Case& c : cases) {
    ThisComputerComponents components(ThisComputerParts{
        .runner = make_process_runner(),
        .polkit_program = c.polkit_program,
        .program_path = [&c] { return c.program_path; },
    });
    const int code = components.run_elevated_copy("--setup-windows-components");
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_GE(code, 12) << c.name;
  }
  // The wait's own failures.
  const std::vector<std::pair<ProcessRunResult, int>> waits = {
      {std::unexpected(ProcessRunError{ProcessRunFailure::timed_out, "setup detection timed out"}),
       kElevationTimedOut},
      {std::unexpected(ProcessRunError{ProcessRunFailure::wait_failed, "Interrupted"}),
       kElevationNoExitCode},
      {ProcessOutcome{.exit_code = std::nullopt, .standard_output = {}}, kElevationNoExitCode},
  };
  for (const auto& [run, code] : waits) {
    EXPECT_EQ(elevated_copy_code(run), code);
    EXPECT_GE(code, 12);
  }
}

}  // namespace
}  // namespace tessarix::platform
