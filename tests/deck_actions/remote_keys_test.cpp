// The remote keyboard's helpers: accepted names, text normalisation, modifiers, the strokes of
// one remote key, typed text and the system space keys.
#include "deck_actions/remote_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/standin/recording_input_injector.h"

namespace tessarix::deck_actions {
namespace {

using platform::KeyStroke;

TEST(RemoteKeys, AcceptsTheNamedKeysAndPrintableCharacters) {
  for (const char* key : {"up", "F9", "Numpad_0", "system_media_play_pause", "system_space_left",
                          "primary", "a", "\xc3\xa9", " ", "~"}) {
    EXPECT_TRUE(is_supported_remote_key(key)) << key;
  }
  for (const char* key : {"", "f13", "ab", "\x7f", "\xc2\x85", "\t", " a", "insert", "snapshot"}) {
    EXPECT_FALSE(is_supported_remote_key(key)) << key;
  }
}

TEST(RemoteKeys, NormalisesLineEndsAndSpaces) {
  EXPECT_EQ(normalize_remote_key_text(""), std::nullopt);
  EXPECT_EQ(normalize_remote_key_text("\r\n"), "enter");
  EXPECT_EQ(normalize_remote_key_text("\n"), "enter");
  EXPECT_EQ(normalize_remote_key_text(" "), "space");
  EXPECT_EQ(normalize_remote_key_text("  "), "  ");
  EXPECT_EQ(normalize_remote_key_text("Tab"), "Tab");
}

TEST(RemoteKeys, ModifierChecksAreExactWhileCanonicalFormsForgiveCase) {
  const std::vector<std::string> exact = {"fn", "alt", "ctrl", "meta", "shift", "primary"};
  EXPECT_FALSE(check_remote_modifiers(exact));
  const std::vector<std::string> capital = {"Ctrl"};
  EXPECT_TRUE(check_remote_modifiers(capital));
  EXPECT_EQ(canonical_modifier(" Ctrl "), "ctrl");
  EXPECT_EQ(canonical_modifier("primary"), "ctrl");
  EXPECT_EQ(canonical_modifier("Option"), "alt");
  EXPECT_EQ(canonical_modifier("win"), "meta");
  EXPECT_EQ(canonical_modifier("fn"), std::nullopt);
}

class RemoteKeyInjectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
};

TEST_F(RemoteKeyInjectionTest, PressesModifiersInFixedOrderAndNeverReleasesThem) {
  const std::vector<std::string> primary_shift = {"shift", "primary"};
  ASSERT_TRUE(run_remote_key(*injector_, "a", false, primary_shift));
  EXPECT_EQ(injector_->take_key_strokes(),
            (std::vector<KeyStroke>{{17, false, true}, {16, false, true}, {65, false, false}}));

  // A key that is a modifier itself brings no modifier strokes.
  const std::vector<std::string> ctrl = {"ctrl"};
  ASSERT_TRUE(run_remote_key(*injector_, "Shift", true, ctrl));
  EXPECT_EQ(injector_->take_key_strokes(), (std::vector<KeyStroke>{{16, false, true}}));
}

TEST_F(RemoteKeyInjectionTest, AKeyOutsideTheTableSendsNothing) {
  const std::vector<std::string> ctrl = {"ctrl"};
  const auto sent = run_remote_key(*injector_, "\xc3\xa9", true, ctrl);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "unsupported Windows key: \xc3\xa9");
  EXPECT_TRUE(injector_->take().empty());
}

TEST_F(RemoteKeyInjectionTest, TypesTextAndReportsTheInjectorsFailure) {
  ASSERT_TRUE(type_remote_text(*injector_, "h\xc3\xa9llo"));
  EXPECT_EQ(injector_->take(),
            (std::vector<platform::RecordedInput>{platform::RecordedText{"h\xc3\xa9llo"}}));
  injector_->fail_typing("no keyboard");
  EXPECT_EQ(type_remote_text(*injector_, "x").error(), "text input failed: no keyboard");
}

TEST_F(RemoteKeyInjectionTest, ForwardsOnlyTheTwoSpaceKeysToTheGestureWorker) {
  EXPECT_EQ(forward_system_space_key("system_space_left", {}).error(),
            "trackpad system-key worker unavailable");
  std::vector<std::string> forwarded;
  const SystemSpaceKeySink sink = [&](std::string_view key) {
    forwarded.emplace_back(key);
    return true;
  };
  EXPECT_TRUE(forward_system_space_key("system_space_left", sink));
  EXPECT_TRUE(forward_system_space_key("system_space_right", sink));
  EXPECT_EQ(forward_system_space_key("system_spotlight", sink).error(),
            "unsupported trackpad system key");
  EXPECT_EQ(forwarded, (std::vector<std::string>{"system_space_left", "system_space_right"}));
  const SystemSpaceKeySink closed = [](std::string_view) { return false; };
  EXPECT_EQ(forward_system_space_key("system_space_right", closed).error(),
            "trackpad system-key worker unavailable");
}

TEST(AccessibilityStatus, IsTheFixedNativeAnswer) {
  const auto status = native_accessibility_status();
  EXPECT_FALSE(status.supported);
  EXPECT_TRUE(status.granted);
  EXPECT_FALSE(status.requires_installation);
  EXPECT_EQ(status.input_backend, "native");
  EXPECT_EQ(native_accessibility_repair(), status);
}

}  // namespace
}  // namespace tessarix::deck_actions
