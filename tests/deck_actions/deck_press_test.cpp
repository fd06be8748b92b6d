// A deck press end to end through its message handlers on a real companion state: the errors
// and texts clients receive, the switches applied and stored under the lock, the deferred actions
// run in order off it, and the one patch at the end. Input and launches go to the stand-ins.
#include "deck_actions/deck_press.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "deck_actions/deck_action_rules.h"
#include "deck_actions/deck_messages.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/recording_shell_opener.h"
#include "platform/standin/standin_data_protection.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/record.h"
#include "runtime/blocking_pool.h"
#include "runtime/clock.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/deck.h"
#include "state/wiring.h"
#include "test_files.h"

namespace tessarix::deck_actions {
namespace {

using platform::KeyStroke;
using records::JsonValue;

JsonValue json(std::string_view text) {
  auto parsed = records::parse_json_value_text(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : JsonValue();
}

class DeckPressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
    state::CompanionStateOptions options;
    options.wiring = wiring_;
    options.clock = clock_;
    options.data_protection = std::make_shared<platform::StandinDataProtection>();
    auto started = state::try_new_companion_state(std::move(options));
    ASSERT_TRUE(started) << started.error();
    state_ = std::make_unique<state::CompanionState>(std::move(started->state));
    events_ = std::make_unique<runtime::BroadcastReceiver<records::ClientEvent>>(
        state_->events.subscribe());
    set_deck(two_profile_deck());
  }

  // Profile "work" (active, pages "one" and "two") and profile "play" (page "main").
  static records::StoredDeckConfig two_profile_deck() {
    auto parsed = records::read_json_text<records::StoredDeckConfig>(R"({
      "activeProfileId": "work",
      "profiles": [
        {"id": "work", "name": "Work", "activePageId": "one", "pages": [
          {"id": "one", "name": "One", "columns": 4, "buttons": [
            {"id": "copy", "label": "Copy", "color": "#000000",
             "actions": [{"type": "hotkey", "keys": ["primary", "c"]}]},
            {"id": "mixed", "label": "Mixed", "color": "#000000", "actions": [
              {"type": "media_next"},
              {"type": "hotkey", "keys": ["alt", "tab"]},
              {"type": "page_switch", "pageId": "two"},
              {"type": "volume_mute"}]},
            {"id": "broken", "label": "Broken", "color": "#000000", "actions": [
              {"type": "page_switch", "pageId": "two"},
              {"type": "open_url", "url": "https://example.com/"}]},
            {"id": "hop", "label": "Hop", "color": "#000000", "actions": [
              {"type": "profile_switch", "profileId": "play"},
              {"type": "page_switch", "pageId": "main"}]},
            {"id": "stray", "label": "Stray", "color": "#000000", "actions": [
              {"type": "page_switch", "pageId": " two"}]}]},
          {"id": "two", "name": "Two", "columns": 4, "buttons": []}]},
        {"id": "play", "name": "Play", "activePageId": "main", "pages": [
          {"id": "main", "name": "Main", "columns": 4, "buttons": [
            {"id": "far", "label": "Far", "color": "#000000",
             "actions": [{"type": "hotkey", "keys": ["f5"]}]},
            {"id": "scene", "label": "Scene", "color": "#000000",
             "actions": [{"type": "obs_scene_switch", "sceneName": "Live"}]}]}]}]})");
    EXPECT_TRUE(parsed) << parsed.error().to_string();
    return parsed ? *parsed : records::StoredDeckConfig{};
  }

  void set_deck(const records::StoredDeckConfig& deck) {
    auto data = state_->state->lock();
    data->snapshot.profiles = deck.profiles;
    data->snapshot.active_profile_id = deck.active_profile_id;
  }

  // One message through its handler, to the end of its last action; what the handler said of it.
  server::HandlerVerdict send(std::string_view type, const std::string& body) {
    const JsonValue parsed = json(body);
    const std::string token(64, 'a');
    boost::asio::io_context io;
    server::HandlerVerdict verdict;
    const server::ClientMessage message{*parsed.as_object(), token, *state_, false, &verdict};
    auto handler = type == "button.invoke" ? server::handle_button_invoke(message)
                                           : server::handle_deck_page_select(message);
    boost::asio::co_spawn(io, std::move(handler), boost::asio::detached);
    io.run();
    return verdict;
  }

  // Every message published since the last call, as parsed values.
  std::vector<JsonValue> published() {
    std::vector<JsonValue> messages;
    while (true) {
      auto received = events_->try_receive();
      if (received.status != runtime::ReceiveStatus::message) break;
      messages.push_back(json(received.message->text));
    }
    return messages;
  }

  static JsonValue error(std::string_view code, std::string_view message) {
    return JsonValue(records::JsonObject{
        {"type", JsonValue("error")}, {"code", JsonValue(code)}, {"message", JsonValue(message)}});
  }

  std::string active_page_of(std::string_view profile_id) {
    auto data = state_->state->lock();
    for (const auto& profile : data->snapshot.profiles) {
      if (profile.id == profile_id) return profile.active_page_id;
    }
    return {};
  }

  std::string stored_deck() {
    return testing_support::contents_of(folder_.path() / "config" / "deck-profiles.json");
  }

  testing_support::TempFolder folder_{"deck-press"};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
  std::shared_ptr<platform::RecordingShellOpener> opener_ =
      std::make_shared<platform::RecordingShellOpener>();
  tessarix::runtime::BlockingPool pool_{2};
  // The deck's action rules, the stand-ins and the pool; each test adds the media and OBS
  // functions it needs.
  std::shared_ptr<state::Wiring> wiring_ = std::make_shared<state::Wiring>(state::Wiring{
      .messages = nullptr,
      .platform = {.input_injector = injector_,
                   .gamepad_bus = nullptr,
                   .media_session = nullptr,
                   .shell_opener = opener_,
                   .clipboard = nullptr,
                   .usb_bus = nullptr,
                   .displays = nullptr,
                   .virtual_camera = nullptr},
      .blocking = &pool_,
      .departure = {},
      .media_command_sender = {},
      .obs_action_runner = {},
      .obs_commands = nullptr,
      .cable_status = nullptr,
      .deck_action_check = validate_deck_action,
      .system_key_forwarder = {},
      .displays = nullptr,
      .stream_display = {},
      .second_screen_sessions = {},
      .camera = nullptr,
      .touch_batch = {},
      .camera_frame = {},
  });
  std::unique_ptr<state::CompanionState> state_;
  std::unique_ptr<runtime::BroadcastReceiver<records::ClientEvent>> events_;
};

TEST_F(DeckPressTest, AnUnknownButtonIsRefusedToEveryClientWithoutAPatch) {
  send("button.invoke", R"({"type":"button.invoke","buttonId":"gone"})");
  EXPECT_EQ(published(),
            (std::vector<JsonValue>{error(
                "deck_action_invalid", "Deck button no longer exists. Refresh the mobile deck.")}));
}

TEST_F(DeckPressTest, ABadButtonIdIsIgnored) {
  send("button.invoke", R"({"type":"button.invoke","buttonId":7})");
  send("button.invoke", R"({"type":"button.invoke"})");
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(injector_->take().empty());
}

TEST_F(DeckPressTest, AnInvalidActionAfterASwitchKeepsTheSwitchAndSendsNoPatch) {
  {
    // The deck on the button changed behind validation's back (an older file, say).
    auto data = state_->state->lock();
    data->snapshot.profiles[0].pages[0].buttons[2].actions[1] =
        json(R"({"type":"open_url","url":"ftp://example.com/"})");
  }
  send("button.invoke", R"({"type":"button.invoke","buttonId":"broken"})");
  EXPECT_EQ(published(), (std::vector<JsonValue>{error("deck_action_invalid",
                                                       "open URL action must use HTTP or HTTPS")}));
  EXPECT_EQ(active_page_of("work"), "two");
  EXPECT_NE(stored_deck().find(R"("activePageId": "two")"), std::string::npos);
  EXPECT_TRUE(opener_->take().empty());
}

TEST_F(DeckPressTest, TargetsAreComparedUntrimmed) {
  send("button.invoke", R"({"type":"button.invoke","buttonId":"stray"})");
  EXPECT_EQ(published(), (std::vector<JsonValue>{error("deck_action_invalid",
                                                       "Deck action targets missing page  two")}));
  EXPECT_EQ(active_page_of("work"), "one");
}

TEST_F(DeckPressTest, FailingActionsAreReportedOneByOneAndTheRestStillRun) {
  std::vector<std::string> commands;
  wiring_->media_command_sender = [&](std::string_view command) {
    commands.emplace_back(command);
    return false;
  };
  send("button.invoke", R"({"type":"button.invoke","buttonId":"mixed"})");

  auto messages = published();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], error("deck_action_failed", "media command was not handled: next"));
  EXPECT_EQ(messages[1], error("deck_action_failed", "media command was not handled: mute"));
  const JsonValue* patch_state = messages[2].get("state");
  ASSERT_NE(patch_state, nullptr);
  EXPECT_EQ(*messages[2].get("type"), JsonValue("state.patch"));
  // The page switch took effect before any deferred action ran, and the patch shows it.
  EXPECT_EQ(*patch_state->get("activeProfileId"), JsonValue("work"));
  EXPECT_EQ(*patch_state->get("profiles")->as_array()->at(0).get("activePageId"), JsonValue("two"));
  EXPECT_NE(patch_state->get("music"), nullptr);
  EXPECT_NE(patch_state->get("obs"), nullptr);
  EXPECT_EQ(patch_state->as_object()->size(), 4u);

  EXPECT_EQ(commands, (std::vector<std::string>{"next", "mute"}));
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector<KeyStroke>{
                {18, false, true}, {9, false, true}, {9, false, false}, {18, false, false}}));
}

TEST_F(DeckPressTest, AButtonOfAnInactiveProfileRunsWithoutSwitching) {
  send("button.invoke", R"({"type":"button.invoke","buttonId":"far"})");
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector<KeyStroke>{{116, false, true}, {116, false, false}}));
  auto data = state_->state->lock();
  EXPECT_EQ(data->snapshot.active_profile_id, "work");
}

TEST_F(DeckPressTest, AProfileSwitchThenPageSwitchLooksInTheNewProfile) {
  send("button.invoke", R"({"type":"button.invoke","buttonId":"hop"})");
  const auto messages = published();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(*messages[0].get("state")->get("activeProfileId"), JsonValue("play"));
  EXPECT_NE(stored_deck().find(R"("activeProfileId": "play")"), std::string::npos);
}

TEST_F(DeckPressTest, AJobThatFailsIsReportedAsTheWorkerFailing) {
  wiring_->obs_action_runner = [](const JsonValue&) -> std::expected<void, std::string> {
    throw std::runtime_error("OBS runner broke");
  };
  send("button.invoke", R"({"type":"button.invoke","buttonId":"scene"})");
  const auto messages = published();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            error("deck_action_failed", "deck action worker failed: OBS runner broke"));
}

TEST_F(DeckPressTest, ObsActionsWithoutTheClientFailWithItsText) {
  send("button.invoke", R"({"type":"button.invoke","buttonId":"scene"})");
  const auto messages = published();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], error("deck_action_failed", "OBS client is not running"));
}

TEST_F(DeckPressTest, PageSelectChangesOnlyTheActiveProfilesPages) {
  send("deck.page.select", R"({"type":"deck.page.select","pageId":"two"})");
  auto messages = published();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].get("state")->as_object()->size(), 1u);
  EXPECT_NE(messages[0].get("state")->get("profiles"), nullptr);
  EXPECT_EQ(active_page_of("work"), "two");

  // A page of the inactive profile, and a missing or ill-typed id, change and send nothing.
  send("deck.page.select", R"({"type":"deck.page.select","pageId":"main"})");
  send("deck.page.select", R"({"type":"deck.page.select","pageId":2})");
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(active_page_of("work"), "two");
}

TEST_F(DeckPressTest, SelectingThePageAlreadyActiveChangesSavesAndSendsNothing) {
  const auto stored = folder_.path() / "config" / "deck-profiles.json";
  for (int repeat = 0; repeat < 3; ++repeat) {
    send("deck.page.select", R"({"type":"deck.page.select","pageId":"one"})");
  }
  EXPECT_TRUE(published().empty());
  EXPECT_FALSE(std::filesystem::exists(stored)) << "the unchanged deck was saved";

  send("deck.page.select", R"({"type":"deck.page.select","pageId":"two"})");
  EXPECT_EQ(published().size(), 1u);
  ASSERT_TRUE(std::filesystem::exists(stored));
  std::filesystem::remove(stored);
  send("deck.page.select", R"({"type":"deck.page.select","pageId":"two"})");
  EXPECT_TRUE(published().empty());
  EXPECT_FALSE(std::filesystem::exists(stored)) << "the unchanged deck was saved again";
  EXPECT_EQ(active_page_of("work"), "two");
}

// The session counts a message its handler answered with an error as it counts junk.
TEST_F(DeckPressTest, TellsTheSessionWhichMessagesItAnsweredWithAnError) {
  struct Case {
    const char* type;
    const char* body;
    bool answered_with_error;
  };
  const std::vector<Case> cases = {
      {"button.invoke", R"({"type":"button.invoke","buttonId":"gone"})", true},
      {"button.invoke", R"({"type":"button.invoke","buttonId":"scene"})", true},  // no OBS client
      {"button.invoke", R"({"type":"button.invoke","buttonId":"copy"})", false},
      {"button.invoke", R"({"type":"button.invoke","buttonId":7})", false},
      {"deck.page.select", R"({"type":"deck.page.select","pageId":"two"})", false},
      {"deck.page.select", R"({"type":"deck.page.select","pageId":"nowhere"})", false},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(send(test_case.type, test_case.body).answered_with_error,
              test_case.answered_with_error)
        << test_case.body;
  }
}

TEST(RunDeckAction, RefusesSwitchesAndChecksTheActionAgain) {
  const state::Wiring wiring;
  EXPECT_EQ(run_deck_action(wiring, json(R"({"type":"page_switch","pageId":"main"})")).error(),
            "unsupported deck action: page_switch");
  EXPECT_EQ(run_deck_action(wiring, json(R"({"type":"hotkey","keys":[]})")).error(),
            "hotkey must contain between 1 and 8 keys");
}

TEST(MediaAction, MapsActionTypesToCommandNames) {
  std::vector<std::string> commands;
  const state::MediaCommandSender sender = [&](std::string_view command) {
    commands.emplace_back(command);
    return command != "mute";
  };
  for (const char* type :
       {"volume_up", "volume_down", "media_play_pause", "media_next", "media_previous"}) {
    EXPECT_TRUE(run_media_action(sender, type)) << type;
  }
  EXPECT_EQ(run_media_action(sender, "volume_mute").error(), "media command was not handled: mute");
  EXPECT_EQ(commands, (std::vector<std::string>{"volume_up", "volume_down", "play_pause", "next",
                                                "previous", "mute"}));
  EXPECT_EQ(run_media_action({}, "media_next").error(), "media command was not handled: next");
}

TEST(MediaControlGuess, ChangesOnlyWhatTheCommandImplies) {
  records::MusicState music;
  music.title = "Song";
  music.artist = "Band";
  handle_media_control(music, "play_pause");
  EXPECT_TRUE(music.is_playing);
  handle_media_control(music, "play_pause");
  EXPECT_FALSE(music.is_playing);
  const records::MusicState before = music;
  for (const char* other : {"", "volume_up", "mute", "Next"}) {
    handle_media_control(music, other);
    EXPECT_EQ(music, before) << other;
  }
  handle_media_control(music, "previous");
  EXPECT_EQ(music.title, "Previous track");
  EXPECT_EQ(music.artist, "System media adapter");
  handle_media_control(music, "next");
  EXPECT_EQ(music.title, "Next track");
}

}  // namespace
}  // namespace tessarix::deck_actions
