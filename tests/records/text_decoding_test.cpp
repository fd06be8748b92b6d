// Strict UTF-8 and percent-decoding, the one copy every reader of outside text uses.
#include "records/text_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::records {
namespace {

// Prints bytes as hex so that a failing case names its bytes.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
    out += ' ';
  }
  return out;
}

TEST(Utf8Check, TakesWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"Sc\xC3\xA8ne \xE2\x9C\x93 \xF0\x9F\x8E\xA5", true},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},  // U+FFFF and U+10FFFF
      {"\xC3", false},                         // cut short
      {"\xE2\x9C", false},
      {"\xC0\xAF", false},  // overlong
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},  // a lone continuation byte
      {"\xFF", false},
      {"ok \xC3\x28", false},  // a lead byte without its continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << hex(c.bytes);
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(is_valid_utf8(std::span<const std::uint8_t>(bytes)), c.valid) << hex(c.bytes);
  }
}

TEST(Utf8Scalar, ReadsOneScalarValueAtAPlace) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::optional<char32_t> code;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", 0, U'a', 1},
      {"x\xC3\xA8", 1, U'\u00E8', 2},
      {"\xE2\x9C\x93", 0, U'\u2713', 3},
      {"\xF0\x9F\x8E\xA5", 0, U'\U0001F3A5', 4},
      {"a", 1, std::nullopt, 0},             // past the end
      {"\xE2\x9C\x93", 1, std::nullopt, 0},  // inside a sequence
      {"\xC0\x80", 0, std::nullopt, 0},
      {"\xED\xBF\xBF", 0, std::nullopt, 0},
      {"\xF0\x9F\x8E", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto scalar = decode_utf8_scalar(c.text, c.at);
    ASSERT_EQ(scalar.has_value(), c.code.has_value()) << hex(c.text) << "at " << c.at;
    if (!scalar) continue;
    EXPECT_EQ(scalar->code, *c.code) << hex(c.text);
    EXPECT_EQ(scalar->length, c.length) << hex(c.text);
  }
}

TEST(PercentDecoding, DecodesEscapesAndTreatsBrokenOnesByStrictness) {
  struct Case {
    std::string_view text;
    PlusSign plus;
    std::string_view lenient;
    std::optional<std::string_view> strict;
  };
  const Case cases[] = {
      {"", PlusSign::kept, "", ""},
      {"a%20b%2Fc", PlusSign::kept, "a b/c", "a b/c"},
      {"%e2%9c%93", PlusSign::kept, "\xE2\x9C\x93", "\xE2\x9C\x93"},
      {"a+b%2B", PlusSign::kept, "a+b+", "a+b+"},
      {"a+b%2B", PlusSign::blank, "a b+", "a b+"},
      {"100%", PlusSign::kept, "100%", std::nullopt},
      {"%4", PlusSign::kept, "%4", std::nullopt},
      {"%zz%41", PlusSign::kept, "%zzA", std::nullopt},
      {"%%41", PlusSign::kept, "%A", std::nullopt},
      {"%00", PlusSign::kept, std::string_view("\0", 1), std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decoded(c.text, c.plus), c.lenient) << c.text;
    const auto strict = strictly_percent_decoded(c.text, c.plus);
    ASSERT_EQ(strict.has_value(), c.strict.has_value()) << c.text;
    if (strict) {
      EXPECT_EQ(*strict, *c.strict) << c.text;
    }
  }
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
}

}  // namespace
}  // namespace tessarix::records
