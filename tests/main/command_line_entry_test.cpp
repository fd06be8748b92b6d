// The Android USB set-up through the program's own command-line entry (run_application), over a
// scripted USB bus and device access: the switches of the command line decide whether connected
// phones are first asked to switch to accessory mode.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/setup_runs.h"
#include "main/process_modes.h"
#include "platform/standin/scripted_device_access.h"
#include "platform/standin/scripted_usb_bus.h"
#include "scripted_phones.h"

namespace tessarix::main {
namespace {

using platform::AccessRuleKind;

constexpr int kNoPhoneInAccessoryMode = commands::kDeviceNotConnected;

struct EntryCase {
  const char* what;
  std::vector<std::string> arguments;
  bool phone;
  int exit_code;
  bool asked;  // whether the phone was sent the accessory protocol's requests
};

TEST(CommandLineEntry, PrepareConnectedAsksThePhonesFirstOnlyWhenGiven) {
  const std::vector<EntryCase> cases = {
      {"a phone not asked",
       {"tessarix", "--setup-android-usb"},
       true,
       kNoPhoneInAccessoryMode,
       false},
      {"the phone asked first",
       {"tessarix", "--setup-android-usb", "--prepare-connected"},
       true,
       0,
       true},
      {"in any order", {"tessarix", "--prepare-connected", "--setup-android-usb"}, true, 0, true},
      {"no phone to ask",
       {"tessarix", "--setup-android-usb", "--prepare-connected"},
       false,
       kNoPhoneInAccessoryMode,
       false},
      {"no phone, if present",
       {"tessarix", "--setup-android-usb", "--prepare-connected", "--if-present"},
       false,
       0,
       false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    auto bus = std::make_shared<platform::ScriptedUsbBus>();
    auto access = std::make_shared<platform::ScriptedDeviceAccess>();
    // A phone in picture-transfer mode at 1:3 that comes back at 1:9 as an accessory once asked.
    if (one.phone) bus->plug_in(testing_support::switching_phone(3, 9));
    access->set_administrator(true);
    access->set_installation(
        AccessRuleKind::android_accessory, platform::AccessRuleInstalled{},
        platform::ScriptedAccessGrant{
            {{.kind = AccessRuleKind::android_accessory, .bus_number = 1, .address = 9}}, 0});
    int made = 0;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> lines;
    const auto facilities = [&] {
      ++made;
      return commands::SetupRunFacilities{
          .usb_bus = bus,
          .device_access = access,
          .register_camera = [] { return std::expected<void, std::string>{}; },
          .sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); },
          .error_line = [&](std::string_view line) { lines.emplace_back(line); },
      };
    };

    EXPECT_EQ(run_application(one.arguments, facilities), one.exit_code);
    EXPECT_EQ(made, 1) << "one set of facilities for the whole run";
    EXPECT_EQ(!bus->take_control_requests().empty(), one.asked);
    EXPECT_TRUE(lines.empty());
  }
}

}  // namespace
}  // namespace tessarix::main
