// The two driver passes of the Android WinUSB set-up over the scripted device tree: what each
// counts, what it changes and how a failed binding is undone; the choice of an inbox driver; and
// the start of the elevated copy with its codes.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "cable/android_winusb.h"
#include "platform/standin/scripted_windows_device_tree.h"

namespace tessarix::cable::driver_passes_test {
namespace {

using namespace std::chrono_literals;
using platform::InboxDriver;
using platform::RegistryValue;
using platform::ScriptedTreeDevice;
using platform::ScriptedWindowsDeviceTree;

constexpr std::u16string_view kOtherGuid = u"{6AC27878-A6FA-4155-BA85-F98F491D4F33}";
constexpr std::u16string_view kOtherClass = u"{EEC5AD98-8080-425F-922A-DABF3DE3F69A}";

std::u16string multi(std::initializer_list<std::u16string_view> entries) {
  std::u16string text;
  for (const auto entry : entries) {
    text.append(entry);
    text.push_back(u'\0');
  }
  text.push_back(u'\0');
  return text;
}

RegistryValue guid_list(std::initializer_list<std::u16string_view> guids) {
  RegistryValue value;
  for (const char16_t c : multi(guids)) {
    value.bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    value.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return value;
}

const std::vector<InboxDriver> kInboxDrivers = {
    {u"WINUSB", u"Samsung"}, {u"winusb", u"microsoft"}, {u"Composite.Dev", u"Microsoft"}};

// A composite accessory parent under that service.
ScriptedTreeDevice composite(std::u16string service) {
  ScriptedTreeDevice device;
  device.hardware_ids = multi({u"USB\\VID_18D1&PID_2D01&REV_0100", u"USB\\VID_18D1&PID_2D01"});
  device.compatible_ids = multi({u"USB\\DevClass_00", u"USB\\COMPOSITE"});
  device.service = std::move(service);
  device.drivers = kInboxDrivers;
  device.service_after_install = u"usbccgp";
  return device;
}

// An accessory interface under that service; ready when on WinUSB with our GUID active.
ScriptedTreeDevice interface_on(std::u16string service) {
  ScriptedTreeDevice device;
  device.hardware_ids =
      multi({u"USB\\VID_18D1&PID_2D01&REV_0100&MI_00", u"USB\\VID_18D1&PID_2D01&MI_00"});
  device.compatible_ids = multi({u"USB\\Class_FF&SubClass_FF&Prot_00", u"USB\\Class_FF"});
  device.service = std::move(service);
  device.class_guid = std::u16string(kOtherClass);
  device.drivers = kInboxDrivers;
  device.service_after_install = u"WinUSB";
  return device;
}

ScriptedTreeDevice ready_interface() {
  auto device = interface_on(u"WinUSB");
  device.interface_guids = guid_list({kAccessoryInterfaceGuid});
  device.active_interfaces = {std::u16string(kAccessoryInterfaceGuid)};
  return device;
}

struct PassCase {
  const char* what = "";
  std::vector<ScriptedTreeDevice> devices = {};
  bool install = true;
  std::uint32_t code = 0;
  AndroidUsbSetupResult result = {};
  bool changed = false;
  std::size_t settle_pauses = 0;  // of 500 ms
};

TEST(WinUsbPasses, CountEveryDeviceByItsRule) {
  auto stuck_composite = composite(u"dg_ssudbus");
  stuck_composite.service_after_install = u"dg_ssudbus";
  auto refusing_composite = composite(u"dg_ssudbus");
  refusing_composite.install_error = 5;
  auto composite_without_inbox = composite(u"dg_ssudbus");
  composite_without_inbox.drivers = {{u"Composite.Dev", u"Samsung"}};
  auto foreign_interface = interface_on(u"maker_usb");
  auto interface_without_class = interface_on(u"");
  interface_without_class.compatible_ids = multi({u"USB\\Class_FF"});
  auto unreadable_interface = interface_on(u"");
  unreadable_interface.compatible_ids.reset();
  auto statusless_interface = interface_on(u"WUDFWpdMtp");
  statusless_interface.status.reset();
  auto troubled_interface = interface_on(u"WUDFWpdMtp");
  troubled_interface.status_after_install = platform::TreeNodeStatus{.problem = 28};
  auto inactive_winusb = ready_interface();
  inactive_winusb.active_interfaces.clear();
  auto other_device = interface_on(u"usbstor");
  other_device.hardware_ids = multi({u"USB\\VID_0781&PID_5581"});
  auto no_identifiers = interface_on(u"");
  no_identifiers.hardware_ids = multi({});

  const std::vector<PassCase> cases = {
      {.what = "no Android device", .devices = {other_device, no_identifiers}},
      {.what = "a composite on the Windows driver is pass 2's",
       .devices = {composite(u"usbccgp"), ready_interface()},
       .install = false,
       .result = {.found = 1, .ready = 1}},
      {.what = "a composite under a third driver stops the run",
       .devices = {composite(u"other_composite"), ready_interface()},
       .result = {.found = 1, .unsupported = 1}},
      {.what = "a maker's composite, only inspected",
       .devices = {composite(u"dg_ssudbus")},
       .install = false,
       .result = {.found = 1, .failed = 1}},
      {.what = "a maker's composite given the Windows driver, then its interface bound",
       .devices = {composite(u"DG_SSUDBUS"), interface_on(u"")},
       .result = {.found = 1, .ready = 1},
       .changed = true,
       .settle_pauses = 1},
      {.what = "a composite whose service stays",
       .devices = {stuck_composite},
       .code = 21,
       .result = {.found = 1, .failed = 1, .last_error = 21},
       .changed = true},
      {.what = "a composite whose installation fails",
       .devices = {refusing_composite},
       .code = 5,
       .result = {.found = 1, .failed = 1, .last_error = 5}},
      {.what = "a composite without Microsoft's composite driver",
       .devices = {composite_without_inbox},
       .code = 1168,
       .result = {.found = 1, .failed = 1, .last_error = 1168}},
      {.what = "an interface already bound",
       .devices = {ready_interface()},
       .result = {.found = 1, .ready = 1}},
      {.what = "an interface on WinUSB without an active interface, inspected",
       .devices = {inactive_winusb},
       .install = false,
       .result = {.found = 1, .failed = 1}},
      {.what = "an interface of another driver",
       .devices = {foreign_interface},
       .result = {.found = 1, .unsupported = 1}},
      {.what = "an interface without the accessory class",
       .devices = {interface_without_class},
       .result = {.found = 1, .unsupported = 1}},
      {.what = "an interface whose compatible identifiers cannot be read",
       .devices = {unreadable_interface},
       .result = {.found = 1, .unsupported = 1}},
      {.what = "an interface whose node status cannot be read",
       .devices = {statusless_interface},
       .code = 1167,
       .result = {.found = 1, .last_error = 1167}},
      {.what = "an MTP interface, only inspected",
       .devices = {interface_on(u"WUDFWpdMtp")},
       .install = false,
       .result = {.found = 1, .failed = 1}},
      {.what = "an MTP interface rebound",
       .devices = {interface_on(u"WUDFWpdMtp")},
       .result = {.found = 1, .ready = 1}},
      {.what = "an interface with a problem after its installation",
       .devices = {troubled_interface},
       .code = 21,
       .result = {.found = 1, .failed = 1, .last_error = 21}},
  };
  for (const auto& one : cases) {
    ScriptedWindowsDeviceTree tree;
    for (const auto& device : one.devices) tree.add_device(device);
    std::vector<std::chrono::milliseconds> pauses;
    const AndroidUsbPass pass = install_winusb_for_accessory(
        tree, one.install, [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    EXPECT_EQ(pass.code, one.code) << one.what;
    EXPECT_EQ(pass.result, one.result) << one.what;
    EXPECT_EQ(pass.composite_changed, one.changed) << one.what;
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(one.settle_pauses, 500ms)) << one.what;
    if (!one.install) {
      for (const auto& call : tree.take_calls()) ADD_FAILURE() << one.what << ": " << call;
    }
  }
}

TEST(WinUsbPasses, RebindingKeepsTheListAndAddsOurGuidOnce) {
  auto mtp = interface_on(u"WUDFWpdMtp");
  mtp.interface_guids = guid_list({kOtherGuid});
  ScriptedWindowsDeviceTree tree;
  tree.add_device(mtp);
  EXPECT_EQ(install_winusb_for_accessory(tree, true, {}).code, 0u);
  const auto after = tree.device(0);
  EXPECT_EQ(after.interface_guids, guid_list({kOtherGuid, kAccessoryInterfaceGuid}));
  EXPECT_EQ(after.class_guid, std::u16string(kUsbDeviceClass));
  EXPECT_EQ(after.service, u"WinUSB");
  EXPECT_EQ(tree.take_calls(),
            (std::vector<std::string>{"class 0 {88BAE032-5A81-49F0-BC3D-A4FF138216D6}",
                                      "drivers 0 C:\\Windows\\INF\\winusb.inf", "select 0 1",
                                      "value 0 written", "install 0", "release 0"}));

  // A list that has our GUID already is not written again.
  auto listed = interface_on(u"WUDFWpdMtp");
  listed.interface_guids = guid_list({kAccessoryInterfaceGuid});
  ScriptedWindowsDeviceTree again;
  again.add_device(listed);
  EXPECT_EQ(install_winusb_for_accessory(again, true, {}).code, 0u);
  for (const auto& call : again.take_calls()) EXPECT_NE(call, "value 0 written");
}

// Every failure before the installation leaves the device's class and list as they were.
TEST(WinUsbPasses, AFailedBindingRestoresClassAndList) {
  struct RestoreCase {
    const char* what;
    ScriptedTreeDevice device;
    std::uint32_t code;
  };
  auto install_fails = interface_on(u"");
  install_fails.install_error = 0xE000022B;
  auto class_refused = interface_on(u"");
  class_refused.set_class_error = 87;
  auto odd_list = interface_on(u"");
  odd_list.interface_guids = RegistryValue{.bytes = {1, 2, 3}, .is_multi_string = true};
  auto string_value = interface_on(u"");
  string_value.interface_guids = guid_list({kOtherGuid});
  string_value.interface_guids->is_multi_string = false;
  auto key_refused = interface_on(u"");
  key_refused.key_error = 5;
  auto write_refused = interface_on(u"");
  write_refused.write_value_error = 1021;
  auto no_inbox = interface_on(u"");
  no_inbox.drivers = {{u"WINUSB", u"Contoso"}};
  auto listed_then_failing = interface_on(u"WUDFWpdMtp");
  listed_then_failing.interface_guids = guid_list({kOtherGuid});
  listed_then_failing.install_error = 0xE0000219;
  for (const auto& one : {
           RestoreCase{"the installation failing", install_fails, 0xE000022B},
           RestoreCase{"the class refused", class_refused, 87},
           RestoreCase{"a list of odd size", odd_list, 13},
           RestoreCase{"a value of another type", string_value, 13},
           RestoreCase{"the hardware key refused", key_refused, 5},
           RestoreCase{"the list's write refused", write_refused, 1021},
           RestoreCase{"no inbox WinUSB driver", no_inbox, 1168},
           RestoreCase{"an existing list, the installation failing", listed_then_failing,
                       0xE0000219},
       }) {
    ScriptedWindowsDeviceTree tree;
    tree.add_device(one.device);
    const AndroidUsbPass pass = install_winusb_for_accessory(tree, true, {});
    EXPECT_EQ(pass.code, one.code) << one.what;
    EXPECT_EQ(pass.result, (AndroidUsbSetupResult{.found = 1, .failed = 1, .last_error = one.code}))
        << one.what;
    const auto after = tree.device(0);
    EXPECT_EQ(after.interface_guids, one.device.interface_guids) << one.what;
    if (one.device.set_class_error == 0) {
      EXPECT_EQ(after.class_guid, one.device.class_guid) << one.what;
    }
    const auto calls = tree.take_calls();
    EXPECT_EQ(calls.back(), "release 0") << one.what << ": the driver list is freed";
  }
}

TEST(WinUsbPasses, ListingFailuresAreTheRunsCode) {
  ScriptedWindowsDeviceTree unlisted;
  unlisted.set_listing_error(8);
  EXPECT_EQ(install_winusb_for_accessory(unlisted, true, {}).result,
            AndroidUsbSetupResult{.last_error = 8});

  ScriptedWindowsDeviceTree cut_short;
  cut_short.add_device(ready_interface());
  cut_short.set_end_code(13);
  const AndroidUsbPass pass = install_winusb_for_accessory(cut_short, true, {});
  EXPECT_EQ(pass.code, 13u);
  EXPECT_EQ(pass.result, (AndroidUsbSetupResult{.found = 0, .last_error = 13}))
      << "pass 1 stops the run";
}

TEST(InboxDriverChoice, PicksMicrosoftsDriverOfTheSection) {
  struct ChoiceCase {
    const char* what;
    std::optional<std::u16string> folder;
    std::vector<InboxDriver> drivers;
    std::uint32_t code;
    std::vector<std::string> calls;
  };
  const std::u16string longest(253 - 10, u'W');  // with "winusb.inf", exactly the limit
  const std::vector<ChoiceCase> cases = {
      {"no Windows folder", std::nullopt, kInboxDrivers, 161, {}},
      {"a folder one character too long", longest + u"W", kInboxDrivers, 161, {}},
      {"a folder at the limit",
       longest,
       kInboxDrivers,
       0,
       {"drivers 0 " + std::string(longest.begin(), longest.end()) + "\\INF\\winusb.inf",
        "select 0 1"}},
      {"another maker's driver of that section",
       u"C:\\Windows",
       {{u"WINUSB", u"Contoso"}},
       1168,
       {"drivers 0 C:\\Windows\\INF\\winusb.inf"}},
      {"Microsoft's driver of another section",
       u"C:\\Windows",
       {{u"Composite.Dev", u"Microsoft"}},
       1168,
       {"drivers 0 C:\\Windows\\INF\\winusb.inf"}},
  };
  for (const auto& one : cases) {
    ScriptedWindowsDeviceTree tree;
    auto device = interface_on(u"");
    device.drivers = one.drivers;
    tree.add_device(device);
    tree.set_windows_folder(one.folder);
    EXPECT_EQ(select_inbox_driver(tree, 0, u"winusb.inf", u"WINUSB"), one.code) << one.what;
    EXPECT_EQ(tree.take_calls(), one.calls) << one.what;
  }
  ScriptedWindowsDeviceTree broken;
  auto device = interface_on(u"");
  device.drivers_error = 0xE0000209;
  broken.add_device(device);
  EXPECT_EQ(select_inbox_driver(broken, 0, u"winusb.inf", u"WINUSB"), 0xE0000209u);
}

TEST(ElevatedCopy, AnswersItsExitCodeOrWhatFailed) {
  struct CopyCase {
    const char* what;
    platform::ScriptedElevatedRun run;
    std::uint32_t code;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> waited = {"start --setup-android-usb", "wait 300000", "close"};
  const std::vector<CopyCase> cases = {
      {"finished", {.exit_code = 0}, 0, waited},
      {"finished with a restart pending", {.exit_code = 8}, 8, waited},
      {"an exit code that cannot be read", {.exit_code = std::nullopt}, 31, waited},
      {"declined by the user", {.start_error = 1223}, 1223, {"start --setup-android-usb"}},
      {"still running after five minutes", {.ends_in_time = false}, 1460, waited},
      {"a wait that fails", {.wait_error = 6}, 6, waited},
      {"no path of its own", {.own_path = u""}, 161, {}},
      {"a path past the limit", {.own_path = std::u16string(32768, u'p')}, 161, {}},
  };
  for (const auto& one : cases) {
    platform::ScriptedElevatedLauncher launcher;
    launcher.set_run(one.run);
    EXPECT_EQ(run_elevated_self(launcher, "--setup-android-usb"), one.code) << one.what;
    EXPECT_EQ(launcher.take_calls(), one.calls) << one.what;
  }
}

}  // namespace
}  // namespace tessarix::cable::driver_passes_test
