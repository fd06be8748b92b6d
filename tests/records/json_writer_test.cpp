// The bytes of the JSON writer: number text, string escaping, object key order, and the compact
// and indented layouts of both JsonValue trees and the streaming JsonTextWriter.
#include "records/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "records/json_value.h"

namespace {

using tessarix::records::append_compact_text;
using tessarix::records::float_text_for_message;
using tessarix::records::JsonArray;
using tessarix::records::JsonObject;
using tessarix::records::JsonTextWriter;
using tessarix::records::JsonValue;
using tessarix::records::to_compact_text;
using tessarix::records::to_indented_text;
using tessarix::records::write_json_escaped_string;
using tessarix::records::write_json_float;
using tessarix::records::write_json_string_value;

using Layout = JsonTextWriter::Layout;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string float_text(double d) {
  std::string out;
  write_json_float(out, d);
  return out;
}

std::string streamed_float(Layout layout, double d) {
  std::string out;
  JsonTextWriter writer(layout, out);
  writer.floating(d);
  return out;
}

struct FloatCase {
  double value;
  const char* text;
};

// Every form must give the same text: the plain writer, a JsonValue, and both streaming layouts.
TEST(JsonWriter, FloatForms) {
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {12.34, "12.34"},
      {-12.34, "-12.34"},
      {0.001234, "0.001234"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {-1.5e-5, "-0.000015"},
      {1e-6, "1e-6"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {1e100, "1e+100"},
      {0.1, "0.1"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
    EXPECT_EQ(to_compact_text(JsonValue(c.value)), c.text);
    EXPECT_EQ(streamed_float(Layout::compact, c.value), c.text);
    EXPECT_EQ(streamed_float(Layout::indented, c.value), c.text);
  }
}

// Every layout branch must still read back as the same double: walk bit patterns across the
// whole exponent range, both signs, with a fixed seed.
TEST(JsonWriter, FloatTextReadsBackExactly) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds stay near the positional range (2^-20 .. 2^56), even rounds cover everything.
    const std::uint64_t bits = random();
    const double value = i % 2 == 1 ? std::ldexp(1.0 + static_cast<double>(bits >> 12) * 0x1p-52,
                                                 static_cast<int>(bits % 77) - 20)
                                    : std::bit_cast<double>(bits);
    if (!std::isfinite(value)) continue;
    const std::string text = float_text(value);
    SCOPED_TRACE(text);
    ASSERT_NE(text.find_first_of(".e"), std::string::npos);
    double back = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ptr, text.data() + text.size());
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
  }
}

TEST(JsonWriter, SinglePrecisionIsWidenedExactly) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.10000000149011612"},
      {0.3f, "0.30000001192092896"},
      {33.3f, "33.29999923706055"},
      {12.5f, "12.5"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_compact_text(JsonValue(c.value)), c.text);
  }
}

TEST(JsonValue, NumberKinds) {
  EXPECT_EQ(JsonValue(-5).kind(), JsonValue::Kind::signed_integer);
  EXPECT_EQ(JsonValue(5).kind(), JsonValue::Kind::unsigned_integer);
  EXPECT_EQ(JsonValue(std::int64_t{0}).kind(), JsonValue::Kind::unsigned_integer);
  // A whole double stays a float and keeps its fraction in the text.
  EXPECT_EQ(JsonValue(2.0).kind(), JsonValue::Kind::floating);
  EXPECT_EQ(JsonValue(kNaN).kind(), JsonValue::Kind::null);
  EXPECT_EQ(JsonValue(-kInf), JsonValue(nullptr));
}

TEST(JsonWriter, IntegerForms) {
  struct Case {
    JsonValue value;
    const char* text;
  };
  const Case cases[] = {
      {JsonValue(0), "0"},
      {JsonValue(std::int32_t{-5}), "-5"},
      {JsonValue(std::uint8_t{255}), "255"},
      {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_compact_text(c.value), c.text);
  }

  std::string out;
  JsonTextWriter writer(Layout::compact, out);
  writer.begin_array();
  writer.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  writer.signed_integer(-5);
  writer.unsigned_integer(0);
  writer.end_array();
  EXPECT_EQ(out, "[18446744073709551615,-5,0]");
}

TEST(JsonWriter, FloatTextForMessage) {
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.000001, "0.000001"},
      {1.5e-7, "0.00000015"},
      {1e16, "10000000000000000.0"},
      {1e21, "1000000000000000000000.0"},
      {1e23, "99999999999999991611392.0"},  // large whole values show their exact digits
      {0.1, "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text_for_message(c.value), c.text);
  }
  EXPECT_EQ(float_text_for_message(5e-324), "0." + std::string(323, '0') + "5");
}

std::string escaped(std::string_view text) {
  std::string out;
  write_json_escaped_string(out, text);
  return out;
}

TEST(JsonWriter, EscapeVector) {
  const std::string text =
      "\"\\\t\n\r\b\f\x01\x0b\x1f/\x7f"
      "\xc3\xa9";
  EXPECT_EQ(escaped(text),
            "\"\\\"\\\\\\t\\n\\r\\b\\f\\u0001\\u000b\\u001f/\x7f"
            "\xc3\xa9\"");
}

TEST(JsonWriter, EscapeEdges) {
  struct Case {
    std::string text;
    const char* written;
  };
  const Case cases[] = {
      {"", R"("")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x1b", R"("\u001b")"},
      {"\x1a\x10", R"("\u001a\u0010")"},
      {"plain text, no escapes", R"("plain text, no escapes")"},
      // Runs between escapes, and at both ends, must each come out whole.
      {"\tab\"cd\\", R"("\tab\"cd\\")"},
      {"ab\ncd", R"("ab\ncd")"},
      {"\xf0\x9f\x98\x80 ok", "\"\xf0\x9f\x98\x80 ok\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(escaped(c.text), c.written);
  }
  // Keys go through the same escaper, in both the value and streaming writers.
  EXPECT_EQ(to_compact_text(JsonObject{{"a\"b\n", 1}}), R"({"a\"b\n":1})");
  EXPECT_EQ(write_json_string_value("mirror\t\"x\""), R"("mirror\t\"x\"")");
}

TEST(JsonWriter, EscapeAppends) {
  std::string out = "prefix:";
  write_json_escaped_string(out, "v");
  EXPECT_EQ(out, R"(prefix:"v")");
}

TEST(JsonObject, KeysInUnsignedByteOrder) {
  JsonObject object;
  object.insert("type", "first");
  object.insert("state", JsonObject{});
  object.insert("sessions", JsonArray{});
  object.insert("sessionId", 7);
  object.insert("sourceActive", true);
  object.insert("source", "cam");
  object.insert("\xc3\xa9t\xc3\xa9", 1);  // non-ASCII bytes sort after every ASCII letter
  object.insert("Zed", 2);
  object.insert("type", "second");

  EXPECT_EQ(object.size(), 8u);
  EXPECT_EQ(to_compact_text(object),
            "{\"Zed\":2,\"sessionId\":7,\"sessions\":[],\"source\":\"cam\",\"sourceActive\":true,"
            "\"state\":{},\"type\":\"second\",\"\xc3\xa9t\xc3\xa9\":1}");
}

TEST(JsonObject, FromUnsortedKeepsLastOfRepeatedKey) {
  const JsonObject object = JsonObject::from_unsorted({
      {"b", 1},
      {"a", 2},
      {"b", 3},
      {"c", 4},
      {"a", 5},
      {"b", 6},
  });
  EXPECT_EQ(to_compact_text(object), R"({"a":5,"b":6,"c":4})");
  EXPECT_EQ(object, (JsonObject{{"c", 4}, {"b", 6}, {"a", 5}}));
  EXPECT_EQ((JsonObject{{"k", 1}, {"k", 2}}), (JsonObject{{"k", 2}}));
}

TEST(JsonObject, FindAndErase) {
  JsonObject object{{"alpha", 1}, {"beta", "two"}, {"gamma", nullptr}};
  const JsonValue* beta = object.find("beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(*beta, JsonValue("two"));
  EXPECT_EQ(object.find("bet"), nullptr);
  EXPECT_EQ(object.find("betas"), nullptr);
  EXPECT_TRUE(object.contains("gamma"));

  JsonValue* alpha = object.find("alpha");
  ASSERT_NE(alpha, nullptr);
  *alpha = JsonValue(10);
  EXPECT_TRUE(object.erase("beta"));
  EXPECT_FALSE(object.erase("beta"));
  EXPECT_EQ(to_compact_text(object), R"({"alpha":10,"gamma":null})");

  const JsonValue value(object);
  const JsonValue* member = value.get("alpha");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(*member, JsonValue(10));
  EXPECT_EQ(JsonValue(JsonArray{}).get("alpha"), nullptr);
}

struct LayoutCase {
  const char* name;
  JsonValue value;
  const char* compact;
  const char* indented;
};

TEST(JsonWriter, ValueLayouts) {
  const LayoutCase cases[] = {
      {"scalar", JsonValue("x"), R"("x")", R"("x")"},
      {"empty object", JsonObject{}, "{}", "{}"},
      {"empty array", JsonArray{}, "[]", "[]"},
      {"array of empties", JsonArray{JsonObject{}, JsonArray{}}, "[{},[]]", "[\n  {},\n  []\n]"},
      {"object of empties", JsonObject{{"b", JsonArray{}}, {"a", JsonObject{}}},
       R"({"a":{},"b":[]})", "{\n  \"a\": {},\n  \"b\": []\n}"},
      {"scalars", JsonObject{{"n", nullptr}, {"t", true}, {"f", false}, {"x", 1.0}, {"i", -3}},
       R"({"f":false,"i":-3,"n":null,"t":true,"x":1.0})",
       "{\n  \"f\": false,\n  \"i\": -3,\n  \"n\": null,\n  \"t\": true,\n  \"x\": 1.0\n}"},
      {"nested", JsonArray{JsonArray{1, JsonObject{{"k", JsonArray{2}}}}}, R"([[1,{"k":[2]}]])",
       "[\n  [\n    1,\n    {\n      \"k\": [\n        2\n      ]\n    }\n  ]\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_compact_text(c.value), c.compact);
    EXPECT_EQ(to_indented_text(c.value), c.indented);

    // The streaming writer lays a stored value out exactly like the value writers.
    std::string compact;
    JsonTextWriter(Layout::compact, compact).value(c.value);
    EXPECT_EQ(compact, c.compact);
    std::string indented;
    JsonTextWriter(Layout::indented, indented).value(c.value);
    EXPECT_EQ(indented, c.indented);
  }
}

// Past the usual depths the indent is still two spaces per level.
TEST(JsonWriter, DeepIndentation) {
  constexpr int kDepth = 70;
  JsonValue value = JsonArray{1};
  for (int i = 1; i < kDepth; ++i) value = JsonArray{std::move(value)};
  const std::string text = to_indented_text(value);
  std::string innermost = "\n";
  innermost.append(2 * kDepth, ' ').append("1\n").append(2 * (kDepth - 1), ' ').append("]\n");
  EXPECT_NE(text.find(innermost), std::string::npos);
  EXPECT_EQ(text.find(std::string(2 * kDepth + 1, ' ')), std::string::npos);
  EXPECT_EQ(text.back(), ']');

  std::string streamed;
  JsonTextWriter writer(Layout::indented, streamed);
  writer.value(value);
  EXPECT_EQ(streamed, text);
}

TEST(JsonWriter, AppendCompactTextKeepsWhatIsThere) {
  std::string out = "data: ";
  append_compact_text(
      out, JsonObject{{"type", "state.patch"}, {"state", JsonObject{{"devices", JsonArray{}}}}});
  EXPECT_EQ(out, R"(data: {"state":{"devices":[]},"type":"state.patch"})");
}

// A StoredDeckConfig with one profile holding one page without buttons, written in declared
// field order by the streaming writer.
void write_deck_config(JsonTextWriter& w) {
  w.begin_object();
  w.key("activeProfileId");
  w.string("default");
  w.key("profiles");
  w.begin_array();
  w.begin_object();
  w.key("id");
  w.string("default");
  w.key("name");
  w.string("Daily Controls");
  w.key("activePageId");
  w.string("main");
  w.key("pages");
  w.begin_array();
  w.begin_object();
  w.key("id");
  w.string("main");
  w.key("name");
  w.string("Main");
  w.key("columns");
  w.unsigned_integer(4);
  w.key("buttons");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
}

TEST(JsonWriter, DeckConfigDocument) {
  const std::string expected =
      "{\n"
      "  \"activeProfileId\": \"default\",\n"
      "  \"profiles\": [\n"
      "    {\n"
      "      \"id\": \"default\",\n"
      "      \"name\": \"Daily Controls\",\n"
      "      \"activePageId\": \"main\",\n"
      "      \"pages\": [\n"
      "        {\n"
      "          \"id\": \"main\",\n"
      "          \"name\": \"Main\",\n"
      "          \"columns\": 4,\n"
      "          \"buttons\": []\n"
      "        }\n"
      "      ]\n"
      "    }\n"
      "  ]\n"
      "}";
  std::string indented;
  JsonTextWriter writer(Layout::indented, indented);
  write_deck_config(writer);
  EXPECT_EQ(indented, expected);

  std::string compact;
  JsonTextWriter compact_writer(Layout::compact, compact);
  write_deck_config(compact_writer);
  EXPECT_EQ(
      compact,
      R"({"activeProfileId":"default","profiles":[{"id":"default","name":"Daily Controls",)"
      R"("activePageId":"main","pages":[{"id":"main","name":"Main","columns":4,"buttons":[]}]}]})");
}

// Stored deck actions continue the document's indentation, keys in byte order, whether they are
// array elements or member values.
TEST(JsonWriter, StoredValuesContinueIndentation) {
  const JsonValue action =
      JsonObject{{"type", "hotkey"}, {"keys", JsonArray{"ctrl", "c"}}, {"extra", JsonObject{}}};
  std::string out;
  JsonTextWriter w(Layout::indented, out);
  w.begin_object();
  w.key("buttons");
  w.begin_array();
  w.begin_object();
  w.key("actions");
  w.begin_array();
  w.value(action);
  w.value(JsonValue(nullptr));
  w.end_array();
  w.key("first");
  w.value(action);
  w.key("none");
  w.null();
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"buttons\": [\n"
            "    {\n"
            "      \"actions\": [\n"
            "        {\n"
            "          \"extra\": {},\n"
            "          \"keys\": [\n"
            "            \"ctrl\",\n"
            "            \"c\"\n"
            "          ],\n"
            "          \"type\": \"hotkey\"\n"
            "        },\n"
            "        null\n"
            "      ],\n"
            "      \"first\": {\n"
            "        \"extra\": {},\n"
            "        \"keys\": [\n"
            "          \"ctrl\",\n"
            "          \"c\"\n"
            "        ],\n"
            "        \"type\": \"hotkey\"\n"
            "      },\n"
            "      \"none\": null\n"
            "    }\n"
            "  ]\n"
            "}");

  std::string compact;
  JsonTextWriter c(Layout::compact, compact);
  c.begin_array();
  c.value(action);
  c.boolean(false);
  c.end_array();
  EXPECT_EQ(compact, R"([{"extra":{},"keys":["ctrl","c"],"type":"hotkey"},false])");
}

// The streaming writer and the value writers must agree byte for byte, also for keys and texts
// full of escapes, long texts and nesting past the usual indent depths.
TEST(JsonWriter, StreamingMatchesValueWriters) {
  std::string controls;
  for (int b = 0; b < 0x20; ++b) controls.push_back(static_cast<char>(b));
  const std::string long_text = std::string(300, 'x') + "\"\\" + controls + std::string(300, 'y');

  constexpr int kDepth = 70;
  JsonValue nested = JsonArray{JsonObject{{controls, long_text}}};
  for (int i = 1; i < kDepth; ++i) nested = JsonArray{std::move(nested), i};
  const JsonValue document =
      JsonObject{{"\"k\"", controls}, {"long", long_text}, {"nested", nested}};

  const auto stream = [&](Layout layout) {
    std::string out;
    JsonTextWriter w(layout, out);
    w.begin_object();
    w.key("\"k\"");
    w.string(controls);
    w.key("long");
    w.string(long_text);
    w.key("nested");
    for (int i = 0; i < kDepth; ++i) w.begin_array();
    w.begin_object();
    w.key(controls);
    w.string(long_text);
    w.end_object();
    for (int i = 1; i < kDepth; ++i) {
      w.end_array();
      w.unsigned_integer(static_cast<std::uint64_t>(i));
    }
    w.end_array();
    w.end_object();
    return out;
  };
  EXPECT_EQ(stream(Layout::compact), to_compact_text(document));
  EXPECT_EQ(stream(Layout::indented), to_indented_text(document));
}

TEST(JsonWriter, SmallReplyAllocatesOnce) {
  std::string out;
  JsonTextWriter writer(Layout::compact, out);
  ASSERT_GE(out.capacity(), 128u);
  const char* const buffer = out.data();
  writer.begin_object();
  writer.key("status");
  writer.string("ok");
  writer.key("message");
  writer.string("line one\nline \"two\"\tand a tail that brings the reply close to the end");
  writer.key("count");
  writer.unsigned_integer(12345);
  writer.key("ratio");
  writer.floating(0.25);
  writer.end_object();
  EXPECT_EQ(out,
            R"({"status":"ok","message":"line one\nline \"two\"\tand a tail that brings the reply )"
            R"(close to the end","count":12345,"ratio":0.25})");
  EXPECT_LE(out.size(), 128u);
  EXPECT_EQ(out.data(), buffer);

  std::string existing = "x=";
  JsonTextWriter(Layout::indented, existing).boolean(true);
  EXPECT_EQ(existing, "x=true");
}

}  // namespace
