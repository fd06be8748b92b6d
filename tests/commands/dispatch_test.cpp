// The dispatcher's handling of bad calls (unknown names, wrong, missing and extra keys, argument
// texts past their bounds) and of the three kinds: a slow blocking body never holds the thread
// that delivers calls nor the asynchronous runtime, and a job that fails answers its error text.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cable/cable_status.h"
#include "commands/command_arguments.h"
#include "commands_fixture.h"

namespace tessarix::commands {
namespace {

using namespace std::chrono_literals;

class DispatchTest : public testing::CommandsTest {};

TEST_F(DispatchTest, NamesAreMatchedWholeAndCaseSensitively) {
  for (const char* name : {"Server_endpoint", "server_endpoint ", " server_endpoint",
                           "server_endpoin", "server_endpoints", "", "restart_ap",
                           "open_windows_second_screen_guide_", "SERVER_ENDPOINT"}) {
    auto dispatched = dispatch(name, "{}");
    EXPECT_FALSE(dispatched.handled) << '"' << name << '"';
    EXPECT_EQ(dispatched.answer.wait_for(0ms), std::future_status::timeout)
        << "an unknown call is left to the shell";
  }
  EXPECT_EQ(command_not_found("Server_endpoint"), "Command Server_endpoint not found");
}

struct BadArguments {
  const char* command;
  const char* arguments;
  const char* error;
};

TEST_F(DispatchTest, ArgumentErrorsAreTheShellsExactTexts) {
  const BadArguments cases[] = {
      {"set_autostart_enabled", R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_autostart_enabled`: invalid type: string "
       "\"true\", expected a boolean"},
      {"revoke_device", "{}",
       "invalid args `deviceId` for command `revoke_device`: command revoke_device missing "
       "required key deviceId"},
      {"revoke_device", R"({"deviceid":"a"})",
       "invalid args `deviceId` for command `revoke_device`: command revoke_device missing "
       "required key deviceId"},
      {"revoke_device", R"({"deviceId":null})",
       "invalid args `deviceId` for command `revoke_device`: invalid type: null, expected a "
       "string"},
      {"revoke_device", R"("deviceId")",
       "invalid args `deviceId` for command `revoke_device`: command revoke_device missing "
       "required key deviceId"},
      {"save_obs_config", R"({"host":"h","port":65536})",
       "invalid args `port` for command `save_obs_config`: invalid value: integer `65536`, "
       "expected u16"},
      {"save_obs_config", R"({"host":"h","port":-1})",
       "invalid args `port` for command `save_obs_config`: invalid value: integer `-1`, expected "
       "u16"},
      {"save_obs_config", R"({"host":"h","port":4455,"password":7})",
       "invalid args `password` for command `save_obs_config`: invalid type: integer `7`, "
       "expected a string"},
      {"save_obs_config", R"({"host":"h","port":4455,"keepPassword":"yes"})",
       "invalid args `keepPassword` for command `save_obs_config`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"save_obs_config", R"({"port":4455})",
       "invalid args `host` for command `save_obs_config`: command save_obs_config missing "
       "required key host"},
      {"configure_camera",
       R"({"deviceId":"d","active":true,"position":"back","resolution":"4k","torch":false,"zoom":"2"})",
       "invalid args `zoom` for command `configure_camera`: invalid type: string \"2\", expected "
       "f64"},
      {"configure_camera",
       R"({"deviceId":"d","active":true,"position":"back","resolution":"4k","torch":false,"zoom":2,"fps":29.97})",
       "invalid args `fps` for command `configure_camera`: invalid type: floating point "
       "`29.97`, expected u32"},
      {"save_deck_config", R"({"profiles":[]})",
       "invalid args `activeProfileId` for command `save_deck_config`: command save_deck_config "
       "missing required key activeProfileId"},
      {"server_endpoint", "{\"a\":",
       "invalid args for command `server_endpoint`: EOF while "
       "parsing a value at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.arguments);
    ASSERT_TRUE(answer) << c.command << " " << c.arguments;
    ASSERT_FALSE(*answer) << c.command << " " << c.arguments << ": " << **answer;
    EXPECT_EQ(answer->error(), c.error);
  }
}

TEST_F(DispatchTest, ExtraKeysAndNullOptionalsAreIgnored) {
  auto saved =
      call("save_obs_config", R"({"host":"obs.local","port":4456,"password":null,"colour":"red"})");
  ASSERT_TRUE(saved && *saved) << (saved ? saved->error() : "no answer");
  EXPECT_EQ(**saved, "null");
  EXPECT_EQ(call("get_obs_config")->value(),
            R"({"host":"obs.local","port":4456,"hasPassword":false})");
  EXPECT_EQ(call("set_autostart_enabled", R"({"enabled":false,"more":[1,2,3]})")->value(),
            R"({"supported":true,"enabled":false,"requiresInstallation":false})");
}

TEST_F(DispatchTest, ABlankObsPasswordIsNoneAndOtherPasswordsKeepTheirSpaces) {
  for (const auto& [password, stored] :
       {std::pair{R"("   ")", false}, {R"("")", false}, {R"(" pass word ")", true}}) {
    const std::string arguments =
        std::string(R"({"host":"127.0.0.1","port":4455,"password":)") + password + "}";
    ASSERT_EQ(call("save_obs_config", arguments)->value(), "null");
    EXPECT_EQ(call("get_obs_config")->value(),
              std::string(R"({"host":"127.0.0.1","port":4455,"hasPassword":)") +
                  (stored ? "true" : "false") + "}")
        << password;
  }
}

// The page never sees the stored password, so re-saving host and port must not erase it unless
// the page says so; the password itself never appears in an answer.
TEST_F(DispatchTest, KeepPasswordLeavesTheStoredOneAndOnlyNullWithoutItRemovesIt) {
  const auto save = [this](std::string_view rest) {
    const std::string arguments =
        std::string(R"({"host":"obs.local","port":4456)") + std::string(rest) + "}";
    auto answer = call("save_obs_config", arguments);
    EXPECT_EQ(answer->value_or("error " + answer->error()), "null") << arguments;
    return call("get_obs_config")->value();
  };
  const std::string_view stored = R"({"host":"obs.local","port":4456,"hasPassword":true})";
  const std::string_view none = R"({"host":"obs.local","port":4456,"hasPassword":false})";
  const struct {
    std::string_view rest;
    std::string_view view;
  } steps[] = {
      {R"(,"password":"first secret")", stored},
      {R"(,"password":null,"keepPassword":true)", stored},
      {R"(,"keepPassword":true)", stored},
      {R"(,"password":"   ","keepPassword":true)", stored},
      {R"(,"password":null,"keepPassword":false)", none},
      {R"(,"keepPassword":true)", none},
      {R"(,"password":"second secret")", stored},
      {R"(,"password":null)", none},
  };
  for (const auto& step : steps) EXPECT_EQ(save(step.rest), step.view) << step.rest;
}

// One megabyte of arguments in each shape that costs the parser most, refused before parsing.
TEST_F(DispatchTest, DeepWideAndHugeArgumentsAreRefusedBeforeTheyAreParsed) {
  constexpr std::size_t kMiB = 1024 * 1024;
  std::string wide_list = "{\"profiles\":[";
  while (wide_list.size() < kMiB) wide_list += "0,";
  wide_list += "0]}";
  std::string wide_object = "{";
  for (std::size_t k = 0; wide_object.size() < kMiB; ++k) {
    wide_object += "\"k" + std::to_string(k) + "\":0,";
  }
  wide_object += "\"end\":0}";
  const struct {
    const char* shape;
    std::string text;
    const char* reason;
  } cases[] = {
      {"deep", std::string(kMiB, '['), "the arguments are nested deeper than 32 levels"},
      {"deep objects",
       [] {
         std::string text;
         for (int k = 0; k < 40000; ++k) text += "{\"a\":";
         return text;
       }(),
       "the arguments are nested deeper than 32 levels"},
      {"wide list", wide_list, "a list or object of the arguments holds more than 4096 entries"},
      {"wide object", wide_object,
       "a list or object of the arguments holds more than 4096 entries"},
      {"huge", "{\"base64Png\":\"" + std::string(kMaxArgumentBytes, 'A') + "\"}",
       "the arguments are longer than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    auto answer = call("save_deck_config", c.text);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(answer && !*answer) << c.shape;
    EXPECT_EQ(answer->error(),
              std::string("invalid args for command `save_deck_config`: ") + c.reason)
        << c.shape;
    EXPECT_LT(took, 2s) << c.shape;
  }
}

TEST(ArgumentBounds, CountStructureOutsideStringsOnly) {
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {"{\"a\":\"" + std::string(100000, '[') + "\"}", false},   // brackets inside a string
      {"{\"a\":\"\\\"" + std::string(100, '[') + "\"}", false},  // after an escaped quote
      {"{\"a\":\"" + std::string(5000, ',') + "\"}", false},     // commas inside a string
      {std::string(32, '[') + std::string(32, ']'), false},      // the deepest allowed
      {std::string(33, '['), true},
      {"[" + std::string(4095, ',') + "]", false},  // 4096 entries
      {"[" + std::string(4096, ',') + "]", true},
      {[] {  // many lists, each within its width, past the values in all
         std::string text = "[";
         for (int k = 0; k < 80; ++k) text += "[" + std::string(4000, ',') + "],";
         return text + "0]";
       }(),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argument_bound_breach(c.text).has_value(), c.refused) << c.text.substr(0, 60);
  }
}

TEST_F(DispatchTest, ASlowBlockingCommandHoldsNeitherTheCallerNorTheRuntime) {
  std::latch release(1);
  std::atomic<int> entered{0};
  media_command = [&](std::string_view) {
    ++entered;
    release.wait();
    return true;
  };
  // Both pool threads end up inside the slow body.
  auto first = dispatch("test_deck_action", R"({"action":{"type":"media_next"}})");
  auto second = dispatch("test_deck_action", R"({"action":{"type":"media_previous"}})");
  ASSERT_TRUE(first.handled && second.handled);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (entered.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(entered.load(), 2);

  // A sync command answers before its dispatch returns; an async one runs on the runtime.
  auto sync = dispatch("pairing_security_code", "{}");
  EXPECT_EQ(sync.answer.wait_for(0ms), std::future_status::ready);
  auto async =
      call("configure_camera_audio", R"({"deviceId":"d","microphone":true,"speaker":true})");
  ASSERT_TRUE(async);
  EXPECT_EQ(async->error(), "The phone camera is not part of this build");
  EXPECT_EQ(first.answer.wait_for(0ms), std::future_status::timeout);

  release.count_down();
  ASSERT_EQ(first.answer.wait_for(testing::kAnswerWait), std::future_status::ready);
  ASSERT_EQ(second.answer.wait_for(testing::kAnswerWait), std::future_status::ready);
  EXPECT_EQ(first.answer.get().value(), "null");
  EXPECT_EQ(second.answer.get().value(), "null");
}

// Calls of every kind from four threads at once: each is answered exactly once.
TEST_F(DispatchTest, ConcurrentCallsOfEveryKindAreEachAnsweredOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  const std::pair<const char*, const char*> calls[] = {
      {"server_endpoint", "{}"},
      {"startup_preflight_status", "{}"},
      {"test_deck_action", R"({"action":{"type":"media_next"}})"},
      {"revoke_device", "{}"},
  };
  std::atomic<int> answers{0};
  std::atomic<int> repeated{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          for (const auto& [name, arguments] : calls) {
            auto once = std::make_shared<std::atomic<bool>>(false);
            ShellCall call{name, arguments, CommandReply([&, once](CommandAnswer) {
                             if (once->exchange(true)) ++repeated;
                             ++answers;
                           })};
            EXPECT_TRUE(dispatch_shell_command(commands_, std::move(call)));
          }
        }
      });
    }
  }
  const int expected = kThreads * kRounds * static_cast<int>(std::size(calls));
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (answers.load() < expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(answers.load(), expected);
  EXPECT_EQ(repeated.load(), 0);
}

TEST_F(DispatchTest, AFailedJobAnswersItsErrorText) {
  media_command = [](std::string_view) -> bool { throw std::runtime_error("the bus went away"); };
  auto answer = call("test_deck_action", R"({"action":{"type":"volume_up"}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "deck action worker failed: the bus went away");

  media_command = [](std::string_view) { return false; };
  answer = call("test_deck_action", R"({"action":{"type":"volume_up"}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "media command was not handled: volume_up");
}

TEST_F(DispatchTest, AReplyDroppedWithoutAnAnswerStillAnswersOnce) {
  int answers = 0;
  std::string text;
  {
    CommandReply reply([&](CommandAnswer answer) {
      ++answers;
      text = answer.error();
    });
    CommandReply moved(std::move(reply));
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(text, kCommandCancelled);

  CommandReply reply([&](CommandAnswer) { ++answers; });
  reply.answer(std::string("null"));
  reply.answer(std::string("true"));
  EXPECT_EQ(answers, 2) << "the second answer is dropped";
}

TEST_F(DispatchTest, TheRestartIsNeverAnswered) {
  auto dispatched = dispatch("restart_app", "{}");
  EXPECT_TRUE(dispatched.handled);
  EXPECT_EQ(app_->restarts.load(), 1);
  EXPECT_EQ(dispatched.answer.wait_for(50ms), std::future_status::timeout);
}

TEST_F(DispatchTest, TheServerEndpointListsTheAddressesOfTheMoment) {
  interfaces_->set_addresses({{"eth0", platform::Ipv4Address::of(192, 168, 1, 20)},
                              {"wlan0", platform::Ipv4Address::of(10, 1, 2, 3)}});
  const auto answer = call("server_endpoint")->value();
  EXPECT_NE(answer.find(R"("baseUrl":"http://127.0.0.1:4177","wsUrl":"ws://127.0.0.1:4177/ws")"),
            std::string::npos);
  EXPECT_NE(answer.find(R"("authToken":")" + desktop_token_ + "\""), std::string::npos);
  EXPECT_NE(answer.find(R"("lanAddresses":["192.168.1.20","10.1.2.3"])"), std::string::npos)
      << answer;
}

TEST_F(DispatchTest, GuideLinksGoToTheDesktopOpenerAndNameTheirTargetWhenRefused) {
  ASSERT_TRUE(call("open_usb_setup_guide")->has_value());
  const auto opened = opener_->take();
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_TRUE(opened[0].target.starts_with("https://maker.test/guides.html?")) << opened[0].target;

  opener_->fail_next("no browser");
  const auto refused = call("open_vigembus_download");
  ASSERT_FALSE(refused->has_value());
  EXPECT_TRUE(refused->error().ends_with(": no browser")) << refused->error();
}

TEST_F(DispatchTest, AutostartFailuresNameWhatFailed) {
  app_->fail_with("read-only folder");
  EXPECT_EQ(call("autostart_status")->error(), "could not read startup setting: read-only folder");
  EXPECT_EQ(call("set_autostart_enabled", R"({"enabled":true})")->error(),
            "could not update startup setting: read-only folder");
}

TEST_F(DispatchTest, TheIconUploadDecodesItsBase64OrSaysWhyNot) {
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  auto stored = call("store_custom_deck_icon",
                     R"({"base64Png":"  data:image/png;base64,)" + png +
                         R"(\n","preferredId":"app-icon-000000000000000000000001.png"})");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value(), R"("app-icon-000000000000000000000001.png")");
  auto unpadded =
      call("store_custom_deck_icon", R"({"base64Png":")" + png.substr(0, png.size() - 2) + R"("})");
  ASSERT_TRUE(unpadded);
  EXPECT_TRUE(unpadded->error().starts_with("failed to decode icon base64: ")) << unpadded->error();
}

TEST_F(DispatchTest, UsbConnectionStatusAnswersTheWiringsCableStatusInItsKeyOrder) {
  auto status = std::make_shared<cable::CableStatus>();
  wiring_->cable_status = status;
  status->note_ios_devices_listed(2);
  status->note_android_cable_error("reading Android USB input endpoint 0x81 failed: no device");
  const auto session = status->note_cable_session_opened("ios");
  auto answer = call("usb_connection_status", "{}");
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ(**answer,
            R"({"iosBackendAvailable":true,"iosDevices":2,"iosActiveConnections":1,)"
            R"("iosLastError":null,"androidActiveConnections":0,)"
            R"("androidLastError":"reading Android USB input endpoint 0x81 failed: no device"})");
}

}  // namespace
}  // namespace tessarix::commands
