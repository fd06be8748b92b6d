// Opening URLs and applications: argument quoting, variable expansion, the shortcut search and
// how a path is resolved and launched, read back from the recording opener.
#include "deck_actions/app_launch.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/standin/recording_shell_opener.h"
#include "records/json_reader.h"
#include "test_files.h"

namespace tessarix::deck_actions {
namespace {

using platform::RecordedLaunch;
using records::JsonValue;

TEST(QuoteWindowsArgument, QuotesOnlyWhatNeedsItAndDoublesBackslashesBeforeQuotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"no\xc2\xa0"
       "break",
       "\"no\xc2\xa0"
       "break\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\with space\\", "\"C:\\with space\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b c", "\"a\\b c\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
  }
}

TEST(ExpandEnvironmentVariables, ReplacesSetNamesAndKeepsEverythingElse) {
  const std::map<std::string, std::string, std::less<>> variables = {{"WINDIR", "C:\\Windows"},
                                                                     {"A", "1"}};
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%WINDIR%\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"%UNSET_VARIABLE_NAME%\\x", "%UNSET_VARIABLE_NAME%\\x"},
      {"100%", "100%"},
      {"%%A%", "%%A%"},
      {"%A%%A%", "11"},
      {"x%A%y%open", "x1y%open"},
  };
  for (const auto& [path, expanded] : cases) {
    EXPECT_EQ(expand_environment_variables(path, lookup), expanded) << path;
  }
}

TEST(FindFileRecursive, FindsShortcutsSixLevelsDownButNotSeven) {
  testing_support::TempFolder folder("start-menu");
  std::filesystem::path six = folder.path();
  for (int level = 1; level <= 6; ++level) six /= "level" + std::to_string(level);
  std::filesystem::create_directories(six / "level7");
  testing_support::put_file(six / "Editor.LNK", "");
  testing_support::put_file(six / "level7" / "Deep.lnk", "");
  testing_support::put_file(folder.path() / "Editor.exe", "");

  const auto found = find_file_recursive(folder.path(), "editor", 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, six / "Editor.LNK");
  EXPECT_FALSE(find_file_recursive(folder.path(), "deep", 0));
  EXPECT_FALSE(find_file_recursive(folder.path() / "missing", "editor", 0));

  const std::vector<std::filesystem::path> folders = {folder.path() / "missing", six};
  EXPECT_EQ(search_start_menu(folders, "EDITOR"), six / "Editor.LNK");
}

// Runs `search` on a thread of its own that file modes bind: root's power to read past them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is a capability of each thread, dropped there alone.
std::optional<std::filesystem::path> search_bound_by_modes(
    const std::function<std::optional<std::filesystem::path>()>& search) {
  std::optional<std::filesystem::path> found;
  std::thread([&] {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    std::array<__user_cap_data_struct, 2> data{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data.data()), 0);
    data[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &header, data.data()), 0);
    found = search();
  }).join();
  return found;
}

TEST(FindFileRecursive, SkipsWhatCannotBeReadAndGoesOn) {
  testing_support::TempFolder folder("start-menu-unreadable");
  const auto menu = folder.path() / "menu";
  // An entry whose type cannot be read (a link to itself) and a folder that cannot be listed
  // stand beside the folder that holds the shortcut.
  std::filesystem::create_directories(menu / "Closed");
  std::filesystem::create_directories(menu / "Tools" / "More");
  std::filesystem::create_symlink("Looping", menu / "Looping");
  std::filesystem::create_symlink("Looping.lnk", menu / "Looping.lnk");
  testing_support::put_file(menu / "Tools" / "More" / "Paint.lnk", "");
  testing_support::put_file(menu / "Closed" / "Hidden.lnk", "");
  std::filesystem::permissions(menu / "Closed", std::filesystem::perms::none);
  const auto closed_menu = folder.path() / "closed-menu";
  std::filesystem::create_directories(closed_menu);
  std::filesystem::permissions(closed_menu, std::filesystem::perms::none);

  struct Case {
    const char* what;
    std::vector<std::filesystem::path> folders;
    const char* name;
    std::optional<std::filesystem::path> found;
  };
  const std::vector<Case> cases = {
      {"past an unreadable entry and a closed folder",
       {menu},
       "paint",
       menu / "Tools" / "More" / "Paint.lnk"},
      {"an unreadable entry is no shortcut", {menu}, "looping", std::nullopt},
      {"nothing inside a closed folder", {menu}, "hidden", std::nullopt},
      {"a closed first folder, then the next",
       {closed_menu, menu},
       "PAINT",
       menu / "Tools" / "More" / "Paint.lnk"},
      {"a closed folder alone", {closed_menu}, "paint", std::nullopt},
  };
  for (const Case& test_case : cases) {
    const auto found =
        search_bound_by_modes([&] { return search_start_menu(test_case.folders, test_case.name); });
    EXPECT_EQ(found, test_case.found) << test_case.what;
  }
  std::filesystem::permissions(menu / "Closed", std::filesystem::perms::owner_all);
  std::filesystem::permissions(closed_menu, std::filesystem::perms::owner_all);
}

class LaunchTest : public ::testing::Test {
 protected:
  static JsonValue action(std::string_view json) {
    auto parsed = records::parse_json_value_text(json);
    EXPECT_TRUE(parsed) << json;
    return parsed ? *parsed : JsonValue();
  }

  struct LaunchCase {
    std::string json;
    RecordedLaunch launch;
  };
  // Each action runs and makes exactly its case's one launch.
  void expect_launches(const std::vector<LaunchCase>& cases) {
    for (const LaunchCase& test_case : cases) {
      ASSERT_TRUE(run_open_app_action(*opener_, action(test_case.json))) << test_case.json;
      EXPECT_EQ(opener_->take(), std::vector<RecordedLaunch>{test_case.launch}) << test_case.json;
    }
  }

  std::shared_ptr<platform::RecordingShellOpener> opener_ =
      std::make_shared<platform::RecordingShellOpener>();
  testing_support::TempFolder folder_{"launch"};
};

TEST_F(LaunchTest, OpensTheTrimmedUrlAsOneTarget) {
  ASSERT_TRUE(run_open_url_action(*opener_,
                                  action(R"({"type":"open_url","url":"  https://a.test/x y "})")));
  EXPECT_EQ(opener_->take(),
            (std::vector<RecordedLaunch>{{RecordedLaunch::Kind::open, "https://a.test/x y", {}}}));
}

TEST_F(LaunchTest, ResolvesAndLaunchesWithTheArgumentsAsAVector) {
  const std::string existing = (folder_.path() / "My Tool.exe").string();
  testing_support::put_file(existing, "");
  opener_->add_program("editor", "  /usr/bin/editor \n");

  const std::vector<LaunchCase> cases = {
      // An existing .exe starts as a process, its arguments untouched (no quoting, no shell).
      {R"({"type":"open_app","path":"\")" + existing + R"(\"","args":["a b","; rm -rf /"]})",
       {RecordedLaunch::Kind::start_program, existing, {"a b", "; rm -rf /"}}},
      // A bare name goes to the search path first.
      {R"({"type":"open_app","path":"editor","args":"ignored"})",
       {RecordedLaunch::Kind::open, "/usr/bin/editor", {}}},
      // A name with an extension or a separator is handed over as it stands.
      {R"({"type":"open_app","path":"missing.exe"})",
       {RecordedLaunch::Kind::start_program, "missing.exe", {}}},
      {R"({"type":"open_app","path":"dir/editor"})",
       {RecordedLaunch::Kind::open, "dir/editor", {}}},
      // Found nowhere: the shell gets the name unchanged.
      {R"({"type":"open_app","path":"nowhere-to-be-found"})",
       {RecordedLaunch::Kind::open, "nowhere-to-be-found", {}}},
  };
  expect_launches(cases);
}

TEST_F(LaunchTest, StartsTheProgramOfACommandLineWithItsWordsBeforeTheArguments) {
  const std::string tool = (folder_.path() / "My Tool").string();
  testing_support::put_file(tool, "");
  opener_->add_program("editor", "/usr/bin/editor\n");
  const std::vector<LaunchCase> cases = {
      {R"({"type":"open_app","path":"editor --new-window","args":["x"]})",
       {RecordedLaunch::Kind::open, "/usr/bin/editor", {"--new-window", "x"}}},
      {R"({"type":"open_app","path":"\")" + tool + R"(\" -a \"b c\" -z"})",
       {RecordedLaunch::Kind::open, tool, {"-a", "b c", "-z"}}},
      // Quoted first and last words: each keeps its own quotes.
      {R"({"type":"open_app","path":"\")" + tool + R"(\" \"last word\""})",
       {RecordedLaunch::Kind::open, tool, {"last word"}}},
      // A file whose name has spaces is that file; a first word that is no program is left alone.
      {R"({"type":"open_app","path":")" + tool + R"("})", {RecordedLaunch::Kind::open, tool, {}}},
      {R"({"type":"open_app","path":"nowhere --flag"})",
       {RecordedLaunch::Kind::open, "nowhere --flag", {}}},
  };
  expect_launches(cases);
}

TEST_F(LaunchTest, FindsAStartMenuShortcutOfABareName) {
  const auto programs = folder_.path() / "Microsoft/Windows/Start Menu/Programs";
  std::filesystem::create_directories(programs / "Tools");
  testing_support::put_file(programs / "Tools" / "Paint.lnk", "");
  ::setenv("APPDATA", folder_.path().c_str(), 1);
  const auto launched =
      run_open_app_action(*opener_, action(R"({"type":"open_app","path":"paint"})"));
  ::unsetenv("APPDATA");
  ASSERT_TRUE(launched);
  EXPECT_EQ(opener_->take(),
            (std::vector<RecordedLaunch>{
                {RecordedLaunch::Kind::open, (programs / "Tools" / "Paint.lnk").string(), {}}}));
}

TEST_F(LaunchTest, FailuresCarryTheTargetAndTheReason) {
  opener_->fail_next("No such file or directory");
  EXPECT_EQ(
      run_open_app_action(*opener_, action(R"({"type":"open_app","path":"gone.exe"})")).error(),
      "could not launch application: No such file or directory");
  opener_->fail_next("xdg-open missing");
  EXPECT_EQ(run_open_url_action(*opener_, action(R"({"type":"open_url","url":"https://a.test/"})"))
                .error(),
            "could not open https://a.test/: xdg-open missing");
  EXPECT_EQ(run_open_app_action(*opener_, action(R"({"type":"open_app","path":" '' "})")).error(),
            "open app action has no application");
  EXPECT_TRUE(opener_->take().empty());
}

}  // namespace
}  // namespace tessarix::deck_actions
