// The pure parts of the OBS client: the authentication text, base64 and UTF-8 of the request
// identifiers, deck actions turned into commands, the request messages and the scene-item chain.
#include "obs/obs_requests.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>

#include "obs/base64_text.h"
#include "obs/obs_client.h"
#include "obs/obs_config.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace tessarix::obs {
namespace {

using records::JsonValue;

JsonValue json(std::string_view text) {
  auto value = records::parse_json_value_text(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue();
}

std::string compact(const JsonValue& value) {
  return records::to_compact_text(value);
}

TEST(ObsAuthString, MatchesTheProtocolsWorkedExampleAndTakesTextsAsUtf8) {
  // The example of the obs-websocket 5 protocol description.
  EXPECT_EQ(obs_auth_string("supersecretpassword", "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=",
                            "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
  // No password counts as the empty text; values computed with Python's hashlib.
  EXPECT_EQ(obs_auth_string("", "salt", "chal"), "2yS/+47+7EZxHuYOKeT/ZwzP1O7XHjLLDHyCorVvyrc=");
  EXPECT_EQ(obs_auth_string("p\xC3\xA4ssw\xC3\xB6rd", "s", "c"),
            "6RRgKsugeM7k4alDu2+9NelL6jJKxLAOo5+hhwosOmI=");
}

TEST(Base64Text, RoundTripsEveryPaddingAndRefusesNonCanonicalText) {
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xFF\xFE\x00"}) {
    const std::string encoded = encode_base64(bytes);
    EXPECT_EQ(decode_base64(encoded), std::string(bytes)) << encoded;
  }
  EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encode_base64("fo"), "Zm8=");
  EXPECT_EQ(encode_base64("\xFB\xFF"), "+/8=");
  for (std::string_view damaged :
       {"Zm8", "Zm=8", "Z===", "Zm9=", "Zm8=Zm8=", "Zm_v", "Zm8==", "Zn=="}) {
    EXPECT_FALSE(decode_base64(damaged)) << damaged;
  }
}

TEST(ObsDeckActions, FieldsAreCheckedInOrderAndOnlyTextsCount) {
  struct Case {
    std::string_view action;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({})", "Unsupported OBS action: "},
      {R"({"type":7})", "Unsupported OBS action: "},
      {R"({"type":"OBS_record_toggle"})", "Unsupported OBS action: OBS_record_toggle"},
      {R"({"type":"hotkey"})", "Unsupported OBS action: hotkey"},
      {R"({"type":"obs_scene_switch"})", "Missing sceneName in obs_scene_switch"},
      {R"({"type":"obs_scene_switch","sceneName":3})", "Missing sceneName in obs_scene_switch"},
      {R"({"type":"obs_source_toggle"})", "Missing sceneName in obs_source_toggle"},
      {R"({"type":"obs_source_toggle","sourceName":"Cam"})",
       "Missing sceneName in obs_source_toggle"},
      {R"({"type":"obs_source_toggle","sceneName":"S","sourceName":null})",
       "Missing sourceName in obs_source_toggle"},
      {R"({"type":"obs_mute_toggle","inputName":["Mic"]})", "Missing inputName in obs_mute_toggle"},
  };
  for (const auto& c : cases) {
    auto command = obs_command_of_action(json(c.action));
    ASSERT_FALSE(command) << c.action;
    EXPECT_EQ(command.error(), c.error) << c.action;
  }
  EXPECT_EQ(*obs_command_of_action(json(R"({"type":"obs_scene_switch","sceneName":" ","x":1})")),
            ObsDeckCommand(SceneSwitch{" "}));
  EXPECT_EQ(*obs_command_of_action(
                json(R"({"type":"obs_source_toggle","sceneName":"S","sourceName":"C"})")),
            ObsDeckCommand(SourceToggle{"S", "C"}));
  EXPECT_EQ(*obs_command_of_action(json(R"({"type":"obs_record_toggle"})")),
            ObsDeckCommand(RecordToggle{}));
  EXPECT_EQ(*obs_command_of_action(json(R"({"type":"obs_stream_toggle"})")),
            ObsDeckCommand(StreamToggle{}));
  EXPECT_EQ(*obs_command_of_action(json(R"({"type":"obs_mute_toggle","inputName":"Mic"})")),
            ObsDeckCommand(MuteToggle{"Mic"}));
}

TEST(ObsDeckActions, QueueThroughTheSlotOnceSetAndReportAClosedChannel) {
  ObsCommandSlot slot;
  ASSERT_EQ(slot.sender(), nullptr);
  // Field errors come before the running check.
  EXPECT_EQ(run_obs_action(slot, json(R"({"type":"obs_scene_switch"})")).error(),
            "Missing sceneName in obs_scene_switch");
  EXPECT_EQ(run_obs_action(slot, json(R"({"type":"obs_record_toggle"})")).error(),
            "OBS client is not running");

  auto channel = make_obs_command_channel();
  auto first = std::make_unique<ObsCommandReceiver>(std::move(channel.second));
  EXPECT_TRUE(slot.set(std::move(channel.first)));
  auto second = make_obs_command_channel();
  EXPECT_FALSE(slot.set(std::move(second.first)));
  // The second channel lost its only sender: its receiver sees it closed.
  EXPECT_EQ(second.second.try_receive().error(), ObsReceiveStatus::closed);

  ASSERT_TRUE(run_obs_action(slot, json(R"({"type":"obs_scene_switch","sceneName":"Two"})")));
  ASSERT_TRUE(run_obs_action(slot, json(R"({"type":"obs_stream_toggle"})")));
  EXPECT_EQ(*first->try_receive(), ObsCommand(SceneSwitch{"Two"}));
  EXPECT_EQ(*first->try_receive(), ObsCommand(StreamToggle{}));
  EXPECT_EQ(first->try_receive().error(), ObsReceiveStatus::empty);

  first.reset();
  EXPECT_EQ(run_obs_action(slot, json(R"({"type":"obs_stream_toggle"})")).error(),
            "Failed to dispatch OBS action: channel closed");
}

TEST(ObsCommandChannel, WakesOnceForASendAndForTheLastSenderLeaving) {
  auto [sender, receiver] = make_obs_command_channel();
  int wakes = 0;
  receiver.notify_when_ready([&] { ++wakes; });
  ASSERT_TRUE(sender.send(RecordToggle{}));
  ASSERT_TRUE(sender.send(StreamToggle{}));
  EXPECT_EQ(wakes, 1);
  receiver.notify_when_ready([&] { ++wakes; });  // something is queued: at once
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(receiver.try_receive());
  EXPECT_TRUE(receiver.try_receive());
  receiver.notify_when_ready([&] { ++wakes; });
  { auto gone = std::move(sender); }
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(receiver.try_receive().error(), ObsReceiveStatus::closed);
}

TEST(ObsRequests, DeckCommandsBecomeCompactRequestsWithFreshSuffixes) {
  struct Case {
    ObsDeckCommand command;
    std::string pattern;
  };
  const std::string suffix = "[0-9a-f]{32}";
  const Case cases[] = {
      {RecordToggle{},
       R"(\{"d":\{"requestId":"rec_)" + suffix + R"(","requestType":"ToggleRecord"\},"op":6\})"},
      {StreamToggle{},
       R"(\{"d":\{"requestId":"stream_)" + suffix + R"(","requestType":"ToggleStream"\},"op":6\})"},
      {SceneSwitch{"Two"}, R"(\{"d":\{"requestData":\{"sceneName":"Two"\},"requestId":"scene_)" +
                               suffix + R"(","requestType":"SetCurrentProgramScene"\},"op":6\})"},
      {MuteToggle{"Mic/Aux"},
       R"(\{"d":\{"requestData":\{"inputName":"Mic/Aux"\},"requestId":"mute_)" + suffix +
           R"(","requestType":"ToggleInputMute"\},"op":6\})"},
  };
  for (const auto& c : cases) {
    const std::string text = compact(build_obs_command_request(c.command));
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
  }
  EXPECT_NE(compact(build_obs_command_request(RecordToggle{})),
            compact(build_obs_command_request(RecordToggle{})));
  EXPECT_EQ(compact(build_obs_command_request(SourceToggle{"Main", "Cam"})),
            R"({"d":{"requestData":{"sceneName":"Main","sourceName":"Cam"},)"
            R"("requestId":"src_id_TWFpbg==","requestType":"GetSceneItemId"},"op":6})");
}

// Names that would break a chain kept in plain text: separators, padding, quotes, non-ASCII.
TEST(ObsSceneItemChain, CarriesAnySceneNameAndTheItemThroughBothFollowUps) {
  const std::string names[] = {"Main",       "",          "a_b_c",
                               "src_en_x_5", "=\"'\\ /+", "Sc\xC3\xA8ne \xF0\x9F\x8E\xA5"};
  const std::int64_t items[] = {0, 7, -3, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()};
  for (const auto& name : names) {
    for (const auto item : items) {
      SCOPED_TRACE(compact(JsonValue(name)) + " " + std::to_string(item));
      const JsonValue first = build_obs_command_request(SourceToggle{name, "Cam"});
      const std::string first_id = *first.get("d")->get("requestId")->as_text();

      const JsonValue id_data = records::JsonObject{{"sceneItemId", item}};
      auto second = build_obs_follow_up_request(first_id, &id_data);
      ASSERT_TRUE(second);
      const JsonValue* second_d = second->get("d");
      EXPECT_EQ(*second_d->get("requestType")->as_text(), "GetSceneItemEnabled");
      EXPECT_EQ(*second_d->get("requestData"),
                JsonValue(records::JsonObject{{"sceneItemId", item}, {"sceneName", name}}));
      const std::string second_id = *second_d->get("requestId")->as_text();
      EXPECT_EQ(second_id, "src_en_" + encode_base64(name) + "_" + std::to_string(item));

      for (const bool enabled : {true, false}) {
        const JsonValue enabled_data = records::JsonObject{{"sceneItemEnabled", enabled}};
        auto third = build_obs_follow_up_request(second_id, &enabled_data);
        ASSERT_TRUE(third);
        const JsonValue* third_d = third->get("d");
        EXPECT_EQ(*third_d->get("requestType")->as_text(), "SetSceneItemEnabled");
        EXPECT_TRUE(third_d->get("requestId")->as_text()->starts_with("set_en_"));
        EXPECT_EQ(*third_d->get("requestData"),
                  JsonValue(records::JsonObject{
                      {"sceneItemEnabled", !enabled}, {"sceneItemId", item}, {"sceneName", name}}));
      }
    }
  }
}

TEST(ObsSceneItemChain, EndsSilentlyOnAnyUnexpectedShape) {
  struct Case {
    std::string request_id;
    std::string_view response_data;  // empty: no "responseData" at all
  };
  const std::string main = encode_base64("Main");
  const std::string not_utf8 = encode_base64("\xC3(");
  const Case cases[] = {
      {"src_id_" + main, ""},
      {"src_id_" + main, R"({"sceneItemId":1.5})"},
      {"src_id_" + main, R"({"sceneItemId":9223372036854775808})"},
      {"src_id_" + main, R"({"sceneItemId":"4"})"},
      {"src_id_" + main, R"({})"},
      {"src_id_Main", R"({"sceneItemId":4})"},         // not base64
      {"src_id_" + not_utf8, R"({"sceneItemId":4})"},  // not UTF-8
      {"src_en_" + main + "_4", R"({"sceneItemEnabled":1})"},
      {"src_en_" + main + "_4", R"({"sceneItemEnabled":null})"},
      {"src_en_" + main, R"({"sceneItemEnabled":true})"},  // no separator
      {"src_en_" + main + "_", R"({"sceneItemEnabled":true})"},
      {"src_en_" + main + "_-", R"({"sceneItemEnabled":true})"},
      {"src_en_" + main + "_4x", R"({"sceneItemEnabled":true})"},
      {"src_en_" + main + "_ 4", R"({"sceneItemEnabled":true})"},
      {"src_en_" + main + "_9223372036854775808", R"({"sceneItemEnabled":true})"},
      {"src_en_" + main + "_4_5", R"({"sceneItemEnabled":true})"},
      {"src_en_" + not_utf8 + "_4", R"({"sceneItemEnabled":true})"},
      {"scene_" + main, R"({"sceneItemId":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_id + " " + std::string(c.response_data));
    if (c.response_data.empty()) {
      EXPECT_FALSE(build_obs_follow_up_request(c.request_id, nullptr));
      continue;
    }
    const JsonValue data = json(c.response_data);
    EXPECT_FALSE(build_obs_follow_up_request(c.request_id, &data));
  }
  // A leading "+" is an accepted sign.
  const JsonValue enabled = json(R"({"sceneItemEnabled":true})");
  auto signed_plus = build_obs_follow_up_request("src_en_" + main + "_+4", &enabled);
  ASSERT_TRUE(signed_plus);
  EXPECT_EQ(*signed_plus->get("d")->get("requestData")->get("sceneItemId"), JsonValue(4));
}

TEST(ObsIdentify, CarriesAuthenticationOnlyWhenTheHelloAsks) {
  EXPECT_EQ(compact(build_identify(json(R"({"rpcVersion":1})"), "pw")),
            R"({"d":{"eventSubscriptions":205,"rpcVersion":1},"op":1})");
  EXPECT_EQ(compact(build_identify(JsonValue(), "pw")),
            R"({"d":{"eventSubscriptions":205,"rpcVersion":1},"op":1})");
  EXPECT_EQ(
      compact(build_identify(json(R"({"authentication":{"challenge":"c","salt":"s"}})"), "pw")),
      R"({"d":{"authentication":")" + obs_auth_string("pw", "s", "c") +
          R"(","eventSubscriptions":205,"rpcVersion":1},"op":1})");
  // Missing or mistyped parts count as empty texts, as does a missing password.
  EXPECT_EQ(*build_identify(json(R"({"authentication":{"challenge":5}})"), std::nullopt)
                 .get("d")
                 ->get("authentication")
                 ->as_text(),
            obs_auth_string("", "", ""));
  EXPECT_EQ(*build_identify(json(R"({"authentication":null})"), "pw")
                 .get("d")
                 ->get("authentication")
                 ->as_text(),
            obs_auth_string("pw", "", ""));
}

}  // namespace
}  // namespace tessarix::obs
