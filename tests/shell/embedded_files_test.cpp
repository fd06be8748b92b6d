// The generated tables (the fixture's and the program's own): sorted exact-key lookup, every file
// decompressing to its bytes, the script and inline-script hash sources, the types, and the icon.
#include "shell/embedded_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "shell/fixture_files.h"
#include "shell/shell_context.h"
#include "test_files.h"

namespace tessarix::shell {
namespace {

using namespace std::string_view_literals;

std::string read_fixture_file(std::string_view relative) {
  return testing_support::contents_of(std::filesystem::path(TESSARIX_SHELL_FIXTURE_DIR) / relative);
}

std::string decompressed(const EmbeddedFile& file) {
  auto plain = decompress(file);
  EXPECT_TRUE(plain.has_value()) << file.key << ": " << plain.error();
  return plain.value_or("");
}

TEST(ScriptHashSource, IsTheBase64OfTheSha256InQuotes) {
  // Known digests, so that the rule is checked against something other than itself.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// Holds for any table the generator makes, the program's included.
void expect_table_is_consistent(const EmbeddedFiles& table) {
  ASSERT_FALSE(table.files.empty());
  EXPECT_TRUE(std::ranges::is_sorted(table.files, std::ranges::less_equal{}, &EmbeddedFile::key) &&
              std::ranges::adjacent_find(table.files, {}, &EmbeddedFile::key) == table.files.end())
      << "keys must be unique and in byte order";
  std::vector<std::string> expected_script_sources;
  std::size_t pages = 0;
  for (const EmbeddedFile& file : table.files) {
    SCOPED_TRACE(std::string(file.key));
    EXPECT_TRUE(file.key.starts_with('/'));
    EXPECT_EQ(file.content_type, content_type_for(file.key));
    EXPECT_EQ(table.find(file.key), &file);
    const std::string plain = decompressed(file);
    EXPECT_EQ(plain.size(), file.plain_size);
    if (file.key.ends_with(".js")) expected_script_sources.push_back(script_hash_source(plain));
    if (file.key.ends_with(".html")) ++pages;
  }
  ASSERT_EQ(table.script_hashes.size(), expected_script_sources.size());
  for (std::size_t i = 0; i < expected_script_sources.size(); ++i) {
    EXPECT_EQ(table.script_hashes[i].size(), 53u);
    EXPECT_EQ(table.script_hashes[i], expected_script_sources[i]);
  }
  EXPECT_EQ(table.page_hashes.size(), pages);
}

TEST(EmbeddedFiles, TheProgramsTableIsConsistent) {
  expect_table_is_consistent(interface_files());
  EXPECT_NE(interface_files().find("/index.html"), nullptr);
}

TEST(EmbeddedFiles, TheFixtureTableIsConsistent) {
  expect_table_is_consistent(fixture_files());
}

TEST(EmbeddedFiles, EveryFixtureFileComesBackAsItsBytesOnDisk) {
  const std::vector<std::string> relative_paths = {
      "assets/index-Ab9z.css", "assets/index-Fx7q.js", "assets/lazy-Qw3e.js",
      "docs/index.html",       "guide.html",           "index.html",
      "tessarix-logo.png"};
  ASSERT_EQ(fixture_files().files.size(), relative_paths.size());
  for (const std::string& relative : relative_paths) {
    const EmbeddedFile* file = fixture_files().find("/" + relative);
    ASSERT_NE(file, nullptr) << relative;
    EXPECT_EQ(decompressed(*file), read_fixture_file(relative)) << relative;
  }
}

TEST(EmbeddedFiles, FindTakesExactKeysOnly) {
  for (std::string_view miss : std::initializer_list<std::string_view>{
           "", "/", "index.html", "/INDEX.html", "/index.htm", "/index.html/", "/assets",
           "/assets/", "//index.html", "/index.html\0"sv}) {
    EXPECT_EQ(fixture_files().find(miss), nullptr) << miss;
  }
}

TEST(EmbeddedFiles, PageSourcesAreTheInlineScriptsWithoutSrcOutsideComments) {
  // guide.html holds a commented-out script, one with src, an empty one, one whose attribute
  // value holds ">", and one in the body spread over lines with a mixed-case end tag.
  const std::vector<std::string> guide = {script_hash_source("window.guide = 1;"),
                                          script_hash_source("\n  document.title = \"Guide\";\n")};
  auto sources = fixture_files().page_sources("/guide.html");
  EXPECT_EQ(std::vector<std::string>(sources.begin(), sources.end()), guide);
  for (std::string_view no_inline :
       {"/index.html", "/docs/index.html", "/assets/index-Fx7q.js", "/no-such-page.html"}) {
    EXPECT_TRUE(fixture_files().page_sources(no_inline).empty()) << no_inline;
  }
}

TEST(EmbeddedFiles, DecompressRefusesBytesThatDoNotMatchTheRecord) {
  const EmbeddedFile& css = *fixture_files().find("/assets/index-Ab9z.css");
  struct Case {
    std::string_view name;
    EmbeddedFile file;
  };
  const std::vector<Case> cases = {
      {"not brotli", {"/x.css", "\x01\x02garbage", 10, "text/css"}},
      {"longer than recorded", {css.key, css.stored, css.plain_size - 1, css.content_type}},
      {"shorter than recorded", {css.key, css.stored, css.plain_size + 1, css.content_type}},
      {"cut short",
       {css.key, css.stored.substr(0, css.stored.size() / 2), css.plain_size, css.content_type}},
  };
  for (const Case& c : cases) {
    auto plain = decompress(c.file);
    EXPECT_FALSE(plain.has_value()) << c.name;
    if (!plain) {
      EXPECT_NE(plain.error().find(c.file.key), std::string::npos) << plain.error();
    }
  }
}

TEST(EmbeddedFiles, ContentTypeFollowsTheExtension) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-C0I5bnzS.js", "text/javascript"},
      {"/assets/index-H_lGdb3j.css", "text/css"},
      {"/tessarix-logo.png", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/assets/InterVariable-DiVDrmQJ.woff2", "font/woff2"},
      {"/licenses/Inter-OFL.txt", "text/plain"},
      {"/manifest.json", "application/json"},
      {"/assets/index.js.map", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/page.HTML", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

TEST(WindowIcon, IsTheFixtureLogoResampledTo32By32) {
  // The fixture logo is an 8 x 8 square of one colour, so every pixel of the icon is that colour.
  const WindowIcon icon = fixture_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const std::array<int, 4> colour = {200, 30, 40, 255};
  for (std::size_t at = 0; at < icon.rgba.size(); at += 4) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
      ASSERT_NEAR(icon.rgba[at + channel], colour[channel], 1) << "byte " << at + channel;
    }
  }
  EXPECT_EQ(stored_window_icon().rgba.size(), 4096u);
}

// The generator itself, over folders the fixture does not cover.
int run_generator(const std::filesystem::path& folder, const std::filesystem::path& output) {
  const std::string command = std::string(TESSARIX_EMBED_TOOL) + " '" + folder.string() + "' '" +
                              output.string() + "' 2>/dev/null";
  return std::system(command.c_str());
}

TEST(EmbedInterfaceFiles, AFolderWithoutTheLogoGetsARedSquareIcon) {
  testing_support::TempFolder folder("shell-embed");
  std::filesystem::create_directories(folder.path() / "in");
  testing_support::put_file(folder.path() / "in" / "only.js", "export {};\n");
  ASSERT_EQ(run_generator(folder.path() / "in", folder.path() / "out.cpp"), 0);
  const std::string source = testing_support::contents_of(folder.path() / "out.cpp");
  EXPECT_NE(source.find(script_hash_source("export {};\n")), std::string::npos);
  std::string red_rows;
  for (int i = 0; i < 4; ++i) red_rows += " 255, 0, 0, 255,";
  std::size_t red_lines = 0;
  for (std::size_t at = source.find(red_rows); at != std::string::npos;
       at = source.find(red_rows, at + 1)) {
    ++red_lines;
  }
  EXPECT_EQ(red_lines, 4096u / 16);
}

TEST(EmbedInterfaceFiles, AMissingFolderFailsTheBuildStep) {
  testing_support::TempFolder folder("shell-embed");
  EXPECT_NE(run_generator(folder.path() / "absent", folder.path() / "out.cpp"), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.cpp"));
}

}  // namespace
}  // namespace tessarix::shell
