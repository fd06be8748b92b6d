// Record declarations: one declaration gives the three written forms and the readers over text and
// over values, with the field rules (required, optional, default) and their exact error texts.
#include "records/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessarix::records {
namespace {

struct Member {
  std::string id;
  std::optional<std::string> note;
  std::uint8_t level = 3;
  std::vector<std::string> tags;
};

struct Roster {
  std::string title;
  std::vector<Member> members;
  std::optional<double> score;
  std::optional<bool> open;
  JsonValue extra;
};

struct Manifest {
  std::string version;
  std::string url;
};

struct Meter {
  std::uint32_t count = 0;
  float ratio = 0;
  std::int32_t offset = 0;
  std::map<std::string, std::uint32_t> totals;
};

struct Pointer {
  double x = 0;
  double y = 0;
};
struct Key {
  std::string key;
  bool down = false;
};
struct Reset {};
using Gesture = std::variant<Pointer, Key, Reset>;

}  // namespace

template <>
inline constexpr auto record_of<Member> = record("Member", field("id", &Member::id),
                                                 field("note", &Member::note),
                                                 field("level", &Member::level).with_default(),
                                                 field("tags", &Member::tags).with_default());
template <>
inline constexpr auto record_of<Roster> =
    record("Roster", field("title", &Roster::title), field("members", &Roster::members),
           field("score", &Roster::score).leave_out_when_absent(), field("open", &Roster::open),
           field("extra", &Roster::extra).with_default());
template <>
inline constexpr auto record_of<Manifest> = record("Manifest", field("version", &Manifest::version),
                                                   field("url", &Manifest::url))
                                                .deny_unknown_fields();
template <>
inline constexpr auto record_of<Meter> = record("Meter", field("count", &Meter::count),
                                                field("ratio", &Meter::ratio),
                                                field("offset", &Meter::offset),
                                                field("totals", &Meter::totals).with_default());
template <>
inline constexpr auto record_of<Pointer> = record("Pointer", field("x", &Pointer::x),
                                                  field("y", &Pointer::y));
template <>
inline constexpr auto record_of<Key> = record("Key", field("key", &Key::key),
                                              field("down", &Key::down));
template <>
inline constexpr auto record_of<Reset> = record("Reset");
template <>
inline constexpr auto tagged_of<Gesture> = tagged("Gesture", "type", {"pointer", "key", "reset"});

namespace {

Roster sample_roster() {
  Roster r;
  r.title = "Team";
  r.members.push_back(Member{"a", std::nullopt, 1, {}});
  r.members.push_back(Member{"b", "note", 2, {"x", "y"}});
  r.open = true;
  return r;
}

TEST(RecordWriter, IndentedFormInDeclaredOrder) {
  EXPECT_EQ(to_indented_json(sample_roster()),
            "{\n"
            "  \"title\": \"Team\",\n"
            "  \"members\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"note\": null,\n"
            "      \"level\": 1,\n"
            "      \"tags\": []\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"note\": \"note\",\n"
            "      \"level\": 2,\n"
            "      \"tags\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"open\": true,\n"
            "  \"extra\": null\n"
            "}");
}

TEST(RecordWriter, CompactAndValueForms) {
  Roster r = sample_roster();
  r.score = 2.0;
  r.extra = JsonValue(JsonObject{{"z", 1}, {"a", JsonArray{}}});
  EXPECT_EQ(
      to_compact_json(r),
      R"({"title":"Team","members":[{"id":"a","note":null,"level":1,"tags":[]},)"
      R"({"id":"b","note":"note","level":2,"tags":["x","y"]}],"score":2.0,"open":true,"extra":{"a":[],"z":1}})");
  // The value form lists keys in byte order.
  EXPECT_EQ(
      to_compact_text(to_json_value(r)),
      R"({"extra":{"a":[],"z":1},"members":[{"id":"a","level":1,"note":null,"tags":[]},)"
      R"({"id":"b","level":2,"note":"note","tags":["x","y"]}],"open":true,"score":2.0,"title":"Team"})");
}

TEST(RecordWriter, SingleFloatWidenedExactly) {
  Meter m{7, 12.3f, -5, {}};
  EXPECT_EQ(to_compact_text(to_json_value(m)),
            R"({"count":7,"offset":-5,"ratio":12.300000190734863,"totals":{}})");
}

TEST(RecordReader, ReadsBackWhatItWrites) {
  Roster r = sample_roster();
  r.score = 0.25;
  r.extra = JsonValue(JsonArray{1, "two", nullptr});
  auto back = read_json_bytes<Roster>(to_indented_json(r));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(to_compact_json(*back), to_compact_json(r));
  auto from_value = read_json_value<Roster>(to_json_value(r));
  ASSERT_TRUE(from_value) << from_value.error().to_string();
  EXPECT_EQ(to_compact_json(*from_value), to_compact_json(r));
}

TEST(RecordReader, DefaultsAndOptionals) {
  auto m = read_json_bytes<Member>(R"({"id":"x"})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->level, 3);
  EXPECT_FALSE(m->note);
  EXPECT_TRUE(m->tags.empty());
  auto with_null = read_json_bytes<Member>(R"({"id":"x","note":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->note);
  // null is a wrong type for a key that only has a default.
  EXPECT_EQ(read_json_bytes<Member>(R"({"id":"x","level":null})").error().to_string(),
            "invalid type: null, expected u8 at line 1 column 22");
}

TEST(RecordReader, UnknownKeysAreSkippedWhateverTheyHold) {
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  auto m = read_json_bytes<Member>(R"({"id":"x","deep":)" + deep + R"(,"big":1e999,"s":"\ud800"})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->id, "x");
  // The same value read as a generic value is refused.
  EXPECT_FALSE(parse_json_value_bytes(R"({"big":1e999})"));
  EXPECT_FALSE(parse_json_value_bytes("[" + deep + "]"));
}

struct RecordErrorCase {
  std::string input;
  std::string printed;
};

void PrintTo(const RecordErrorCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.input); }

class MemberErrors : public ::testing::TestWithParam<RecordErrorCase> {};

TEST_P(MemberErrors, PrintedError) {
  auto result = read_json_bytes<Member>(GetParam().input);
  ASSERT_FALSE(result) << GetParam().input;
  EXPECT_EQ(result.error().to_string(), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    RecordReader, MemberErrors,
    ::testing::Values(
        RecordErrorCase{R"({"level":1})", "missing field `id` at line 1 column 11"},
        RecordErrorCase{R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        RecordErrorCase{R"({"id":"a","level":300})",
                        "invalid value: integer `300`, expected u8 at line 1 column 21"},
        RecordErrorCase{R"({"id":"a","level":-1})",
                        "invalid value: integer `-1`, expected u8 at line 1 column 20"},
        RecordErrorCase{R"({"id":"a","level":1.5})",
                        "invalid type: floating point `1.5`, expected u8 at line 1 column 21"},
        RecordErrorCase{R"({"id":7})",
                        "invalid type: integer `7`, expected a string at line 1 column 7"},
        RecordErrorCase{R"({"id":"a","tags":"x"})",
                        "invalid type: string \"x\", expected a sequence at line 1 column 20"},
        RecordErrorCase{R"({"id":"a","tags":[1]})",
                        "invalid type: integer `1`, expected a string at line 1 column 19"},
        RecordErrorCase{
            R"("member")",
            "invalid type: string \"member\", expected struct Member at line 1 column 8"},
        RecordErrorCase{
            R"(["a"])",
            "invalid length 1, expected struct Member with 4 elements at line 1 column 5"},
        RecordErrorCase{
            R"([])", "invalid length 0, expected struct Member with 4 elements at line 1 column 2"},
        RecordErrorCase{R"(["a",null,1,[],5])", "trailing characters at line 1 column 16"},
        RecordErrorCase{R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
        RecordErrorCase{R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
        RecordErrorCase{R"({"id":)", "EOF while parsing a value at line 1 column 6"}));

TEST(RecordReader, ArrayFormTakesDefaultsForTrailingKeys) {
  auto m = read_json_bytes<Member>(R"(["a",null])");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->id, "a");
  EXPECT_EQ(m->level, 3);
  auto full = read_json_bytes<Member>(R"(["a","n",9,["t"]])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->note, "n");
  EXPECT_EQ(full->tags, std::vector<std::string>{"t"});
}

TEST(RecordReader, FromValueHasNoPosition) {
  auto bad = read_json_value<Member>(parse_json_value_bytes(R"({"id":"a","level":300})").value());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid value: integer `300`, expected u8");
  auto surplus = read_json_value<Member>(parse_json_value_bytes(R"(["a",null,1,[],5])").value());
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().to_string(), "invalid length 5, expected fewer elements in array");
  auto short_array = read_json_value<Member>(parse_json_value_bytes(R"(["a"])").value());
  EXPECT_EQ(short_array.error().to_string(),
            "invalid length 1, expected struct Member with 4 elements");
  auto wrong = read_json_value<Meter>(
      parse_json_value_bytes(R"({"count":1.5,"ratio":1,"offset":0})").value());
  EXPECT_EQ(wrong.error().to_string(), "invalid type: floating point `1.5`, expected u32");
}

TEST(RecordReader, IntegerWidthsAndFloats) {
  auto m = read_json_bytes<Meter>(
      R"({"count":4294967295,"ratio":1,"offset":-2147483648,"totals":{"a":1}})");
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->count, 4294967295u);
  EXPECT_EQ(m->ratio, 1.0f);
  EXPECT_EQ(m->offset, INT32_MIN);
  EXPECT_EQ(m->totals.at("a"), 1u);
  EXPECT_EQ(read_json_bytes<Meter>(R"({"count":4294967296,"ratio":1,"offset":0})").error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_json_bytes<Meter>(R"({"count":1,"ratio":1,"offset":2147483648})").error().message,
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read_json_bytes<Meter>(R"({"count":1e2,"ratio":1,"offset":0})").error().message,
            "invalid type: floating point `100.0`, expected u32");
}

TEST(RecordReader, UnknownFieldsRefusedWhereDeclared) {
  auto m = read_json_bytes<Manifest>(R"({"version":"1","extra":true,"url":"u"})");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().to_string(),
            "unknown field `extra`, expected `version` or `url` at line 1 column 22");
  EXPECT_TRUE(read_json_bytes<Manifest>(R"({"version":"1","url":"u"})"));
}

TEST(TaggedRecord, ReadsVariantByTag) {
  auto p = read_json_bytes<Gesture>(R"({"x":1,"y":2.5,"type":"pointer"})");
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_TRUE(std::holds_alternative<Pointer>(*p));
  EXPECT_EQ(std::get<Pointer>(*p).y, 2.5);
  auto r =
      read_json_value<Gesture>(parse_json_value_bytes(R"({"type":"reset","extra":1})").value());
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<Reset>(*r));
}

TEST(TaggedRecord, Errors) {
  EXPECT_EQ(read_json_bytes<Gesture>(R"({"x":1})").error().message, "missing field `type`");
  EXPECT_EQ(read_json_bytes<Gesture>(R"({"type":"key","type":"key"})").error().message,
            "duplicate field `type`");
  EXPECT_EQ(read_json_bytes<Gesture>(R"({"type":"jump"})").error().message,
            "unknown variant `jump`, expected one of `pointer`, `key`, `reset`");
  EXPECT_EQ(read_json_bytes<Gesture>(R"({"type":1})").error().message,
            "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(read_json_bytes<Gesture>(R"({"type":"key","key":"a","down":1})").error().message,
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_json_bytes<Gesture>(R"("x")").error().message,
            "invalid type: string \"x\", expected internally tagged enum Gesture");
}

TEST(TaggedRecord, WritesTagFirstInTextAndSortedInValue) {
  Gesture g = Key{"a", true};
  EXPECT_EQ(to_compact_json(g), R"({"type":"key","key":"a","down":true})");
  EXPECT_EQ(to_compact_text(to_json_value(g)), R"({"down":true,"key":"a","type":"key"})");
  EXPECT_EQ(to_compact_json(Gesture{Reset{}}), R"({"type":"reset"})");
}

}  // namespace
}  // namespace tessarix::records
