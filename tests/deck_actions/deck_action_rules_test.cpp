// The check of one deck action's fields: every type's rules and texts, the URL parse, the
// application path normalisation, and the check once installed into the state's deck validation.
#include "deck_actions/deck_action_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records/json_reader.h"
#include "state/deck.h"
#include "state/wiring.h"

namespace tessarix::deck_actions {
namespace {

using records::JsonValue;

JsonValue action(std::string_view json) {
  auto parsed = records::parse_json_value_text(json);
  EXPECT_TRUE(parsed) << json;
  return parsed ? *parsed : JsonValue();
}

std::string with_url(std::string_view url) {
  return R"({"type":"open_url","url":")" + std::string(url) + R"("})";
}

struct RuleCase {
  std::string json;
  std::string error;  // empty: valid
};

TEST(ValidateDeckAction, AnswersEachTypesRuleOrTheFirstFailure) {
  const std::string long_id(256, 'p');
  const std::vector<RuleCase> cases = {
      {R"([1])", "deck action has no type"},
      {R"({"keys":["a"]})", "deck action has no type"},
      {R"({"type":5})", "deck action has no type"},
      {R"({"type":"Hotkey","keys":["a"]})", "unsupported deck action: Hotkey"},
      {R"({"type":"hotkey","keys":["ctrl","c"]})", ""},
      {R"({"type":"hotkey","keys":["ctrl"]})", "hotkey has no non-modifier key"},
      {with_url("  https://example.com/a?b=c  "), ""},
      {with_url("HTTP://EXAMPLE.com"), ""},
      {with_url("https://user:pw@[::1]:8443/x"), ""},
      {with_url("http://192.168.1.10:4177/"), ""},
      {with_url("ftp://example.com/file"), "open URL action must use HTTP or HTTPS"},
      {with_url("mailto:someone@example.com"), "open URL action must use HTTP or HTTPS"},
      {with_url("javascript:alert(1)"), "open URL action must use HTTP or HTTPS"},
      {with_url("JavaScript://example.com/%0aalert(1)"), "open URL action must use HTTP or HTTPS"},
      {with_url("example.com"), "open URL action is invalid"},
      {with_url("https://"), "open URL action is invalid"},
      {with_url("https://exa mple.com/"), "open URL action is invalid"},
      {with_url("http://example.com:99999/"), "open URL action is invalid"},
      {with_url("http://example.com:80a/"), "open URL action is invalid"},
      {with_url("http://1.2.3.256/"), "open URL action is invalid"},
      {with_url("http://[::1/"), "open URL action is invalid"},
      {with_url("   "), "open URL action has no URL"},
      {R"({"type":"open_url","url":7})", "open URL action has no URL"},
      {R"({"type":"open_app","path":"  \"/opt/My App/run\"  ","args":["-v"]})", ""},
      {R"({"type":"open_app","path":"notepad","args":"--ignored"})", ""},
      {R"({"type":"open_app","path":"\"\""})", "open app action has no valid application"},
      {R"({"type":"open_app","path":"bad\u0000path"})", "open app action has no valid application"},
      {R"({"type":"open_app"})", "open app action has no valid application"},
      {R"({"type":"open_app","path":"x","args":[1]})",
       "application arguments are invalid or too long"},
      {R"({"type":"open_app","path":"x","args":["a\u0000b"]})",
       "application arguments are invalid or too long"},
      {R"({"type":"page_switch","pageId":"   "})", "page action has no valid target"},
      {R"({"type":"page_switch","pageId":")" + long_id + R"("})", ""},
      {R"({"type":"page_switch","pageId":")" + long_id + R"(p"})",
       "page action has no valid target"},
      {R"({"type":"profile_switch"})", "profile action has no valid target"},
      {R"({"type":"obs_scene_switch","sceneName":"Scene"})", ""},
      {R"({"type":"obs_mute_toggle","inputName":3})", "OBS input action has no valid target"},
      {R"({"type":"obs_source_toggle","sourceName":"Cam"})",
       "OBS scene action has no valid target"},
      {R"({"type":"obs_source_toggle","sceneName":"Scene"})",
       "OBS source action has no valid target"},
      {R"({"type":"obs_record_toggle","extra":{"kept":true}})", ""},
      {R"({"type":"media_previous"})", ""},
  };
  for (const RuleCase& test_case : cases) {
    const auto checked = validate_deck_action(action(test_case.json));
    if (test_case.error.empty()) {
      EXPECT_TRUE(checked) << test_case.json << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << test_case.json;
      EXPECT_EQ(checked.error(), test_case.error) << test_case.json;
    }
  }
}

TEST(ValidateDeckAction, CountsUrlAndArgumentLimitsInBytes) {
  const std::string prefix = "https://example.com/";
  const std::string at_limit = prefix + std::string(kMaxUrlBytes - prefix.size(), 'a');
  EXPECT_TRUE(validate_deck_action(action(with_url(at_limit))));
  EXPECT_EQ(validate_deck_action(action(with_url(at_limit + "a"))).error(),
            "open URL action has no URL");

  const auto app_with = [](std::size_t count, std::size_t bytes) {
    std::string json = R"({"type":"open_app","path":"tool","args":[)";
    for (std::size_t i = 0; i < count; ++i) {
      json += (i == 0 ? "\"" : ",\"") + std::string(bytes, 'x') + "\"";
    }
    return json + "]}";
  };
  EXPECT_TRUE(validate_deck_action(action(app_with(32, 1024))));
  EXPECT_EQ(validate_deck_action(action(app_with(33, 1))).error(),
            "application arguments are invalid or too long");
  EXPECT_EQ(validate_deck_action(action(app_with(1, 1025))).error(),
            "application arguments are invalid or too long");
}

TEST(NormalizeAppPath, StripsOnePairOfMatchingQuotesBetweenTrims) {
  EXPECT_EQ(normalize_app_path("  \"C:\\Program Files\\App\\app.exe\"  "),
            "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(normalize_app_path(" ' spaced ' "), "spaced");
  EXPECT_EQ(normalize_app_path("\"mismatched'"), "\"mismatched'");
  EXPECT_EQ(normalize_app_path("\""), "\"");
  EXPECT_EQ(normalize_app_path("\"\""), "");
  EXPECT_EQ(normalize_app_path(std::string("a\0b", 3)), "");
  EXPECT_EQ(normalize_app_path("\xe3\x80\x80notepad\xc2\xa0"), "notepad");
}

TEST(NormalizeAppPath, KeepsEveryWordOfACommandLineWhoseOuterWordsAreQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("/opt/My App/app" "--name=a b")", R"("/opt/My App/app" "--name=a b")"},
      {R"( "/opt/My App/app" --flag "last word"  )", R"("/opt/My App/app" --flag "last word")"},
      {R"('/opt/tool' 'x')", R"('/opt/tool' 'x')"},
      {R"("a" "")", R"("a" "")"},
      {R"("/opt/My App/app")", "/opt/My App/app"},
      {R"("it's here")", "it's here"},
      {R"('say "hi"')", R"(say "hi")"},
  };
  for (const auto& [path, normalized] : cases) {
    EXPECT_EQ(normalize_app_path(path), normalized) << path;
  }
}

TEST(WiredRules, TheStatesDeckValidationRunsThem) {
  // The program's wiring holds validate_deck_action as the deck action check.
  const state::DeckActionCheck check = validate_deck_action;
  auto deck = state::default_deck_config();
  ASSERT_TRUE(state::validate_deck_config(deck.profiles, deck.active_profile_id, check));
  deck.profiles[0].pages[0].buttons[0].actions[0] = action(with_url("ftp://example.com"));
  const auto checked = state::validate_deck_config(deck.profiles, deck.active_profile_id, check);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "open URL action must use HTTP or HTTPS");
}

}  // namespace
}  // namespace tessarix::deck_actions
