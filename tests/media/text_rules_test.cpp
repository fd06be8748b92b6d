// Lookup keys and safe lyrics file names made of track names that any program can set.
#include "media/text_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "media/lyrics_lookup.h"
#include "test_files.h"

namespace tessarix::media {
namespace {

TEST(LookupText, LowerCasesAndCollapsesUnicodeBlanks) {
  EXPECT_EQ(normalize_lookup_text("  Hello \xE2\x80\x83 World\t"), "hello world");
  EXPECT_EQ(normalize_lookup_text("\xC3\x84RGER"), "\xC3\xA4rger");  // ÄRGER -> ärger
  EXPECT_EQ(normalize_lookup_text(" \xC2\xA0 "), "");
}

TEST(LookupKey, JoinsNormalisedPartsAndWholeSeconds) {
  EXPECT_EQ(lyrics_lookup_key("Hello  World", "ADELE", std::nullopt, 295'999),
            "hello world|adele||295");
  EXPECT_EQ(lyrics_lookup_key("Hello  World", "ADELE", std::nullopt, std::nullopt),
            "hello world|adele||0");
  EXPECT_EQ(lyrics_lookup_key("   ", "ADELE", "Album", 1000), std::nullopt);
}

struct NameCase {
  std::string input;
  std::string cleaned;
};

class CleanNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanNameTable, StaysOneHarmlessComponent) {
  const std::string cleaned = clean_name_component(GetParam().input);
  EXPECT_EQ(cleaned, GetParam().cleaned);
  EXPECT_EQ(std::filesystem::path(cleaned).filename().string(), cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CleanNameTable,
    ::testing::Values(NameCase{"../x", "_x"}, NameCase{"a/b", "a_b"}, NameCase{"..", "_"},
                      NameCase{".", "_"}, NameCase{"", "_"}, NameCase{".hidden", "hidden"},
                      NameCase{"con", "_con"}, NameCase{"CON", "_CON"},
                      NameCase{"con.lrc", "_con.lrc"}, NameCase{"com1", "_com1"},
                      NameCase{"lpt9", "_lpt9"}, NameCase{"console", "console"},
                      NameCase{"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
                      NameCase{"tab\there\x7f", "tab_here_"}, NameCase{"dots...", "dots"},
                      NameCase{"line\nbreak", "line_break"}, NameCase{"plain", "plain"}));

TEST(CleanName, CutsLongNamesAtACharacterBoundary) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA4";  // 200 bytes of two-byte letters
  const std::string cleaned = clean_name_component(long_name);
  EXPECT_LE(cleaned.size(), kMaxLyricsNameBytes);
  EXPECT_EQ(cleaned.size() % 2, 0U);
}

TEST(InsideFolder, RefusesPathsThatLeaveTheFolder) {
  testing_support::TempFolder folder;
  const auto lyrics = folder.path() / "lyrics";
  std::filesystem::create_directories(lyrics);
  EXPECT_TRUE(is_inside_folder(lyrics, lyrics / "a - b.lrc"));
  EXPECT_TRUE(is_inside_folder(lyrics, lyrics / "a" / "b" / "c.lrc"));
  EXPECT_FALSE(is_inside_folder(lyrics, lyrics / ".." / "x.lrc"));
  EXPECT_FALSE(is_inside_folder(lyrics, lyrics));
  EXPECT_FALSE(is_inside_folder(lyrics, folder.path() / "lyrics-other" / "x.lrc"));
  // A link planted inside the folder that points out of it.
  std::filesystem::create_directory_symlink(folder.path(), lyrics / "escape");
  EXPECT_FALSE(is_inside_folder(lyrics, lyrics / "escape" / "x.lrc"));
}

}  // namespace
}  // namespace tessarix::media
