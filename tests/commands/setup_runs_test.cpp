// The command line's set-up runs over the scripted device access and USB bus: the
// administrator check, the controller step with its tries, the phones' switch before the
// Android USB set-up, and the exit codes and error lines of every outcome.
#include "commands/setup_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_access.h"
#include "platform/standin/scripted_device_access.h"
#include "platform/standin/scripted_usb_bus.h"
#include "scripted_phones.h"

namespace tessarix::commands {
namespace {

using namespace std::chrono_literals;
using platform::AccessRuleError;
using platform::AccessRuleFailure;
using platform::AccessRuleInstalled;
using platform::AccessRuleKind;
using platform::DeviceNode;
using platform::ScriptedAccessGrant;
using platform::ScriptedDeviceAccess;
using platform::ScriptedUsbBus;
using platform::ScriptedUsbDeviceModel;

constexpr DeviceNode kController{.kind = AccessRuleKind::virtual_controller};
constexpr auto kControllerRule = AccessRuleKind::virtual_controller;
constexpr auto kAccessoryRule = AccessRuleKind::android_accessory;
const std::string kCameraRefusal = "the Tessarix Camera components are not part of this build";

using testing_support::accessory_phone;
using testing_support::switching_phone;

struct Rig {
  std::shared_ptr<ScriptedUsbBus> bus = std::make_shared<ScriptedUsbBus>();
  std::shared_ptr<ScriptedDeviceAccess> access = std::make_shared<ScriptedDeviceAccess>();
  std::expected<void, std::string> camera = {};
  int camera_calls = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> lines;

  SetupRunFacilities facilities() {
    return SetupRunFacilities{
        .usb_bus = bus,
        .device_access = access,
        .register_camera =
            [this] {
              ++camera_calls;
              return camera;
            },
        .sleep = [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); },
        .error_line = [this](std::string_view line) { lines.emplace_back(line); },
    };
  }
};

TEST(ComponentSetupRun, WithoutAdministratorRightsDoesNothingAndExitsFive) {
  Rig rig;
  rig.bus->plug_in(switching_phone(3, 9));
  rig.access->set_administrator(false);
  EXPECT_EQ(setup_windows_components_cli(rig.facilities()), 5);
  EXPECT_TRUE(rig.lines.empty()) << "nothing written";
  EXPECT_TRUE(rig.access->take_installations().empty());
  EXPECT_TRUE(rig.bus->take_control_requests().empty()) << "no phone asked to switch";
  EXPECT_EQ(rig.camera_calls, 0);
}

struct ComponentCase {
  const char* what = "";
  std::vector<ScriptedUsbDeviceModel> devices = {};
  bool controller_usable = false;  // writable with the rule in place
  std::expected<void, std::string> camera = {};
  std::optional<std::expected<AccessRuleInstalled, AccessRuleError>> controller_installation = {};
  bool controller_granted = false;  // the installation makes the node writable
  std::optional<std::expected<AccessRuleInstalled, AccessRuleError>> accessory_installation = {};
  int exit_code = 0;
  std::vector<std::string> lines = {};
};

TEST(ComponentSetupRun, ExitCodeAndLinesOfEveryOutcome) {
  const std::string not_available(kControllerNotAvailableYet);
  const auto refused = [](AccessRuleFailure failure, std::string reason) {
    return std::expected<AccessRuleInstalled, AccessRuleError>(
        std::unexpected(AccessRuleError{failure, std::move(reason)}));
  };
  const std::vector<ComponentCase> cases = {
      {.what = "everything in place and no phone", .controller_usable = true},
      {.what = "the controller's rule installed",
       .controller_installation = AccessRuleInstalled{},
       .controller_granted = true},
      {.what = "the camera registration failing",
       .controller_usable = true,
       .camera = std::unexpected(kCameraRefusal),
       .exit_code = 2,
       .lines = {"Webcam setup: " + kCameraRefusal}},
      {.what = "the controller's rule not written",
       .controller_installation =
           refused(AccessRuleFailure::not_started, "cannot write /etc/udev/rules.d"),
       .exit_code = 4,
       .lines = {"Controller setup could not start: cannot write /etc/udev/rules.d"}},
      {.what = "the controller's rule not applied",
       .controller_installation =
           refused(AccessRuleFailure::not_finished, "udevadm control --reload exited with 1"),
       .exit_code = 4,
       .lines = {"Controller setup did not finish: udevadm control --reload exited with 1"}},
      {.what = "the controller never answering",
       .controller_installation = AccessRuleInstalled{},
       .exit_code = 4,
       .lines = {not_available}},
      {.what = "the controller waiting for a restart",
       .controller_installation = AccessRuleInstalled{.restart_needed = true},
       .exit_code = 8},
      {.what = "a phone made ready",
       .devices = {accessory_phone(4)},
       .controller_usable = true,
       .accessory_installation = AccessRuleInstalled{}},
      {.what = "a phone whose rule cannot be applied",
       .devices = {accessory_phone(4)},
       .controller_usable = true,
       .accessory_installation = refused(AccessRuleFailure::not_finished, "udevadm was killed"),
       .exit_code = 1,
       .lines = {"Android USB setup: Windows error 31"}},
      {.what = "everything failing, in the order of the lines",
       .devices = {accessory_phone(4)},
       .camera = std::unexpected(kCameraRefusal),
       .controller_installation = refused(AccessRuleFailure::not_started, "read-only file system"),
       .accessory_installation = refused(AccessRuleFailure::not_started, "read-only file system"),
       .exit_code = 7,
       .lines = {"Webcam setup: " + kCameraRefusal,
                 "Controller setup could not start: read-only file system",
                 "Android USB setup: Windows error 31"}},
  };
  for (const auto& one : cases) {
    Rig rig;
    for (const auto& device : one.devices) rig.bus->plug_in(device);
    rig.access->set_administrator(true);
    rig.access->set_writable(kController, one.controller_usable);
    rig.access->set_rule_in_place(kControllerRule, one.controller_usable);
    if (one.controller_installation) {
      ScriptedAccessGrant grant;
      if (one.controller_granted) grant.nodes.push_back(kController);
      rig.access->set_installation(kControllerRule, *one.controller_installation, grant);
    }
    if (one.accessory_installation) {
      rig.access->set_installation(kAccessoryRule, *one.accessory_installation,
                                   {{{.kind = kAccessoryRule, .bus_number = 1, .address = 4}}, 0});
    }
    rig.camera = one.camera;
    EXPECT_EQ(setup_windows_components_cli(rig.facilities()), one.exit_code) << one.what;
    EXPECT_EQ(rig.lines, one.lines) << one.what;
    EXPECT_EQ(rig.camera_calls, 1) << one.what << ": every part runs";
  }
}

TEST(ComponentSetupRun, AsksConnectedPhonesToSwitchFirst) {
  Rig rig;
  rig.bus->plug_in(switching_phone(3, 9));
  rig.access->set_administrator(true);
  rig.access->set_writable(kController, true);
  rig.access->set_rule_in_place(kControllerRule, true);
  rig.access->set_installation(kAccessoryRule, AccessRuleInstalled{},
                               {{{.kind = kAccessoryRule, .bus_number = 1, .address = 9}}, 0});
  EXPECT_EQ(setup_windows_components_cli(rig.facilities()), 0);
  const auto requests = rig.bus->take_control_requests();
  ASSERT_EQ(requests.size(), 8u) << "protocol, six identity strings, start";
  EXPECT_EQ(requests.back().setup.request, 53);
  EXPECT_EQ(rig.access->take_installations(), std::vector<AccessRuleKind>{kAccessoryRule})
      << "the phone that came back as an accessory was granted access";
  EXPECT_EQ(rig.sleeps, std::vector<std::chrono::milliseconds>{200ms})
      << "one poll until the accessory showed";
}

// The controller step on its own: already usable, made usable at once or after a few tries, or
// never, when it ends with the restart answer after its twenty tries.
TEST(ControllerStep, TriesTheControllerAfterInstallingItsRule) {
  struct StepCase {
    const char* what;
    bool administrator;
    bool writable;
    bool rule_in_place;
    int checks_until_applied;  // -1: the installation grants nothing
    bool installs;
    std::size_t pauses;
    bool succeeds;
  };
  const std::vector<StepCase> cases = {
      {"a user who may already open it", false, true, false, -1, false, 0, true},
      {"an administrator with the rule in place", true, true, true, -1, false, 0, true},
      {"an administrator without the rule", true, true, false, 0, true, 0, true},
      {"a node udev hands over on the third try", true, false, false, 3, true, 2, true},
      {"a node that never becomes usable", true, false, false, -1, true, 20, false},
  };
  for (const auto& one : cases) {
    ScriptedDeviceAccess access;
    access.set_administrator(one.administrator);
    access.set_writable(kController, one.writable);
    access.set_rule_in_place(kControllerRule, one.rule_in_place);
    ScriptedAccessGrant grant;
    if (one.checks_until_applied >= 0) grant = {{kController}, one.checks_until_applied};
    access.set_installation(kControllerRule, AccessRuleInstalled{}, grant);
    std::vector<std::chrono::milliseconds> pauses;
    const auto installed = install_virtual_controller_driver(
        access, [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    EXPECT_EQ(installed.has_value(), one.succeeds) << one.what;
    if (installed) {
      EXPECT_FALSE(installed->restart_needed) << one.what;
    } else {
      EXPECT_EQ(installed.error(), kControllerNotAvailableYet) << one.what;
    }
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(one.pauses, 250ms)) << one.what;
    EXPECT_EQ(access.take_installations(), one.installs
                                               ? std::vector<AccessRuleKind>{kControllerRule}
                                               : std::vector<AccessRuleKind>{})
        << one.what;
  }
}

TEST(AndroidUsbRun, AnswersTheCodeOfWhatItFound) {
  struct UsbRunCase {
    const char* what;
    std::vector<ScriptedUsbDeviceModel> devices;
    bool administrator;
    bool prepare_connected;
    int exit_code;
  };
  const std::vector<UsbRunCase> cases = {
      {"no phone", {}, false, false, 1167},
      {"a phone not in accessory mode, not asked to switch",
       {switching_phone(3, 9)},
       true,
       false,
       1167},
      {"the same phone asked to switch first", {switching_phone(3, 9)}, true, true, 0},
      {"a phone whose node needs the rule, without the rights",
       {accessory_phone(4)},
       false,
       false,
       5},
      {"a phone whose node gets the rule", {accessory_phone(4)}, true, false, 0},
  };
  for (const auto& one : cases) {
    Rig rig;
    for (const auto& device : one.devices) rig.bus->plug_in(device);
    rig.access->set_administrator(one.administrator);
    const ScriptedAccessGrant grant{{{.kind = kAccessoryRule, .bus_number = 1, .address = 4},
                                     {.kind = kAccessoryRule, .bus_number = 1, .address = 9}},
                                    0};
    if (one.administrator) {
      rig.access->set_installation(kAccessoryRule, AccessRuleInstalled{}, grant);
    } else {
      rig.access->set_installation(
          kAccessoryRule,
          std::unexpected(AccessRuleError{AccessRuleFailure::not_started, "no rights"}));
    }
    const auto facilities = rig.facilities();
    if (one.prepare_connected) request_accessory_mode_on_connected_devices(facilities);
    EXPECT_EQ(setup_android_usb_cli(facilities), one.exit_code) << one.what;
    EXPECT_TRUE(rig.lines.empty()) << one.what;
  }
}

}  // namespace
}  // namespace tessarix::commands
