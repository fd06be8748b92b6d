// Every one of the 62 commands through dispatch_shell_command, each called three ways: without
// arguments, with its first argument of the wrong type, and with arguments it accepts. The
// answers are matched whole: the value's JSON text, or the exact error text.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands_fixture.h"
#include "deck_actions/deck_icons.h"
#include "platform/standin/scripted_application_chooser.h"
#include "records/deck_records.h"
#include "state/deck.h"
#include "test_files.h"

namespace tessarix::commands {
namespace {

// A 1 x 1 PNG.
constexpr std::string_view kTinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

struct CommandCase {
  std::string_view name;
  // The arguments the command accepts; "$DECK" stands for the built-in deck's arguments and
  // "$PNG" for a small picture.
  std::string_view right;
  // "ok <json>" or "error <text>", compared whole; a leading "~" makes the rest a regular
  // expression; "none" means the call is never answered.
  std::string_view answer;
  // For commands with arguments: the first one, and a value of the wrong type for it.
  std::string_view first_key = {};
  std::string_view wrong_type = {};
  std::string_view wrong_type_reason = {};
};

void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr std::string_view kAccessibility =
    R"(ok {"supported":false,"granted":true,"requiresInstallation":false,"inputBackend":"native"})";
// A wiring without a cable transport answers the record of a computer that has seen no cable.
constexpr std::string_view kNoCableSeen =
    R"(ok {"iosBackendAvailable":false,"iosDevices":0,"iosActiveConnections":0,)"
    R"("iosLastError":null,"androidActiveConnections":0,"androidLastError":null})";
constexpr std::string_view kSecondScreen = "error The second screen is not part of this build";
constexpr std::string_view kCamera = "error The phone camera is not part of this build";
constexpr std::string_view kLink = "error The computer link is not part of this build";
// The fixture's update service is plain http, which the check refuses before sending anything.
constexpr std::string_view kUpdateRefused =
    "error could not retrieve update information: Protocol \"http\" not supported or disabled in "
    "libcurl";
// A computer without the Windows components: the set-up runs say what is missing, and the
// Windows-only pages are refused.
constexpr std::string_view kSetupMissing =
    "error Setup results: webcam not ready; controller not ready; Android USB waiting for a "
    "connected phone. Controller setup needs an internet connection to download its verified "
    "driver. Keep the phone connected and unlocked, then retry setup. Extended Second Screen "
    "requires the separate experimental display driver.";
constexpr std::string_view kAndroidMissing =
    "error Connect and unlock your Android device, open Tessarix on it, then try Set up Android "
    "USB again.";
constexpr std::string_view kNull = "ok null";

const CommandCase kCases[] = {
    {"start_pairing", "{}",
     R"(~ok \{"id":"[0-9a-f-]{36}","pin":"[0-9]{6}","desktopId":"[0-9a-f]{32}","desktopName":".+","pairUrl":"http://[0-9.]+:4177/pair","expiresAt":"2024-01-01T00:05:00\.000Z"\})"},
    {"pairing_status", "{}", kNull},
    {"cancel_pairing", "{}", kNull},
    {"pairing_security_code", "{}", R"(~ok "[0-9A-F]{12}")"},
    {"revoke_device", R"({"deviceId":"no-such-device"})", "ok false", "deviceId", "5",
     "invalid type: integer `5`, expected a string"},
    {"server_endpoint", "{}",
     R"(~ok \{"baseUrl":"http://127\.0\.0\.1:4177","wsUrl":"ws://127\.0\.0\.1:4177/ws","desktopName":".+","authToken":"[0-9a-f]{64}","lanAddresses":\["192\.168\.1\.20"\]\})"},
    {"clipboard_sharing_enabled", "{}", "ok false"},
    {"set_clipboard_sharing_enabled", R"({"enabled":true})", "ok true", "enabled", R"("true")",
     R"(invalid type: string "true", expected a boolean)"},
    {"start_companion_services", "{}",
     R"(ok {"developmentMode":false,"platform":"linux","servicesStarted":true,"canStart":true,"checks":[]})"},
    {"startup_preflight_status", "{}",
     R"(ok {"developmentMode":false,"platform":"linux","servicesStarted":false,"canStart":false,"checks":[]})"},
    {"restart_app", "{}", "none"},
    {"autostart_status", "{}",
     R"(ok {"supported":true,"enabled":false,"requiresInstallation":false})"},
    {"set_autostart_enabled", R"({"enabled":true})",
     R"(ok {"supported":true,"enabled":true,"requiresInstallation":false})", "enabled", "1",
     "invalid type: integer `1`, expected a boolean"},
    {"check_for_update", "{}", kUpdateRefused},
    {"open_update_destination", "{}", kNull},
    {"setup_windows_components", "{}", kSetupMissing},
    {"setup_android_usb", "{}", kAndroidMissing},
    {"open_windows_setup_guide", "{}", kNull},
    {"open_windows_second_screen_guide", "{}", kNull},
    {"open_usb_setup_guide", "{}", kNull},
    {"open_apple_devices_store", "{}",
     "error could not open Apple Devices in Microsoft Store: Windows pages cannot be opened on "
     "this computer"},
    {"open_vigembus_download", "{}", kNull},
    {"open_windows_network_settings", "{}",
     "error could not open Windows Security: Windows pages cannot be opened on this computer"},
    {"usb_connection_status", "{}", kNoCableSeen},
    {"accessibility_status", "{}", kAccessibility},
    {"request_accessibility_access", "{}", kAccessibility},
    {"repair_accessibility_access", "{}", kAccessibility},
    {"open_accessibility_settings", "{}", kNull},
    {"start_shortcut_recording", "{}", kNull},
    {"stop_shortcut_recording", "{}", kNull},
    {"open_screen_capture_settings", "{}", kNull},
    {"request_screen_capture_access", "{}", "ok true"},
    {"start_computer_capture", "{}", kLink},
    {"stop_computer_capture", "{}", kLink},
    {"computer_capture_status", "{}", kLink},
    {"save_deck_config", "$DECK", kNull, "profiles", R"("x")",
     R"(invalid type: string "x", expected a sequence)"},
    {"store_custom_deck_icon", R"({"base64Png":"$PNG"})", R"(~ok "app-icon-[0-9a-f]{24}\.png")",
     "base64Png", "false", "invalid type: boolean `false`, expected a string"},
    {"choose_application", "{}",
     "error could not open the application chooser: no X display could be reached (DISPLAY unset "
     "or refused)"},
    {"test_deck_action", R"({"action":{"type":"media_play_pause"}})", kNull, "action", "[]",
     "invalid type: sequence, expected a map"},
    {"get_obs_config", "{}", R"(ok {"host":"127.0.0.1","port":4455,"hasPassword":false})"},
    {"save_obs_config", R"({"host":"127.0.0.1","port":4455,"password":"secret"})", kNull, "host",
     "null", "invalid type: null, expected a string"},
    {"second_screen_status", "{}", kSecondScreen},
    {"configure_second_screen_mode", R"({"sessionId":"s-1","mode":"mirror"})", kSecondScreen,
     "sessionId", "1", "invalid type: integer `1`, expected a string"},
    {"stop_second_screen", R"({"sessionId":"s-1"})", kSecondScreen, "sessionId", "{}",
     "invalid type: map, expected a string"},
    {"second_screen_start_mode", "{}", kSecondScreen},
    {"set_second_screen_start_mode", R"({"mode":"mirror"})", kSecondScreen, "mode", "true",
     "invalid type: boolean `true`, expected a string"},
    {"camera_status", "{}", kCamera},
    {"configure_camera",
     R"({"deviceId":"d-1","active":true,"position":"back","resolution":"720p","torch":false,"zoom":1})",
     kCamera, "deviceId", "2.5", "invalid type: floating point `2.5`, expected a string"},
    {"activate_camera_extension", "{}", kCamera},
    {"camera_audio_status", "{}", kCamera},
    {"configure_camera_audio", R"({"deviceId":"d-1","microphone":true,"speaker":false})", kCamera,
     "deviceId", "[]", "invalid type: sequence, expected a string"},
    {"install_camera_audio", "{}", kCamera},
    // The privacy page is Windows' own: the host has no program that opens it.
    {"open_camera_settings", "{}",
     "error could not open camera settings: Windows programs cannot be run on this computer"},
    {"computer_links", "{}", kLink},
    {"computer_layout", "{}", kLink},
    {"save_computer_layout", R"({"next":{"computers":[]}})", kLink, "next", R"("x")",
     R"(invalid type: string "x", expected struct ComputerLayout)"},
    {"pair_computer", R"({"address":"192.0.2.7","pin":"123456","securityCode":"ABCDEF012345"})",
     kLink, "address", "7", "invalid type: integer `7`, expected a string"},
    {"unlink_computer", R"({"id":"c-1","localOnly":false})", kLink, "id", "false",
     "invalid type: boolean `false`, expected a string"},
    {"reset_computer_pairings", "{}", kLink},
    {"discover_nearby_computers", "{}", kLink},
    {"computer_connection_status", "{}", kLink},
    {"computer_display_topologies", "{}", kLink},
};
static_assert(std::size(kCases) == 62);

std::string replaced(std::string text, std::string_view mark, std::string_view by) {
  if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), by);
  return text;
}

std::string deck_arguments() {
  const auto deck = state::default_deck_config();
  return R"({"profiles":)" + records::to_compact_json(deck.profiles) + R"(,"activeProfileId":")" +
         deck.active_profile_id + R"("})";
}

std::string shown(const CommandAnswer& answer) {
  return answer ? "ok " + *answer : "error " + answer.error();
}

class CommandTableTest : public testing::CommandsTest,
                         public ::testing::WithParamInterface<CommandCase> {
 protected:
  void expect_answer(std::string_view arguments, std::string_view expected, std::string_view form) {
    const std::string name(GetParam().name);
    auto dispatched = dispatch(name, std::string(arguments));
    ASSERT_TRUE(dispatched.handled) << form;
    if (expected == "none") {
      EXPECT_EQ(dispatched.answer.wait_for(std::chrono::milliseconds(100)),
                std::future_status::timeout)
          << form << ": answered";
      return;
    }
    ASSERT_EQ(dispatched.answer.wait_for(testing::kAnswerWait), std::future_status::ready)
        << form << ": no answer";
    const std::string answer = shown(dispatched.answer.get());
    if (expected.starts_with('~')) {
      EXPECT_TRUE(testing::matches_whole(answer, std::string(expected.substr(1))))
          << form << ": " << answer;
    } else {
      EXPECT_EQ(answer, expected) << form;
    }
  }
};

TEST_P(CommandTableTest, AnswersWithoutArgumentsWithAWrongTypeAndWithItsArguments) {
  const CommandCase& c = GetParam();
  const std::string prefix = "error invalid args `" + std::string(c.first_key) + "` for command `" +
                             std::string(c.name) + "`: ";
  if (c.first_key.empty()) {
    // Without arguments the command runs; keys it does not take and a value that is no object
    // are not read at all.
    expect_answer("", c.answer, "no arguments");
    expect_answer(R"([1,"two"])", c.answer, "no object");
  } else {
    expect_answer("{}",
                  prefix + "command " + std::string(c.name) + " missing required key " +
                      std::string(c.first_key),
                  "no arguments");
    const std::string wrong =
        "{\"" + std::string(c.first_key) + "\":" + std::string(c.wrong_type) + "}";
    expect_answer(wrong, prefix + std::string(c.wrong_type_reason), "wrong type");
  }
  std::string right = replaced(std::string(c.right), "$DECK", deck_arguments());
  right = replaced(std::move(right), "$PNG", kTinyPng);
  expect_answer(right, c.answer, "right arguments");
  if (c.name == "restart_app") {
    EXPECT_EQ(app_->restarts.load(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(AllCommands, CommandTableTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CommandNames, TheTableListsEachOfTheCasesOnceInOrder) {
  const auto names = desktop_command_names();
  ASSERT_EQ(names.size(), std::size(kCases));
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(names[k].name, kCases[k].name);
}

}  // namespace
}  // namespace tessarix::commands

namespace tessarix::commands {
namespace {

// The picker's answer as the page reads it: the entry's command and name, its icon stored as a
// custom icon; a cancel is null.
class ChooseApplication : public testing::CommandsTest {};

TEST_F(ChooseApplication, AnswersThePickedEntryWithItsStoredIconAndNullOnCancel) {
  const auto entry = folder_.path() / "editor.desktop";
  testing_support::put_file(entry,
                            "[Desktop Entry]\nName=Editor\nExec=editor %F\nIcon=text-editor\n");
  auto chooser = std::make_shared<platform::ScriptedApplicationChooser>();
  chooser->script_answer(entry);
  chooser->script_answer(std::nullopt);
  auto png = deck_actions::decode_standard_base64(kTinyPng);
  ASSERT_TRUE(png);
  chooser->script_icon("text-editor", *png);
  commands().application_chooser = chooser;

  const auto picked = call("choose_application");
  ASSERT_TRUE(picked && *picked);
  const std::regex reply(
      R"(\{"path":"editor","displayName":"Editor","iconAssetId":"app-icon-[0-9a-f]{24}\.png"\})");
  EXPECT_TRUE(std::regex_match(**picked, reply)) << **picked;
  const auto cancelled = call("choose_application");
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_EQ(**cancelled, "null");
}

// A chooser whose dialog breaks down instead of answering, the way a toolkit call can.
class BrokenChooser final : public platform::ApplicationChooser {
 public:
  std::expected<std::optional<std::filesystem::path>, std::string> choose_file(
      const platform::FileChoice&) override {
    throw std::runtime_error("the dialog went away");
  }
  std::optional<std::vector<std::uint8_t>> icon_png(std::string_view, int) override {
    return std::nullopt;
  }
};

TEST_F(ChooseApplication, APickerThatFailsIsNamedAsThePickersFailure) {
  commands().application_chooser = std::make_shared<BrokenChooser>();
  const auto answer = call("choose_application");
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "application chooser worker failed: the dialog went away");
}

}  // namespace
}  // namespace tessarix::commands
