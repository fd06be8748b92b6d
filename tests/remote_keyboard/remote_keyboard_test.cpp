// The remote keyboard: the checks of "keyboard.event", the held keys of each device (released in
// reverse order on a reset and when the device leaves), and the worker thread's queue.
#include "remote_keyboard/remote_keyboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "deck_actions/hotkeys.h"
#include "platform/standin/recording_input_injector.h"
#include "records/json_reader.h"

namespace tessarix::trackpad {
namespace {

using platform::KeyStroke;

const std::string kPhone(64, 'a');
const std::string kTablet(64, 'b');

records::JsonObject message_of(const std::string& text) {
  auto value = records::parse_json_value_text(text);
  EXPECT_TRUE(value && value->as_object()) << text;
  return value ? *value->as_object() : records::JsonObject{};
}

KeyStroke stroke(std::string_view key, bool down) {
  auto code = deck_actions::hotkey_key_code(key, down);
  EXPECT_TRUE(code) << key;
  return code.value_or(KeyStroke{});
}

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(KeyboardEvent, ReadsEachEventKind) {
  struct Case {
    std::string message;
    KeyboardAction action;
  };
  const Case cases[] = {
      {R"({"event":"key","key":"c","modifiers":["primary"]})", KeyboardKey{"c", {"primary"}}},
      {R"({"event":"key","key":"\r\n"})", KeyboardKey{"enter", {}}},
      {R"({"event":"key","key":" ","modifiers":"shift"})", KeyboardKey{"space", {}}},
      {R"({"event":"key","key":"system_spotlight"})", KeyboardKey{"system_spotlight", {}}},
      {R"({"event":"key_down","key":"a","repeat":true})", KeyboardKeyEdge{"a", true, true}},
      {R"({"event":"key_down","key":"a","repeat":"yes"})", KeyboardKeyEdge{"a", true, false}},
      {R"({"event":"key_up","key":"a","repeat":true})", KeyboardKeyEdge{"a", false, false}},
      {R"({"event":"text","text":")" + repeat("é", 64) + R"("})", KeyboardText{repeat("é", 64)}},
      {R"({"event":"reset"})", KeyboardReset{}},
  };
  for (const auto& c : cases) {
    auto action = read_keyboard_event(message_of(c.message));
    ASSERT_TRUE(action) << c.message << ": " << action.error();
    EXPECT_EQ(*action, c.action) << c.message;
  }
}

TEST(KeyboardEvent, RefusesWithTheTextForEachFault) {
  struct Case {
    std::string message;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"event":"tap"})", kUnsupportedKeyboardEvent},
      {R"({"event":7})", kUnsupportedKeyboardEvent},
      {R"({"key":"a"})", kUnsupportedKeyboardEvent},
      {R"({"event":"key","key":"caps"})", kUnsupportedKeyboardKey},
      {R"({"event":"key","key":""})", kUnsupportedKeyboardKey},
      {R"({"event":"key_up","key":5})", kUnsupportedKeyboardKey},
      {R"({"event":"key","key":"a","modifiers":["super"]})", kUnsupportedKeyboardModifiers},
      {R"({"event":"key","key":"a","modifiers":["Ctrl"]})", kUnsupportedKeyboardModifiers},
      {R"({"event":"key","key":"a","modifiers":[1]})", kUnsupportedKeyboardModifiers},
      {R"({"event":"key","key":"a","modifiers":["fn","alt","ctrl","meta","shift","primary","alt"]})",
       kUnsupportedKeyboardModifiers},
      {R"({"event":"text","text":""})", kKeyboardTextInvalid},
      {R"({"event":"text","text":")" + repeat("x", 65) + R"("})", kKeyboardTextInvalid},
      {R"({"event":"text"})", kKeyboardTextInvalid},
  };
  for (const auto& c : cases) {
    auto action = read_keyboard_event(message_of(c.message));
    ASSERT_FALSE(action) << c.message;
    EXPECT_EQ(action.error(), c.error) << c.message;
  }
  // Six modifiers are the most a key may carry.
  EXPECT_TRUE(read_keyboard_event(message_of(
      R"({"event":"key","key":"a","modifiers":["alt","ctrl","meta","shift","primary","alt"]})")));
}

class RemoteKeyboardTest : public ::testing::Test {
 protected:
  std::expected<void, std::string> run(const std::string& device, KeyboardAction action) {
    return keyboard_.run(KeyboardCommand{device, std::move(action), injector_});
  }
  void press(const std::string& device, std::string key, bool repeated = false) {
    EXPECT_TRUE(run(device, KeyboardKeyEdge{std::move(key), true, repeated}));
  }
  void release(const std::string& device, std::string key) {
    EXPECT_TRUE(run(device, KeyboardKeyEdge{std::move(key), false, false}));
  }

  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
  RemoteKeyboard keyboard_;
  KeyboardWorker worker_;
};

TEST_F(RemoteKeyboardTest, AHeldKeyIsPressedRepeatedAndReleased) {
  press(kPhone, "a");
  press(kPhone, "a", true);
  release(kPhone, "a");
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector{stroke("a", true), stroke("a", true), stroke("a", false)}));
  EXPECT_TRUE(keyboard_.held_keys(kPhone).empty());
}

TEST_F(RemoteKeyboardTest, ARepeatWithoutAPressDoesNothing) {
  press(kPhone, "a", true);
  EXPECT_TRUE(injector_->take_key_strokes().empty());
  EXPECT_TRUE(keyboard_.held_keys(kPhone).empty());
}

TEST_F(RemoteKeyboardTest, ResetReleasesTheHeldKeysLastPressedFirstWithoutPressingModifiers) {
  press(kPhone, "shift");
  press(kPhone, "a");
  press(kPhone, "ctrl");
  EXPECT_EQ(keyboard_.held_keys(kPhone), (std::vector<std::string>{"shift", "a", "ctrl"}));
  (void)injector_->take_key_strokes();

  ASSERT_TRUE(run(kPhone, KeyboardReset{}));
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector{stroke("ctrl", false), stroke("a", false), stroke("shift", false)}));
  EXPECT_TRUE(keyboard_.held_keys(kPhone).empty());

  // Nothing is left to release the second time.
  ASSERT_TRUE(run(kPhone, KeyboardReset{}));
  EXPECT_TRUE(injector_->take_key_strokes().empty());
}

TEST_F(RemoteKeyboardTest, APressWhileAModifierIsHeldCarriesTheModifier) {
  press(kPhone, "shift");
  press(kPhone, "A");
  release(kPhone, "a");  // the same key whatever its case
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector{stroke("shift", true), stroke("shift", true), stroke("A", true),
                         stroke("shift", true), stroke("a", false)}));
  EXPECT_EQ(keyboard_.held_keys(kPhone), (std::vector<std::string>{"shift"}));
}

TEST_F(RemoteKeyboardTest, EachDeviceReleasesOnlyItsOwnKeysAndASharedKeyStaysDown) {
  press(kPhone, "shift");
  press(kPhone, "a");
  press(kTablet, "shift");
  (void)injector_->take_key_strokes();

  // The phone leaves: its "a" goes up, the "shift" the tablet still holds stays down.
  ASSERT_TRUE(run(kPhone, KeyboardReset{}));
  EXPECT_EQ(injector_->take_key_strokes(), (std::vector{stroke("a", false)}));
  EXPECT_EQ(keyboard_.held_keys(kTablet), (std::vector<std::string>{"shift"}));

  release(kTablet, "shift");
  EXPECT_EQ(injector_->take_key_strokes(), (std::vector{stroke("shift", false)}));
}

TEST_F(RemoteKeyboardTest, AShortcutRunsAsAHotkeyAndSystemKeysAreRefused) {
  ASSERT_TRUE(run(kPhone, KeyboardKey{"c", {"primary"}}));
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector{stroke("ctrl", true), stroke("c", true), stroke("c", false),
                         stroke("ctrl", false)}));

  auto refused = run(kPhone, KeyboardKey{"system_spotlight", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "system key is unavailable on this platform: system_spotlight");
  EXPECT_TRUE(injector_->take_key_strokes().empty());
}

TEST_F(RemoteKeyboardTest, TextIsTypedAndATypingFailureIsTheResult) {
  ASSERT_TRUE(run(kPhone, KeyboardText{"héllo"}));
  EXPECT_EQ(injector_->take(),
            (std::vector<platform::RecordedInput>{platform::RecordedText{"héllo"}}));
  injector_->fail_typing("no focus");
  auto failed = run(kPhone, KeyboardText{"again"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "text input failed: no focus");
}

// ---- the worker thread --------------------------------------------------------------------

TEST_F(RemoteKeyboardTest, TheWorkerLetsGoOfADepartedDevicesKeys) {
  ASSERT_TRUE(handle_remote_keyboard_event(
      worker_, injector_, message_of(R"({"event":"key_down","key":"shift"})"), kPhone));
  ASSERT_TRUE(handle_remote_keyboard_event(
      worker_, injector_, message_of(R"({"event":"key_down","key":"x"})"), kPhone));
  drain_keyboard_worker(worker_);
  (void)injector_->take_key_strokes();

  // A disconnect without a key_up must not leave a key down.
  release_remote_keys_of(worker_, injector_, kPhone);
  drain_keyboard_worker(worker_);
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector{stroke("x", false), stroke("shift", false)}));

  release_remote_keys_of(worker_, injector_, kPhone);
  drain_keyboard_worker(worker_);
  EXPECT_TRUE(injector_->take_key_strokes().empty());
}

TEST_F(RemoteKeyboardTest, TheWorkerKeepsTheOrderSentAndRefusedEventsQueueNothing) {
  auto refused =
      handle_remote_keyboard_event(worker_, injector_, message_of(R"({"event":"tap"})"), kTablet);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kUnsupportedKeyboardEvent);
  for (const auto* text : {R"({"event":"key_down","key":"b"})", R"({"event":"key_up","key":"b"})",
                           R"({"event":"text","text":"ok"})"}) {
    ASSERT_TRUE(handle_remote_keyboard_event(worker_, injector_, message_of(text), kTablet))
        << text;
  }
  drain_keyboard_worker(worker_);
  EXPECT_EQ(injector_->take(),
            (std::vector<platform::RecordedInput>{stroke("b", true), stroke("b", false),
                                                  platform::RecordedText{"ok"}}));
}

}  // namespace
}  // namespace tessarix::trackpad
