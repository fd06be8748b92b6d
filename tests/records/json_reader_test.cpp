// The generic reader: acceptance, number kinds, and every syntax error with its position.
#include "records/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "records/json_writer.h"

namespace tessarix::records {
namespace {

// Each reads `text` and answers its number of one kind; a failed read or another kind fails the
// test and answers a value no case expects.
std::uint64_t u64_of(std::string_view text) {
  auto v = parse_json_value_bytes(text);
  const std::uint64_t* n = v ? v->as_u64() : nullptr;
  EXPECT_NE(n, nullptr) << text;
  return n != nullptr ? *n : 0xdeadbeef;
}
std::int64_t i64_of(std::string_view text) {
  auto v = parse_json_value_bytes(text);
  const std::int64_t* n = v ? v->as_i64() : nullptr;
  EXPECT_NE(n, nullptr) << text;
  return n != nullptr ? *n : 0xdeadbeef;
}
double f64_of(std::string_view text) {
  auto v = parse_json_value_bytes(text);
  const double* n = v ? v->as_f64() : nullptr;
  EXPECT_NE(n, nullptr) << text;
  return n != nullptr ? *n : std::nan("");
}
std::string text_of(std::string_view text) {
  auto v = parse_json_value_bytes(text);
  const std::string* s = v ? v->as_text() : nullptr;
  EXPECT_NE(s, nullptr) << text;
  return s != nullptr ? *s : std::string("<no text>");
}

struct ErrorCase {
  std::string input;
  std::string message;
  std::size_t line;
  std::size_t column;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.input); }

class ReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrors, MessageAndPosition) {
  const ErrorCase& c = GetParam();
  auto result = parse_json_value_bytes(c.input);
  ASSERT_FALSE(result.has_value()) << c.input;
  EXPECT_EQ(result.error().message, c.message) << c.input;
  EXPECT_EQ(result.error().line, c.line) << c.input;
  EXPECT_EQ(result.error().column, c.column) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    JsonReader, ReaderErrors,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value", 1, 0},
        ErrorCase{"   ", "EOF while parsing a value", 1, 3},
        ErrorCase{"{} a", "trailing characters", 1, 4}, ErrorCase{"[1,]", "trailing comma", 1, 4},
        ErrorCase{"{\"a\":1,}", "trailing comma", 1, 8},
        ErrorCase{"{\"a\":1,", "EOF while parsing a value", 1, 7},
        ErrorCase{"01", "invalid number", 1, 2}, ErrorCase{"-", "EOF while parsing a value", 1, 1},
        ErrorCase{"-x", "invalid number", 1, 2}, ErrorCase{"1.", "EOF while parsing a value", 1, 2},
        ErrorCase{"1.x", "invalid number", 1, 3},
        ErrorCase{"1e", "EOF while parsing a value", 1, 2},
        ErrorCase{"1e+", "EOF while parsing a value", 1, 3},
        ErrorCase{"1ex", "invalid number", 1, 3}, ErrorCase{"1e309", "number out of range", 1, 5},
        ErrorCase{"[1", "EOF while parsing a list", 1, 2},
        ErrorCase{"{\"a\":1", "EOF while parsing an object", 1, 6},
        ErrorCase{"\"abc", "EOF while parsing a string", 1, 4},
        ErrorCase{"\"\\u12", "EOF while parsing a string", 1, 5},
        ErrorCase{"{\"a\" 1}", "expected `:`", 1, 6},
        ErrorCase{"[1 2]", "expected `,` or `]`", 1, 4},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        ErrorCase{"tru", "EOF while parsing a value", 1, 3},
        ErrorCase{"trux", "expected ident", 1, 4}, ErrorCase{"nul1", "expected ident", 1, 4},
        ErrorCase{"x", "expected value", 1, 1}, ErrorCase{"\"\\x\"", "invalid escape", 1, 3},
        ErrorCase{"\"\\u12G4\"", "invalid escape", 1, 7},
        ErrorCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string",
                  1, 3},
        ErrorCase{"{1:2}", "key must be a string", 1, 2},
        ErrorCase{"\"\\udc00\"", "lone leading surrogate in hex escape", 1, 7},
        ErrorCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        ErrorCase{"\"\\ud800x\"", "unexpected end of hex escape", 1, 8},
        ErrorCase{"\"\xff\"", "invalid unicode code point", 1, 3},
        ErrorCase{"\"\xc0\xaf\"", "invalid unicode code point", 1, 4},
        ErrorCase{"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5},
        ErrorCase{"[\n  1,\n  x]", "expected value", 3, 3},
        ErrorCase{"\xef\xbb\xbf{}", "expected value", 1, 1},
        ErrorCase{"\f{}", "expected value", 1, 1},
        ErrorCase{std::string(128, '['), "recursion limit exceeded", 1, 128}));

TEST(JsonReader, PrintedFormAddsPosition) {
  auto result = parse_json_value_text("[1 2]");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(result.error().category, JsonError::Category::syntax);
  EXPECT_EQ(parse_json_value_text("[").error().category, JsonError::Category::eof);
}

TEST(JsonReader, NestingLimitIs127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_value_bytes(ok).has_value());
  std::string objects;
  for (int k = 0; k < 127; ++k) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse_json_value_bytes(objects).has_value());
}

TEST(JsonReader, WhitespaceIsExactlyFourBytes) {
  EXPECT_TRUE(parse_json_value_bytes(" \t\n\r{} \t\n\r").has_value());
}

TEST(JsonReader, NumberKinds) {
  auto kind_of = [](std::string_view text) { return parse_json_value_bytes(text).value().kind(); };
  using K = JsonValue::Kind;
  EXPECT_EQ(kind_of("0"), K::unsigned_integer);
  EXPECT_EQ(kind_of("18446744073709551615"), K::unsigned_integer);
  EXPECT_EQ(u64_of("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(kind_of("18446744073709551616"), K::floating);
  EXPECT_EQ(f64_of("18446744073709551616"), 18446744073709551616.0);
  EXPECT_EQ(kind_of("-1"), K::signed_integer);
  EXPECT_EQ(i64_of("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(kind_of("-9223372036854775809"), K::floating);
  EXPECT_EQ(kind_of("-0"), K::floating);
  EXPECT_TRUE(std::signbit(f64_of("-0")));
  EXPECT_EQ(kind_of("1.0"), K::floating);
  EXPECT_EQ(kind_of("1e2"), K::floating);
  EXPECT_EQ(f64_of("0e999"), 0.0);
  EXPECT_EQ(f64_of("1e-400"), 0.0);
  EXPECT_EQ(f64_of("12.5"), 12.5);
  EXPECT_EQ(f64_of("-1.5E+2"), -150.0);
  // A long fraction keeps reading once the significand is full.
  EXPECT_NEAR(f64_of("0.12345678901234567890123"), 0.123456789012345678, 1e-17);
  EXPECT_NEAR(f64_of("123456789012345678901234567890"), 1.2345678901234568e29, 1e14);
}

TEST(JsonReader, StringsAndEscapes) {
  auto text = text_of;
  EXPECT_EQ(text(R"("a\"b\\c\/d\b\f\n\r\t")"), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(text(R"("\u00e9\u20AC")"), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(text(R"("\ud83d\ude00")"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(text("\"caf\xc3\xa9\""), "caf\xc3\xa9");
  EXPECT_EQ(text(R"("\u0000")"), std::string(1, '\0'));
}

TEST(JsonReader, ObjectKeepsLastOfRepeatedKeyAndSortsKeys) {
  auto v = parse_json_value_bytes(R"({"b":1,"a":2,"b":3})").value();
  const JsonObject* object = v.as_object();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->size(), 2u);
  EXPECT_EQ(to_compact_text(v), R"({"a":2,"b":3})");
}

}  // namespace
}  // namespace tessarix::records
