// Hotkeys: the parse of a hotkey's keys, the virtual key of each name and the strokes a hotkey
// action sends, read back from the recording injector.
#include "deck_actions/hotkeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/standin/recording_input_injector.h"

namespace tessarix::deck_actions {
namespace {

using platform::KeyStroke;
using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

JsonValue hotkey(std::vector<JsonValue> keys) {
  return JsonValue(JsonObject{{"type", JsonValue("hotkey")}, {"keys", JsonValue(JsonArray(keys))}});
}
JsonValue hotkey_of(const std::vector<const char*>& keys) {
  std::vector<JsonValue> values;
  for (const char* key : keys) values.emplace_back(key);
  return hotkey(std::move(values));
}

struct ParseCase {
  std::vector<const char*> keys;
  std::vector<std::string> parsed;  // empty when `error` is expected
  std::string error;
};

TEST(ParseHotkey, GivesCanonicalNamesOrTheFirstError) {
  const std::vector<ParseCase> cases = {
      {{"PRIMARY", "Shift", "ArrowLeft"}, {"primary", "shift", "left"}, ""},
      {{"ctrl", "ctrl", "x"}, {"ctrl", "x"}, ""},
      {{"ctrl", "primary", "x"}, {"ctrl", "primary", "x"}, ""},
      {{"shift", "+"}, {"shift", "="}, ""},
      {{"ctrl", "A"}, {"ctrl", "shift", "a"}, ""},
      {{"A", "ctrl"}, {"shift", "ctrl", "a"}, ""},
      {{" esc "}, {"escape"}, ""},
      {{"Return"}, {"enter"}, ""},
      {{"option", "command", "win", "F12"}, {"alt", "meta", "f12"}, ""},
      {{"?"}, {"shift", "/"}, ""},
      {{"`"}, {"`"}, ""},
      {{"numpad_Enter"}, {"numpad_enter"}, ""},
      {{"a", "b"}, {}, "a hotkey can contain only one non-modifier key"},
      {{"ctrl", "alt"}, {}, "hotkey has no non-modifier key"},
      {{"ctrl", "capslock"}, {}, "unsupported hotkey key: capslock"},
      {{"ctrl", "Snapshot"}, {}, "unsupported hotkey key: Snapshot"},
      {{"fn", "f1"}, {}, "Fn shortcuts are available only on macOS"},
      {{"FN"}, {}, "Fn shortcuts are available only on macOS"},
      {{"ctrl", "\xc3\xa9"}, {}, "unsupported hotkey key: \xc3\xa9"},
      {{"   "}, {}, "hotkey contains an invalid key"},
      {{"f13"}, {}, "unsupported hotkey key: f13"},
      {{}, {}, "hotkey must contain between 1 and 8 keys"},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i"},
       {},
       "hotkey must contain between 1 and 8 keys"},
  };
  for (const ParseCase& test_case : cases) {
    std::vector<JsonValue> keys;
    for (const char* key : test_case.keys) keys.emplace_back(key);
    const auto parsed = parse_hotkey(hotkey(std::move(keys)));
    const std::string shown = ::testing::PrintToString(test_case.keys);
    if (test_case.error.empty()) {
      ASSERT_TRUE(parsed) << shown << ": " << parsed.error();
      EXPECT_EQ(*parsed, test_case.parsed) << shown;
    } else {
      ASSERT_FALSE(parsed) << shown;
      EXPECT_EQ(parsed.error(), test_case.error) << shown;
    }
  }
}

TEST(ParseHotkey, RefusesKeysThatAreNoTextsOrTooLong) {
  EXPECT_EQ(parse_hotkey(hotkey({JsonValue(5)})).error(), "hotkey contains an invalid key");
  EXPECT_EQ(parse_hotkey(hotkey({JsonValue(std::string(33, 'a'))})).error(),
            "hotkey contains an invalid key");
  // 32 bytes is a valid entry length; this one is just no key name.
  EXPECT_EQ(parse_hotkey(hotkey({JsonValue(std::string(32, 'a'))})).error(),
            "unsupported hotkey key: " + std::string(32, 'a'));
  EXPECT_EQ(parse_hotkey(JsonValue(JsonObject{{"type", JsonValue("hotkey")}})).error(),
            "hotkey must contain between 1 and 8 keys");
  EXPECT_EQ(parse_hotkey(JsonValue(JsonObject{{"keys", JsonValue("ctrl+c")}})).error(),
            "hotkey must contain between 1 and 8 keys");
}

struct CodeCase {
  const char* name;
  std::uint16_t virtual_key;
  bool extended;
};

TEST(HotkeyKeyCode, MapsEveryKindOfNameToItsVirtualKey) {
  const std::vector<CodeCase> cases = {
      {"a", 65, false},
      {"Z", 90, false},
      {"0", 48, false},
      {"9", 57, false},
      {"'", 222, false},
      {",", 188, false},
      {"-", 189, false},
      {".", 190, false},
      {"/", 191, false},
      {";", 186, false},
      {"=", 187, false},
      {"[", 219, false},
      {"\\", 220, false},
      {"]", 221, false},
      {"`", 192, false},
      {"up", 38, true},
      {"down", 40, true},
      {"left", 37, true},
      {"right", 39, true},
      {"home", 36, true},
      {"end", 35, true},
      {"pageup", 33, true},
      {"pagedown", 34, true},
      {"ins", 45, true},
      {"insert", 45, true},
      {"delete", 46, true},
      {"prtscn", 44, true},
      {"snapshot", 44, true},
      {"f1", 112, false},
      {"f9", 120, false},
      {"f10", 121, false},
      {"f12", 123, false},
      {"tab", 9, false},
      {"esc", 27, false},
      {"return", 13, false},
      {"space", 32, false},
      {"backspace", 8, false},
      {"capslock", 20, false},
      {"shift", 16, false},
      {"control", 17, false},
      {"primary", 17, false},
      {"option", 18, false},
      {"command", 91, true},
      {"numpad_0", 96, false},
      {"numpad_9", 105, false},
      {"numpad_multiply", 106, false},
      {"numpad_add", 107, false},
      {"numpad_subtract", 109, false},
      {"numpad_decimal", 110, false},
      {"numpad_divide", 111, true},
      {"numpad_enter", 13, true},
      {"numpad_equal", 187, false},
      {"numpad_clear", 144, true},
      {"  Escape ", 27, false},
  };
  for (const CodeCase& test_case : cases) {
    const auto stroke = hotkey_key_code(test_case.name, false);
    ASSERT_TRUE(stroke) << test_case.name;
    EXPECT_EQ(*stroke, (KeyStroke{test_case.virtual_key, test_case.extended, false}))
        << test_case.name;
  }
}

TEST(HotkeyKeyCode, NamesOutsideTheTableAnswerTheNameAsGiven) {
  for (const char* name : {"", "  ", "f13", "!", "system_volume_up", "\xc3\xa9", " Nope "}) {
    const auto stroke = hotkey_key_code(name, true);
    ASSERT_FALSE(stroke) << name;
    EXPECT_EQ(stroke.error(), std::string("unsupported Windows key: ") + name);
  }
}

class HotkeyActionTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
};

TEST_F(HotkeyActionTest, PressesInOrderAndReleasesInReverse) {
  struct StrokeCase {
    std::vector<const char*> keys;
    std::vector<KeyStroke> strokes;
  };
  const std::vector<StrokeCase> cases = {
      {{"primary", "c"},
       {{17, false, true}, {67, false, true}, {67, false, false}, {17, false, false}}},
      {{"ctrl", "A"},
       {{17, false, true},
        {16, false, true},
        {65, false, true},
        {65, false, false},
        {16, false, false},
        {17, false, false}}},
      // "ctrl" and "primary" are one Control key: pressed once, released once.
      {{"ctrl", "primary", "x"},
       {{17, false, true}, {88, false, true}, {88, false, false}, {17, false, false}}},
      // The extended flag travels with the release too.
      {{"meta", "left"},
       {{91, true, true}, {37, true, true}, {37, true, false}, {91, true, false}}},
  };
  for (const StrokeCase& test_case : cases) {
    ASSERT_TRUE(run_hotkey_action(*injector_, hotkey_of(test_case.keys)));
    EXPECT_EQ(injector_->take_key_strokes(), test_case.strokes)
        << ::testing::PrintToString(test_case.keys);
  }
}

TEST_F(HotkeyActionTest, APartlyRefusedBatchIsReportedAndNotRetried) {
  injector_->accept_only_next(1, "blocked");
  const auto sent = run_hotkey_action(*injector_, hotkey_of({"primary", "v"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Windows SendInput accepted 1 of 4 keyboard events");
  EXPECT_EQ(injector_->take_key_strokes().size(), 1u);
}

TEST_F(HotkeyActionTest, AnInvalidHotkeySendsNothing) {
  const auto sent = run_hotkey_action(*injector_, hotkey_of({"ctrl", "alt"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "hotkey has no non-modifier key");
  EXPECT_TRUE(injector_->take().empty());
}

}  // namespace
}  // namespace tessarix::deck_actions
