// The deck in the state: the default deck's file bytes, every validation rule with its sentence,
// the deck step at start, the save with its failures and the keeping of an unreadable file, and
// the desktop command with its patch.
#include "state/deck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/standin/standin_data_protection.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/record.h"
#include "runtime/clock.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/stored_state.h"
#include "test_files.h"

namespace tessarix::state {
namespace {

using records::DeckButton;
using records::DeckPage;
using records::JsonValue;
using records::Profile;
using records::StoredDeckConfig;
using testing_support::contents_of;
using testing_support::names_in;
using testing_support::put_file;

JsonValue action(std::string_view json) {
  auto value = records::parse_json_value_text(json);
  EXPECT_TRUE(value) << json;
  return value ? *value : JsonValue();
}

// The default deck exactly as deck-profiles.json holds it after its first save.
constexpr std::string_view kDefaultDeckFile = R"({
  "activeProfileId": "default",
  "profiles": [
    {
      "id": "default",
      "name": "Daily Controls",
      "activePageId": "main",
      "pages": [
        {
          "id": "main",
          "name": "Main",
          "columns": 4,
          "buttons": [
            {
              "id": "mute",
              "label": "Mute",
              "iconAssetId": "builtin:volume-mute",
              "color": "#334155",
              "actions": [
                {
                  "type": "volume_mute"
                }
              ]
            },
            {
              "id": "play",
              "label": "Play",
              "iconAssetId": "builtin:play",
              "color": "#0f766e",
              "actions": [
                {
                  "type": "media_play_pause"
                }
              ]
            },
            {
              "id": "browser",
              "label": "Browser",
              "iconAssetId": "builtin:web",
              "color": "#2563eb",
              "actions": [
                {
                  "type": "open_url",
                  "url": "https://example.com/"
                }
              ]
            },
            {
              "id": "copy",
              "label": "Copy",
              "iconAssetId": "builtin:copy",
              "color": "#4b3b69",
              "actions": [
                {
                  "keys": [
                    "primary",
                    "c"
                  ],
                  "type": "hotkey"
                }
              ]
            }
          ]
        }
      ]
    }
  ]
})";

TEST(DefaultDeck, FileFormIsExactAndTheDeckIsValid) {
  const StoredDeckConfig deck = default_deck_config();
  EXPECT_EQ(deck_file_text(deck), kDefaultDeckFile);
  EXPECT_TRUE(validate_deck_config(deck.profiles, deck.active_profile_id, DeckActionCheck{}));
  auto read = parse_deck_profiles_file(kDefaultDeckFile);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, deck);
}

// ---- validation ---------------------------------------------------------------------------------

// Two profiles; both hold a page "main", which is allowed. One page without buttons.
StoredDeckConfig valid_deck() {
  DeckButton go{"b1",
                "Go",
                "builtin:play",
                "#0f766e",
                {action(R"({"type":"page_switch","pageId":"second"})")}};
  DeckButton back{"b2",
                  "Back",
                  std::nullopt,
                  "#ABCDEF",
                  {action(R"({"type":"profile_switch","profileId":"p1"})")}};
  Profile one{"p1",
              "One",
              "main",
              {DeckPage{"main", "Main", 4, {go}}, DeckPage{"second", "Second", 2, {}}}};
  Profile two{"p2", "Two", "main", {DeckPage{"main", "Main", 8, {back}}}};
  return StoredDeckConfig{"p1", {one, two}};
}

DeckButton& first_button(StoredDeckConfig& deck) {
  return deck.profiles[0].pages[0].buttons[0];
}

DeckButton numbered_button(std::size_t n) {
  return DeckButton{"extra-" + std::to_string(n),
                    "Extra",
                    std::nullopt,
                    "#000000",
                    {action(R"({"type":"volume_up"})")}};
}

struct RuleCase {
  const char* name;
  std::function<void(StoredDeckConfig&)> change;
  const char* error;  // nullptr: still valid
};

class DeckRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(DeckRules, FirstBrokenRuleNamesItsSentence) {
  StoredDeckConfig deck = valid_deck();
  GetParam().change(deck);
  auto valid = validate_deck_config(deck.profiles, deck.active_profile_id, DeckActionCheck{});
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(valid) << valid.error();
    return;
  }
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), GetParam().error);
}

const RuleCase kRuleCases[] = {
    {"NoProfiles", [](auto& d) { d.profiles.clear(); },
     "Deck configuration must contain between 1 and 32 profiles"},
    {"ThirtyThreeProfiles",
     [](auto& d) {
       while (d.profiles.size() < 33) d.profiles.push_back(d.profiles[1]);
     },
     "Deck configuration must contain between 1 and 32 profiles"},
    {"ThirtyTwoProfiles",
     [](auto& d) {
       Profile empty_page{"", "Spare", "spare", {DeckPage{"spare", "Spare", 4, {}}}};
       for (int k = 3; k <= 32; ++k) {
         empty_page.id = "p" + std::to_string(k);
         d.profiles.push_back(empty_page);
       }
     },
     nullptr},
    {"ActiveProfileMissing", [](auto& d) { d.active_profile_id = "p3"; },
     "Active profile does not exist"},
    {"EmptyProfileId", [](auto& d) { d.profiles[1].id = ""; },
     "Profiles must have unique IDs and names"},
    {"BlankProfileName", [](auto& d) { d.profiles[1].name = " \t\n"; },
     "Profiles must have unique IDs and names"},
    {"UnicodeBlankProfileName", [](auto& d) { d.profiles[1].name = "\u3000\u00a0"; },
     "Profiles must have unique IDs and names"},
    {"RepeatedProfileId", [](auto& d) { d.profiles[1].id = "p1"; },
     "Profiles must have unique IDs and names"},
    {"SharedProfileNames", [](auto& d) { d.profiles[1].name = "One"; }, nullptr},
    {"ProfileWithoutPages", [](auto& d) { d.profiles[1].pages.clear(); },
     "Each profile must contain between 1 and 32 pages"},
    {"ThirtyThreePages",
     [](auto& d) {
       for (int k = 0; k < 31; ++k)
         d.profiles[0].pages.push_back(DeckPage{"g" + std::to_string(k), "G", 4, {}});
     },
     "Each profile must contain between 1 and 32 pages"},
    {"ActivePageMissing", [](auto& d) { d.profiles[0].active_page_id = "gone"; },
     "Active page is missing from One"},
    {"EmptyPageId",
     [](auto& d) {
       d.profiles[0].pages.push_back(DeckPage{"", "Third", 4, {}});
     },
     "Pages must have unique IDs and names within a profile"},
    {"BlankPageName", [](auto& d) { d.profiles[0].pages[1].name = "  "; },
     "Pages must have unique IDs and names within a profile"},
    {"RepeatedPageIdInOneProfile",
     [](auto& d) {
       d.profiles[0].pages.push_back(DeckPage{"main", "Again", 4, {}});
     },
     "Pages must have unique IDs and names within a profile"},
    {"OneColumn", [](auto& d) { d.profiles[0].pages[1].columns = 1; },
     "Page columns or button count is outside the supported range"},
    {"NineColumns", [](auto& d) { d.profiles[0].pages[1].columns = 9; },
     "Page columns or button count is outside the supported range"},
    {"HundredAndTwentyNineButtons",
     [](auto& d) {
       for (std::size_t k = 0; k < 129; ++k)
         d.profiles[0].pages[1].buttons.push_back(numbered_button(k));
     },
     "Page columns or button count is outside the supported range"},
    {"HundredAndTwentyEightButtons",
     [](auto& d) {
       for (std::size_t k = 0; k < 128; ++k)
         d.profiles[0].pages[1].buttons.push_back(numbered_button(k));
     },
     nullptr},
    {"EmptyButtonId", [](auto& d) { first_button(d).id = ""; },
     "Buttons must have unique IDs, labels, and at least one action"},
    {"BlankLabel", [](auto& d) { first_button(d).label = "   "; },
     "Buttons must have unique IDs, labels, and at least one action"},
    {"LabelOf64Bytes", [](auto& d) { first_button(d).label = std::string(63, 'x') + " "; },
     nullptr},
    {"LabelOf65Bytes", [](auto& d) { first_button(d).label = std::string(65, 'x'); },
     "Buttons must have unique IDs, labels, and at least one action"},
    {"ButtonIdRepeatedInAnotherProfile",
     [](auto& d) { d.profiles[1].pages[0].buttons[0].id = "b1"; },
     "Buttons must have unique IDs, labels, and at least one action"},
    {"NoActions", [](auto& d) { first_button(d).actions.clear(); },
     "Buttons must have unique IDs, labels, and at least one action"},
    {"SeventeenActions",
     [](auto& d) { first_button(d).actions.resize(17, action(R"({"type":"volume_up"})")); },
     "Buttons must have unique IDs, labels, and at least one action"},
    {"SixteenActions",
     [](auto& d) { first_button(d).actions.resize(16, action(R"({"type":"volume_up"})")); },
     nullptr},
    {"BadIcon", [](auto& d) { first_button(d).icon_asset_id = "builtin:"; },
     "Button icon identifier is invalid"},
    {"EmptyIcon", [](auto& d) { first_button(d).icon_asset_id = ""; },
     "Button icon identifier is invalid"},
    {"FiveDigitColour", [](auto& d) { first_button(d).color = "#12345"; },
     "Button colors must use six-digit hexadecimal values"},
    // The icon is checked before the colour.
    {"IconBeforeColour",
     [](auto& d) {
       first_button(d).icon_asset_id = "Play";
       first_button(d).color = "red";
     },
     "Button icon identifier is invalid"},
    {"PageOfAnotherProfile",
     [](auto& d) {
       d.profiles[1].pages.push_back(DeckPage{"elsewhere", "Elsewhere", 4, {}});
       first_button(d).actions = {action(R"({"type":"page_switch","pageId":"elsewhere"})")};
     },
     "Button Go targets a missing page"},
    {"PageSwitchWithoutTarget",
     [](auto& d) { first_button(d).actions = {action(R"({"type":"page_switch"})")}; },
     "Button Go targets a missing page"},
    {"PageTargetIsComparedUntrimmed",
     [](auto& d) {
       first_button(d).actions = {action(R"({"type":"page_switch","pageId":"second "})")};
     },
     "Button Go targets a missing page"},
    {"MissingProfileTarget",
     [](auto& d) {
       d.profiles[1].pages[0].buttons[0].actions = {
           action(R"({"type":"profile_switch","profileId":"p3"})")};
     },
     "Button Back targets a missing profile"},
    {"ProfileTargetOfNumberType",
     [](auto& d) {
       d.profiles[1].pages[0].buttons[0].actions = {
           action(R"({"type":"profile_switch","profileId":1})")};
     },
     "Button Back targets a missing profile"},
};

INSTANTIATE_TEST_SUITE_P(Validation, DeckRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(DeckRules, ActionCheckRunsOnEveryActionBeforeItsTargetCheck) {
  StoredDeckConfig deck = valid_deck();
  std::vector<std::string> seen;
  DeckActionCheck check = [&](const JsonValue& a) -> std::expected<void, std::string> {
    seen.push_back(records::to_compact_text(a));
    if (a.get("refuse") != nullptr)
      return std::unexpected(std::string("open URL action is invalid"));
    return {};
  };
  EXPECT_TRUE(validate_deck_config(deck.profiles, deck.active_profile_id, check));
  EXPECT_EQ(seen.size(), 2u);

  // Refused by the action check: its text, although the target is missing too.
  deck.profiles[1].pages[0].buttons[0].actions = {
      action(R"({"type":"profile_switch","profileId":"p3","refuse":true})")};
  auto refused = validate_deck_config(deck.profiles, deck.active_profile_id, check);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "open URL action is invalid");
}

struct IdCase {
  std::string id;
  bool valid;
};

class IconIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(IconIds, MatchOneOfTheFourForms) {
  EXPECT_EQ(is_valid_icon_asset_id(GetParam().id), GetParam().valid) << GetParam().id;
}

const std::string kHex24 = "0123456789abcdefABCDEF01";

INSTANTIATE_TEST_SUITE_P(
    Validation, IconIds,
    ::testing::Values(
        IdCase{"builtin:volume-mute", true}, IdCase{"volume-mute", true},
        IdCase{"builtin:" + std::string(48, 'a'), true},
        IdCase{"builtin:" + std::string(49, 'a'), false}, IdCase{"builtin:", false},
        IdCase{"", false}, IdCase{"builtin:Play", false}, IdCase{"builtin:play.png", false},
        IdCase{"builtin:play_1", false}, IdCase{"app-icon-play", false},
        IdCase{"app-icon-custom-my-icon-abcdef.png", true},
        IdCase{"app-icon-custom-my-icon-ABCDEF123456.png", true},
        IdCase{"app-icon-custom-my-icon-abcde.png", false},
        IdCase{"app-icon-custom-my-icon-abcdef1.png", false},
        IdCase{"app-icon-custom-abcdef.png", false}, IdCase{"app-icon-custom--abcdef.png", false},
        IdCase{"app-icon-custom-" + std::string(48, 'z') + "-abcdef.png", true},
        IdCase{"app-icon-custom-" + std::string(49, 'z') + "-abcdef.png", false},
        IdCase{"app-icon-custom-My-abcdef.png", false},
        IdCase{"app-icon-photo-" + kHex24 + ".png", true},
        IdCase{"app-icon-photo-" + kHex24.substr(1) + ".png", false},
        IdCase{"app-icon-" + kHex24 + ".png", true}, IdCase{"app-icon-" + kHex24 + "0.png", false},
        IdCase{"app-icon-" + kHex24 + ".PNG", false},
        IdCase{"app-icon-" + kHex24.substr(0, 23) + "g.png", false}));

class Colours : public ::testing::TestWithParam<IdCase> {};

TEST_P(Colours, AreAHashAndSixHexDigits) {
  EXPECT_EQ(is_valid_button_color(GetParam().id), GetParam().valid) << GetParam().id;
}

INSTANTIATE_TEST_SUITE_P(Validation, Colours,
                         ::testing::Values(IdCase{"#334155", true}, IdCase{"#ABCDEF", true},
                                           IdCase{"#abcdeF", true}, IdCase{"#12345", false},
                                           IdCase{"123456", false}, IdCase{"#1234567", false},
                                           IdCase{"#12345g", false}, IdCase{"", false},
                                           IdCase{"##12345", false}));

// ---- the file at start and the save ------------------------------------------------------------

class DeckFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TESSARIX_CONFIG_DIR", "APPDATA", "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("TESSARIX_CONFIG_DIR", config_.c_str(), 1);
    clock_.set_system(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} +
                      std::chrono::hours{10} + std::chrono::minutes{15});
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void write_deck_file(std::string_view contents) {
    std::filesystem::create_directories(config_);
    put_file(config_ / "deck-profiles.json", contents);
  }
  std::string deck_file() { return contents_of(config_ / "deck-profiles.json"); }
  CompanionData load() { return load_stored_state(std::string(64, 'd'), clock_, protection_); }

  testing_support::TempFolder folder_;
  std::filesystem::path config_ = folder_.path() / "config";
  runtime::ManualClock clock_;
  platform::StandinDataProtection protection_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(DeckFileTest, ValidFileIsUsedAndAFirstSaveCreatesTheFolder) {
  StoredDeckConfig custom = valid_deck();
  write_deck_file(deck_file_text(custom));
  CompanionData data = load();
  EXPECT_EQ(data.snapshot.profiles, custom.profiles);
  EXPECT_EQ(data.snapshot.active_profile_id, "p1");
  EXPECT_FALSE(data.deck_file_unreadable);

  data.snapshot.active_profile_id = "p2";
  ASSERT_TRUE(save_deck_config_file(data, clock_));
  EXPECT_EQ(names_in(config_).count("deck-profiles.json"), 1u);
  for (const auto& name : names_in(config_)) EXPECT_EQ(name.find("corrupt"), std::string::npos);
  custom.active_profile_id = "p2";
  EXPECT_EQ(deck_file(), deck_file_text(custom));

  // A folder that does not exist yet is created by the save.
  std::filesystem::remove_all(config_);
  CompanionData fresh = load();
  EXPECT_EQ(fresh.snapshot.profiles, default_deck_config().profiles);
  EXPECT_FALSE(fresh.deck_file_unreadable) << "a missing file is nothing to keep";
  ASSERT_TRUE(save_deck_config_file(fresh, clock_));
  EXPECT_EQ(deck_file(), kDefaultDeckFile);
  EXPECT_EQ(deck_file().back(), '}');
}

struct UnreadableCase {
  const char* name;
  std::string contents;
};

class UnreadableDeckFile : public DeckFileTest,
                           public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableDeckFile, GivesTheDefaultDeckAndIsKeptAtTheFirstSave) {
  write_deck_file(GetParam().contents);
  CompanionData data = load();
  EXPECT_EQ(data.snapshot.profiles, default_deck_config().profiles);
  EXPECT_EQ(data.snapshot.active_profile_id, "default");
  EXPECT_TRUE(data.deck_file_unreadable);
  EXPECT_EQ(deck_file(), GetParam().contents) << "start never touches the file";

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_deck_config_file(data, clock_));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[quillmarsh] kept unreadable deck-profiles.json as "
            "deck-profiles.json.corrupt-20261215T101500Z\n");
  EXPECT_EQ(contents_of(config_ / "deck-profiles.json.corrupt-20261215T101500Z"),
            GetParam().contents);
  EXPECT_EQ(deck_file(), kDefaultDeckFile);
  EXPECT_FALSE(data.deck_file_unreadable);

  // Only the first save keeps anything.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_deck_config_file(data, clock_));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(names_in(config_).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    DeckAtStart, UnreadableDeckFile,
    ::testing::Values(
        UnreadableCase{"Empty", ""}, UnreadableCase{"OnlyWhiteSpace", " \n\t "},
        UnreadableCase{"NotJson", "{"},
        UnreadableCase{"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kDefaultDeckFile)},
        UnreadableCase{"TextAfterTheDeck", std::string(kDefaultDeckFile) + "x"},
        UnreadableCase{"ColumnsTooLarge",
                       R"({"activeProfileId":"p","profiles":[{"id":"p","name":"P",)"
                       R"("activePageId":"g","pages":[{"id":"g","name":"G","columns":256,)"
                       R"("buttons":[]}]}]})"},
        UnreadableCase{"FailsValidation", R"({"activeProfileId":"p","profiles":[]})"},
        UnreadableCase{"ActivePageMissing",
                       R"({"activeProfileId":"p","profiles":[{"id":"p","name":"P",)"
                       R"("activePageId":"x","pages":[{"id":"g","name":"G","columns":4,)"
                       R"("buttons":[]}]}]})"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DeckFileTest, KeptCopiesNeverReplaceEachOther) {
  write_deck_file("broken");
  put_file(config_ / "deck-profiles.json.corrupt-20261215T101500Z", "older");
  CompanionData data = load();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_deck_config_file(data, clock_));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quillmarsh] kept unreadable deck-profiles.json as "
            "deck-profiles.json.corrupt-20261215T101500Z-2\n");
  EXPECT_EQ(contents_of(config_ / "deck-profiles.json.corrupt-20261215T101500Z"), "older");
  EXPECT_EQ(contents_of(config_ / "deck-profiles.json.corrupt-20261215T101500Z-2"), "broken");
}

TEST_F(DeckFileTest, AnUnreadableFileThatCannotBeKeptIsNotOverwritten) {
  write_deck_file("broken");
  put_file(config_ / "deck-profiles.json.corrupt-20261215T101500Z", "");
  for (int k = 2; k <= 100; ++k) {
    put_file(config_ / ("deck-profiles.json.corrupt-20261215T101500Z-" + std::to_string(k)), "");
  }
  CompanionData data = load();
  auto saved = save_deck_config_file(data, clock_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "failed to save deck configuration at " +
                               (config_ / "deck-profiles.json").string() +
                               ": could not keep unreadable deck-profiles.json: too many kept "
                               "copies named deck-profiles.json.corrupt-20261215T101500Z");
  EXPECT_EQ(deck_file(), "broken");
  EXPECT_TRUE(data.deck_file_unreadable) << "the next save tries again";

  // Gone by the time of the save: nothing to keep, the save just writes.
  std::filesystem::remove(config_ / "deck-profiles.json");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_deck_config_file(data, clock_));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(deck_file(), kDefaultDeckFile);
}

TEST_F(DeckFileTest, SaveFailures) {
  CompanionData data = load();

  // The target is a folder: the replacing rename fails and the folder stays.
  std::filesystem::create_directories(config_ / "deck-profiles.json" / "inside");
  auto blocked = save_deck_config_file(data, clock_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "failed to save deck configuration at " +
                                 (config_ / "deck-profiles.json").string() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(config_ / "deck-profiles.json" / "inside"));

  // The configuration folder lies below a regular file.
  put_file(folder_.path() / "plain-file", "x");
  ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "plain-file" / "config").c_str(), 1);
  auto no_folder = save_deck_config_file(data, clock_);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "could not create configuration directory: Not a directory");

  ::unsetenv("TESSARIX_CONFIG_DIR");
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  CompanionData without_folder = load();
  EXPECT_EQ(without_folder.snapshot.profiles, default_deck_config().profiles);
  auto unavailable = save_deck_config_file(without_folder, clock_);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "configuration directory unavailable");
}

// ---- the desktop command -----------------------------------------------------------------------

class SaveDeckCommandTest : public DeckFileTest {
 protected:
  void SetUp() override {
    DeckFileTest::SetUp();
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
    CompanionStateOptions options;
    options.clock = clock_shared_;
    options.data_protection = protection_shared_;
    options.wiring = wiring_;
    auto started = try_new_companion_state(std::move(options));
    ASSERT_TRUE(started) << started.error();
    state_.emplace(std::move(started->state));
  }

  // Without a deck action check until a test sets one.
  std::shared_ptr<Wiring> wiring_ = std::make_shared<Wiring>();

  std::shared_ptr<runtime::ManualClock> clock_shared_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::StandinDataProtection> protection_shared_ =
      std::make_shared<platform::StandinDataProtection>();
  std::optional<CompanionState> state_;
};

TEST_F(SaveDeckCommandTest, RefusedDeckChangesNothing) {
  auto events = state_->events.subscribe();
  StoredDeckConfig deck = valid_deck();
  auto refused = save_deck_config(*state_, deck.profiles, "p9");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Active profile does not exist");
  EXPECT_EQ(state_->state->lock()->snapshot.active_profile_id, "default");
  EXPECT_FALSE(std::filesystem::exists(config_ / "deck-profiles.json"));
  EXPECT_EQ(events.try_receive().status, runtime::ReceiveStatus::empty);
}

TEST_F(SaveDeckCommandTest, TheWiringsActionCheckServesTheCommand) {
  wiring_->deck_action_check = [](const JsonValue& a) -> std::expected<void, std::string> {
    if (a.get("type") == nullptr) return std::unexpected(std::string("deck action has no type"));
    return {};
  };
  StoredDeckConfig deck = valid_deck();
  first_button(deck).actions = {action(R"({"url":"x"})")};
  auto refused = save_deck_config(*state_, deck.profiles, deck.active_profile_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "deck action has no type");
  wiring_->deck_action_check = {};
  EXPECT_TRUE(save_deck_config(*state_, deck.profiles, deck.active_profile_id))
      << "without a check every action passes its own fields";
}

TEST_F(SaveDeckCommandTest, SavedDeckIsStoredAndPatched) {
  auto events = state_->events.subscribe();
  StoredDeckConfig deck = valid_deck();
  ASSERT_TRUE(save_deck_config(*state_, deck.profiles, deck.active_profile_id));
  EXPECT_EQ(state_->state->lock()->snapshot.profiles, deck.profiles);
  EXPECT_EQ(deck_file(), deck_file_text(deck));
  auto message = events.try_receive();
  ASSERT_EQ(message.status, runtime::ReceiveStatus::message);
  EXPECT_EQ(message.message->text,
            R"({"state":{"activeProfileId":"p1","profiles":)" +
                records::to_compact_text(records::to_json_value(deck.profiles)) +
                R"(},"type":"state.patch"})");
  EXPECT_EQ(events.try_receive().status, runtime::ReceiveStatus::empty);
}

TEST_F(SaveDeckCommandTest, FailedSaveKeepsTheNewDeckAndSendsNoPatch) {
  auto events = state_->events.subscribe();
  std::filesystem::create_directories(config_ / "deck-profiles.json" / "inside");
  StoredDeckConfig deck = valid_deck();
  auto failed = save_deck_config(*state_, deck.profiles, deck.active_profile_id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to save deck configuration at " +
                                (config_ / "deck-profiles.json").string() + ": Is a directory");
  auto data = state_->state->lock();
  EXPECT_EQ(data->snapshot.profiles, deck.profiles);
  EXPECT_EQ(data->snapshot.active_profile_id, "p1");
  EXPECT_EQ(events.try_receive().status, runtime::ReceiveStatus::empty);
}

}  // namespace
}  // namespace tessarix::state
