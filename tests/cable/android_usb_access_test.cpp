// The device-node pass of the Android USB set-up over the scripted bus and device access: what
// counts as found, ready and failed, when the access rule is installed, and the codes a whole
// run then answers.
#include "cable/android_usb_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "android_test_support.h"
#include "platform/standin/scripted_device_access.h"

namespace tessarix::cable::node_access_test {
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

constexpr auto kAccessory = AccessRuleKind::android_accessory;

DeviceNode node_at(std::uint8_t address) {
  return {.kind = kAccessory, .bus_number = 1, .address = address};
}

struct PassCase {
  const char* what = "";
  std::vector<ScriptedUsbDeviceModel> devices = {};
  bool administrator = false;
  std::vector<std::uint8_t> writable = {};  // addresses
  bool rule_in_place = false;
  // The installation's answer; none leaves the stand-in's default (success, nothing granted).
  std::optional<std::expected<AccessRuleInstalled, AccessRuleError>> installation = {};
  std::vector<std::uint8_t> granted = {};  // addresses the installation makes writable at once
  bool install = true;
  std::uint32_t code = 0;
  AndroidUsbSetupResult result = {};
  bool installs = false;
};

TEST(AndroidUsbAccessPass, CountsThePhonesInAccessoryMode) {
  using testing::accessory;
  using testing::aoa_phone;
  const std::vector<PassCase> cases = {
      {.what = "no phone at all"},
      {.what = "a phone not yet in accessory mode and an audio-only accessory are not counted",
       .devices = {aoa_phone(3), accessory(4, 0x2D02), accessory(5, 0x2D03)},
       .administrator = true},
      {.what = "every accessory product is counted",
       .devices = {accessory(3, 0x2D00), accessory(4, 0x2D01), accessory(5, 0x2D04),
                   accessory(6, 0x2D05)},
       .writable = {3, 4, 5, 6},
       .result = {.found = 4, .ready = 4}},
      {.what = "inspecting a phone whose node the user cannot open",
       .devices = {accessory(3)},
       .install = false,
       .result = {.found = 1, .failed = 1}},
      {.what = "an administrator's own access says nothing of the user's",
       .devices = {accessory(3)},
       .administrator = true,
       .writable = {3},
       .install = false,
       .result = {.found = 1, .failed = 1}},
      {.what = "an administrator with the rule in place",
       .devices = {accessory(3)},
       .administrator = true,
       .writable = {3},
       .rule_in_place = true,
       .install = false,
       .result = {.found = 1, .ready = 1}},
      {.what = "installing the rule makes the phones ready",
       .devices = {accessory(3), accessory(4)},
       .administrator = true,
       .installation = AccessRuleInstalled{},
       .granted = {3, 4},
       .result = {.found = 2, .ready = 2},
       .installs = true},
      {.what = "one phone ready and one still waiting for udev",
       .devices = {accessory(3), accessory(4)},
       .administrator = true,
       .installation = AccessRuleInstalled{},
       .granted = {3},
       .code = 21,
       .result = {.found = 2, .ready = 1, .failed = 1, .last_error = 21},
       .installs = true},
      {.what = "without the rights the rule is refused",
       .devices = {accessory(3)},
       .installation =
           std::unexpected(AccessRuleError{AccessRuleFailure::not_started, "no rights"}),
       .code = 5,
       .result = {.found = 1, .failed = 1, .last_error = 5},
       .installs = true},
      {.what = "the administrator's installation failing",
       .devices = {accessory(3)},
       .administrator = true,
       .installation = std::unexpected(AccessRuleError{AccessRuleFailure::not_finished, "udevadm"}),
       .code = 31,
       .result = {.found = 1, .failed = 1, .last_error = 31},
       .installs = true},
  };
  for (const auto& one : cases) {
    ScriptedUsbBus bus;
    for (const auto& device : one.devices) bus.plug_in(device);
    ScriptedDeviceAccess access;
    access.set_administrator(one.administrator);
    for (const auto address : one.writable) access.set_writable(node_at(address), true);
    access.set_rule_in_place(kAccessory, one.rule_in_place);
    if (one.installation) {
      ScriptedAccessGrant grant;
      for (const auto address : one.granted) grant.nodes.push_back(node_at(address));
      access.set_installation(kAccessory, *one.installation, grant);
    }
    const AndroidUsbPass pass = grant_accessory_access(bus, access, one.install);
    EXPECT_EQ(pass.code, one.code) << one.what;
    EXPECT_EQ(pass.result, one.result) << one.what;
    EXPECT_FALSE(pass.composite_changed) << one.what;
    EXPECT_EQ(access.take_installations(), one.installs ? std::vector<AccessRuleKind>{kAccessory}
                                                        : std::vector<AccessRuleKind>{})
        << one.what << ": one installation per pass at most";
    EXPECT_TRUE(bus.take_control_requests().empty()) << one.what << ": phones are only looked at";
  }
}

TEST(AndroidUsbAccessPass, ABusThatCannotListIsAGeneralFailure) {
  ScriptedUsbBus bus;
  bus.set_list_error(platform::scripted_usb_error(platform::UsbErrorKind::no_memory));
  ScriptedDeviceAccess access;
  const AndroidUsbPass pass = grant_accessory_access(bus, access, true);
  EXPECT_EQ(pass.code, 31u);
  EXPECT_EQ(pass.result, AndroidUsbSetupResult{.last_error = 31});
  EXPECT_EQ(android_usb_setup_exit_code(pass.result), 31);
}

// The whole run: a rule that udev applies a few checks later is waited on with the run's
// retries; one it never applies ends as "not ready".
TEST(AndroidUsbAccessRun, WaitsWhileTheRuleSettles) {
  struct RunCase {
    const char* what;
    int checks_until_applied;  // -1: never
    int exit_code;
    std::size_t sleeps;
  };
  for (const RunCase one :
       {RunCase{"applied at once", 0, 0, 0}, RunCase{"applied on the fourth check", 4, 0, 2},
        RunCase{"never applied", -1, 21, 150}}) {
    ScriptedUsbBus bus;
    bus.plug_in(testing::accessory(3));
    ScriptedDeviceAccess access;
    access.set_administrator(true);
    ScriptedAccessGrant grant;
    if (one.checks_until_applied >= 0) {
      grant = {{node_at(3)}, one.checks_until_applied};
    }
    access.set_installation(kAccessory, AccessRuleInstalled{}, grant);
    std::size_t sleeps = 0;
    AndroidUsbSetupResult result;
    run_android_usb_setup(
        true, result, [&](bool install) { return grant_accessory_access(bus, access, install); },
        [&](std::chrono::milliseconds pause) {
          EXPECT_EQ(pause, 200ms);
          ++sleeps;
        });
    EXPECT_EQ(android_usb_setup_exit_code(result), one.exit_code) << one.what;
    EXPECT_EQ(sleeps, one.sleeps) << one.what;
  }
}

}  // namespace
}  // namespace tessarix::cable::node_access_test
