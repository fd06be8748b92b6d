// The deck records: the deck file form byte for byte, the key order of their value form, and the
// two readers with the positional form and the exact error texts.
#include "records/deck_records.h"

#include <gtest/gtest.h>

#include <string>

#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/record.h"

namespace tessarix::records {
namespace {

JsonValue parsed(std::string_view text) {
  auto value = parse_json_value_text(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : JsonValue();
}

StoredDeckConfig one_button_deck() {
  DeckButton copy{"copy",
                  "Copy",
                  "builtin:copy",
                  "#4b3b69",
                  {parsed(R"({"type":"hotkey","keys":["primary","c"]})")}};
  DeckPage page{"main", "Main", 4, {copy}};
  Profile profile{"default", "Daily Controls", "main", {page}};
  return StoredDeckConfig{"default", {profile}};
}

TEST(DeckFileForm, OneButtonDeckIsWrittenExactly) {
  const std::string expected = R"({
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
  EXPECT_EQ(to_indented_json(one_button_deck()), expected);
}

TEST(DeckFileForm, PageWithoutButtonsShowsAnEmptyList) {
  StoredDeckConfig deck = one_button_deck();
  deck.profiles[0].pages[0].buttons.clear();
  const std::string expected = R"({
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
          "buttons": []
        }
      ]
    }
  ]
})";
  EXPECT_EQ(to_indented_json(deck), expected);
}

TEST(DeckValueForm, KeysComeOutInByteOrderAndAnAbsentIconLeavesNoKey) {
  StoredDeckConfig deck = one_button_deck();
  DeckButton plain{"plain", "Plain", std::nullopt, "#000000", {parsed(R"({"type":"volume_up"})")}};
  deck.profiles[0].pages[0].buttons.push_back(plain);
  EXPECT_EQ(to_compact_text(to_json_value(deck.profiles)),
            R"([{"activePageId":"main","id":"default","name":"Daily Controls","pages":[)"
            R"({"buttons":[)"
            R"({"actions":[{"keys":["primary","c"],"type":"hotkey"}],"color":"#4b3b69",)"
            R"("iconAssetId":"builtin:copy","id":"copy","label":"Copy"},)"
            R"({"actions":[{"type":"volume_up"}],"color":"#000000","id":"plain","label":"Plain"}],)"
            R"("columns":4,"id":"main","name":"Main"}]}])");
  const std::string file = to_indented_json(deck);
  EXPECT_EQ(file.find("null"), std::string::npos) << "an absent icon is never written as null";
  EXPECT_EQ(file.find("iconAssetId"), file.rfind("iconAssetId")) << "only the first has one";
}

TEST(DeckReading, IconNullOrAbsentIsNoneAndEmptyTextStaysPresent) {
  auto read = read_json_text<std::vector<DeckButton>>(
      R"([{"id":"a","label":"A","iconAssetId":null,"color":"#000000","actions":[]},
          {"id":"b","label":"B","color":"#000000","actions":[]},
          {"id":"c","label":"C","iconAssetId":"","color":"#000000","actions":[]}])");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_FALSE((*read)[0].icon_asset_id);
  EXPECT_FALSE((*read)[1].icon_asset_id);
  EXPECT_EQ((*read)[2].icon_asset_id, "");
  EXPECT_EQ(to_compact_json((*read)[0]),
            R"({"id":"a","label":"A","color":"#000000","actions":[]})");
  EXPECT_EQ(to_compact_json((*read)[2]),
            R"({"id":"c","label":"C","iconAssetId":"","color":"#000000","actions":[]})");
}

TEST(DeckReading, ActionsAreKeptAsValuesSortedWithTheirLastRepeatedKey) {
  auto read = read_json_text<DeckButton>(
      R"({"id":"web","label":"Web","color":"#000000","actions":[
          {"url":"https://a.example/","type":"open_url","url":"https://b.example/"},
          7, -3, 2.5, "text", null]})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(to_compact_text(JsonValue(read->actions)),
            R"([{"type":"open_url","url":"https://b.example/"},7,-3,2.5,"text",null])");
  ASSERT_NE(read->actions[1].as_u64(), nullptr) << "numbers keep their kind";
  ASSERT_NE(read->actions[2].as_i64(), nullptr);
  ASSERT_NE(read->actions[3].as_f64(), nullptr);
}

TEST(DeckReading, UnknownKeysAtEveryLevelAreSkipped) {
  auto read = read_json_text<StoredDeckConfig>(
      R"({"version":2,"activeProfileId":"p","profiles":[{"id":"p","name":"P","extra":{"deep":[1]},
          "activePageId":"g","pages":[{"id":"g","name":"G","columns":3,"hint":"x","buttons":[
          {"id":"b","label":"B","color":"#000000","actions":[],"size":"large"}]}]}]})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(to_compact_json(*read),
            R"({"activeProfileId":"p","profiles":[{"id":"p","name":"P","activePageId":"g",)"
            R"("pages":[{"id":"g","name":"G","columns":3,"buttons":[)"
            R"({"id":"b","label":"B","color":"#000000","actions":[]}]}]}]})");
}

TEST(DeckReading, EveryRecordAlsoReadsAsTheArrayOfItsValues) {
  auto read = read_json_text<StoredDeckConfig>(
      R"(["p",[["p","P","g",[["g","G",4,[["b","B",null,"#000000",[{"type":"volume_up"}]],
                                           ["c","C","builtin:copy","#000000",[]]]]]]]])");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->active_profile_id, "p");
  const DeckPage& page = read->profiles.at(0).pages.at(0);
  EXPECT_EQ(page.columns, 4);
  EXPECT_FALSE(page.buttons.at(0).icon_asset_id);
  EXPECT_EQ(page.buttons.at(1).icon_asset_id, "builtin:copy");
}

struct ReadErrorCase {
  const char* text;
  const char* error;
};

class DeckReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(DeckReadErrors, NameTheRecordAndThePosition) {
  auto read = read_json_text<StoredDeckConfig>(GetParam().text);
  ASSERT_FALSE(read) << GetParam().text;
  EXPECT_EQ(read.error().to_string(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    DeckReading, DeckReadErrors,
    ::testing::Values(
        ReadErrorCase{R"(["p"])",
                      "invalid length 1, expected struct StoredDeckConfig with 2 elements at line "
                      "1 column 5"},
        ReadErrorCase{R"(["p",[["p","P","g"]]])",
                      "invalid length 3, expected struct Profile with 4 elements at line 1 "
                      "column 19"},
        ReadErrorCase{R"(["p",[["p","P","g",[["g","G",4]]]]])",
                      "invalid length 3, expected struct DeckPage with 4 elements at line 1 "
                      "column 31"},
        ReadErrorCase{R"(["p",[["p","P","g",[["g","G",4,[["b","B",null,"#000000"]]]]]]])",
                      "invalid length 4, expected struct DeckButton with 5 elements at line 1 "
                      "column 56"},
        // The icon must be there in the positional form, even as null: left out, the colour
        // takes its place and the actions the colour's.
        ReadErrorCase{R"(["p",[["p","P","g",[["g","G",4,[["b","B","#000000",[]]]]]]]])",
                      "invalid type: sequence, expected a string at line 1 column 51"},
        ReadErrorCase{R"(["p",[["p","P","g",[["g","G",4,[["b","B",null,"#000000",[],1]]]]]]])",
                      "trailing characters at line 1 column 60"},
        ReadErrorCase{R"(5)",
                      "invalid type: integer `5`, expected struct StoredDeckConfig at "
                      "line 1 column 1"},
        ReadErrorCase{R"({"activeProfileId":"p","profiles":[true]})",
                      "invalid type: boolean `true`, expected struct Profile at line 1 column 39"},
        ReadErrorCase{R"({"profiles":[],"activeProfileId":"p","profiles":[]})",
                      "duplicate field `profiles` at line 1 column 47"},
        // Of several missing keys, the first in declared order is named.
        ReadErrorCase{R"({"activeProfileId":"p","profiles":[{"pages":[]}]})",
                      "missing field `id` at line 1 column 47"},
        ReadErrorCase{R"({"activeProfileId":"p","profiles":[{"id":"p","name":"P",
"activePageId":"g","pages":[{"id":"g","name":"G","buttons":[]}]}]})",
                      "missing field `columns` at line 2 column 62"}));

struct ColumnsCase {
  const char* columns;
  bool accepted;
};

class DeckColumns : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(DeckColumns, AnyIntegerFrom0To255Reads) {
  const std::string text =
      std::string(R"({"id":"g","name":"G","columns":)") + GetParam().columns + R"(,"buttons":[]})";
  auto read = read_json_text<DeckPage>(text);
  EXPECT_EQ(read.has_value(), GetParam().accepted) << text;
}

INSTANTIATE_TEST_SUITE_P(DeckReading, DeckColumns,
                         ::testing::Values(ColumnsCase{"0", true}, ColumnsCase{"255", true},
                                           ColumnsCase{"4", true}, ColumnsCase{"256", false},
                                           ColumnsCase{"-1", false}, ColumnsCase{"4.5", false},
                                           ColumnsCase{"4e0", false}, ColumnsCase{R"("4")", false},
                                           ColumnsCase{"null", false}));

TEST(DeckValueReading, SameShapesWithoutPositions) {
  auto read = read_json_value<std::vector<Profile>>(
      parsed(R"([{"id":"p","name":"P","activePageId":"g","pages":[["g","G",2,[]]],"id":"q"}])"));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->at(0).id, "q") << "the parsed value kept the last of a repeated key";
  EXPECT_EQ(read->at(0).pages.at(0).columns, 2);

  auto short_button = read_json_value<DeckButton>(parsed(R"(["b","B",null,"#000000"])"));
  ASSERT_FALSE(short_button);
  EXPECT_EQ(short_button.error().to_string(),
            "invalid length 4, expected struct DeckButton with 5 elements");
  auto wrong = read_json_value<std::vector<Profile>>(parsed(R"(["p"])"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), R"(invalid type: string "p", expected struct Profile)");
}

}  // namespace
}  // namespace tessarix::records
