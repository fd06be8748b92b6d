// The LRC reader over a table of texts: tags, word tags, sorting, duplicates and line ends.
#include "media/synced_lyrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessarix::media {
namespace {

using records::LyricLine;

struct LrcCase {
  std::string name;
  std::string text;
  std::vector<LyricLine> lines;  // empty: no result at all
};

LyricLine line(std::uint64_t start, std::optional<std::uint64_t> end, std::string text) {
  return LyricLine{.start_ms = start, .end_ms = end, .text = std::move(text)};
}

class SyncedLyricsTable : public ::testing::TestWithParam<LrcCase> {};

TEST_P(SyncedLyricsTable, ReadsTheTimedLines) {
  const LrcCase& c = GetParam();
  const auto parsed = parse_synced_lyrics(c.text);
  if (c.lines.empty()) {
    EXPECT_FALSE(parsed.has_value()) << "first text: " << (parsed ? (*parsed)[0].text : "");
    return;
  }
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, c.lines);
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Lrc, SyncedLyricsTable,
    ::testing::Values(
        LrcCase{"one_line", "[00:12.34]Hello", {line(12'340, std::nullopt, "Hello")}},
        LrcCase{"no_fraction", "[01:02]x", {line(62'000, std::nullopt, "x")}},
        LrcCase{"short_fields", "[1:2.5]x", {line(62'500, std::nullopt, "x")}},
        LrcCase{"plus_minutes", "[+01:02]x", {line(62'000, std::nullopt, "x")}},
        LrcCase{"seconds_past_sixty", "[01:75.5]x", {line(135'500, std::nullopt, "x")}},
        LrcCase{"rounded_fraction", "[00:12.3456]x", {line(12'346, std::nullopt, "x")}},
        LrcCase{"exponent", "[00:1e1]x", {line(10'000, std::nullopt, "x")}},
        LrcCase{"negative_minutes", "[-01:02]x", {}}, LrcCase{"empty_minutes", "[:12]x", {}},
        LrcCase{"lone_sign", "[+:12]x", {}}, LrcCase{"blank_minutes", "[ 01:02]x", {}},
        LrcCase{"negative_seconds", "[01:-1]x", {}}, LrcCase{"negative_zero", "[01:-0]x", {}},
        LrcCase{"infinite_seconds", "[01:inf]x", {}}, LrcCase{"nan_seconds", "[01:nan]x", {}},
        LrcCase{"two_colons", "[01:12:34]x", {}},
        LrcCase{"two_tags_one_line",
                "[00:01.00][00:05.00]Chorus",
                {line(1'000, 4'999, "Chorus"), line(5'000, std::nullopt, "Chorus")}},
        LrcCase{"metadata_then_time",
                "[ar:Artist][00:01.00]Hello",
                {line(1'000, std::nullopt, "Hello")}},
        LrcCase{"blank_ends_tags",
                "[00:01.00] [00:02.00]Hello",
                {line(1'000, std::nullopt, "[00:02.00]Hello")}},
        LrcCase{"inner_blanks_kept",
                "[00:01.00]Hello   world",
                {line(1'000, std::nullopt, "Hello   world")}},
        LrcCase{"word_tags",
                "[00:01.00]<00:01.00>Hello   <00:01.50>world",
                {line(1'000, std::nullopt, "Hello world")}},
        LrcCase{"word_tag_inside_word",
                "[00:01.00]Hel<00:01.20>lo",
                {line(1'000, std::nullopt, "Hel lo")}},
        LrcCase{"unclosed_word_tag", "[00:01.00]a < b", {line(1'000, std::nullopt, "a")}},
        LrcCase{"only_empty_word_tag", "[00:01.00]<>", {line(1'000, std::nullopt, "<>")}},
        LrcCase{"tag_without_text", "[00:01.00]   \n[00:02.00]", {}},
        LrcCase{"unsorted_with_duplicate",
                "[00:03.00]b\n[00:01.00]a\n[00:03.00]b",
                {line(1'000, 2'999, "a"), line(3'000, std::nullopt, "b")}},
        LrcCase{"equal_starts_not_neighbours",
                "[00:01.00]a\n[00:01.00]b\n[00:01.00]a",
                {line(1'000, 999, "a"), line(1'000, 999, "b"), line(1'000, std::nullopt, "a")}},
        LrcCase{"zero_start_end",
                "[00:00.00]a\n[00:00.00]b",
                {line(0, 0, "a"), line(0, std::nullopt, "b")}},
        LrcCase{"byte_order_mark_drops_first_line",
                "\xEF\xBB\xBF[00:01.00]a\n[00:02.00]b",
                {line(2'000, std::nullopt, "b")}},
        LrcCase{"crlf_lines",
                "[00:01.00]a\r\n[00:02.00]b\r\n",
                {line(1'000, 1'999, "a"), line(2'000, std::nullopt, "b")}},
        LrcCase{
            "lone_carriage_return_stays", "[00:01.00]a\rb", {line(1'000, std::nullopt, "a\rb")}},
        LrcCase{"plain_text_only", "just words\n[ar:Someone]", {}},
        LrcCase{"minutes_saturate", "[307445734561826:01]x", {line(kMax, std::nullopt, "x")}},
        LrcCase{"minutes_overflow_ignored", "[99999999999999999999:01]x", {}},
        LrcCase{"unicode_blanks_trimmed",
                "\xE3\x80\x80[00:01.00]\xC2\xA0hi\xE2\x80\x83",
                {line(1'000, std::nullopt, "hi")}}),
    [](const ::testing::TestParamInfo<LrcCase>& param) { return param.param.name; });

TEST(SyncedLyrics, CollapseWhitespaceSkipsEmptyPieces) {
  std::vector<std::string> pieces;
  collapse_whitespace("  \t ", pieces);
  collapse_whitespace(" a \xE2\x80\x83 b ", pieces);
  EXPECT_EQ(pieces, std::vector<std::string>{"a b"});
}

}  // namespace
}  // namespace tessarix::media
