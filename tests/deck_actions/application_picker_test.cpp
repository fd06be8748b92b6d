// The application picker over the chooser's stand-in: what a desktop entry gives (command without
// field codes, name, icon), where the dialog opens, and cancel, failure and plain files.
#include "deck_actions/application_picker.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/standin/scripted_application_chooser.h"
#include "test_files.h"

namespace tessarix::deck_actions {
namespace {

namespace fs = std::filesystem;

TEST(ReadDesktopEntry, TakesNameExecAndIconOfTheEntryGroupOnly) {
  const auto entry = read_desktop_entry(
      "# a comment\n[Desktop Entry]\r\nType=Application\nName[de]=Rechner\nName = Calc\\sPro\n"
      "Exec=calc %U\nIcon=accessories-calculator\n[Desktop Action new]\nName=New\nExec=other\n");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->name, "Calc Pro");
  EXPECT_EQ(entry->exec, "calc %U");
  EXPECT_EQ(entry->icon, "accessories-calculator");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Name=x\nExec=y\n", "the file has no [Desktop Entry] group"},
      {"[Desktop Entry]\nName=x\nExec=  \n", "the desktop entry has no Exec key"},
      {"[Desktop Entry]\nName=x\n[Desktop Action a]\nExec=y\n",
       "the desktop entry has no Exec key"},
      {"[Desktop Entry]\nExec=y\n", "the desktop entry has no Name key"},
  };
  for (const auto& [text, reason] : refused) {
    const auto read = read_desktop_entry(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), reason) << text;
  }
}

TEST(RemoveFieldCodes, DropsEveryCodeAndKeepsTheWordsQuotedAsNeeded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"firefox %u", "firefox"},
      {"/opt/tool/run --flag %F", "/opt/tool/run --flag"},
      {"\"/opt/My App/app\" %f --x", "\"/opt/My App/app\" --x"},
      {"app --title=%c --file=%f", "app --title= --file="},
      {"printf 100%%", "printf 100%"},
      {"sh -c \"echo \\\"a\\\\b\\\" %%\"", "sh -c \"echo \\\"a\\\\b\\\" %\""},
      {"app   %i   %k", "app"},
  };
  for (const auto& [exec, command] : cases) {
    const auto removed = remove_field_codes(exec);
    ASSERT_TRUE(removed) << exec;
    EXPECT_EQ(*removed, command) << exec;
    // What the button starts reads back as the same words.
    EXPECT_TRUE(split_command_line(*removed)) << *removed;
  }
  EXPECT_EQ(remove_field_codes("\"open").error(), "the Exec key has an unclosed quote");
  EXPECT_EQ(remove_field_codes("%U").error(), "the Exec key names no program");
}

TEST(ApplicationFolders, DataHomeFirstThenTheDataDirsThatExist) {
  testing_support::TempFolder folder{"app-folders"};
  const fs::path home = folder.path() / "home";
  const fs::path one = folder.path() / "one";
  const fs::path two = folder.path() / "two";
  for (const fs::path& root : {home / ".local/share", one, two}) {
    fs::create_directories(root / "applications");
  }
  std::map<std::string, std::string, std::less<>> variables = {
      {"HOME", home.string()},
      {"XDG_DATA_DIRS", two.string() + ":" + (folder.path() / "missing").string() +
                            "::" + one.string() + ":" + two.string()},
  };
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(application_folders(lookup),
            (std::vector<fs::path>{home / ".local/share/applications", two / "applications",
                                   one / "applications"}));
  // Without XDG_DATA_DIRS the system's own folders follow the data home.
  variables["XDG_DATA_HOME"] = one.string();
  variables.erase("XDG_DATA_DIRS");
  const auto folders = application_folders(lookup);
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), one / "applications");
  for (std::size_t k = 1; k < folders.size(); ++k) {
    EXPECT_TRUE(folders[k] == "/usr/local/share/applications" ||
                folders[k] == "/usr/share/applications")
        << folders[k];
  }
}

class PickApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(empty_);
    fs::create_directories(installed_);
    testing_support::put_file(entry_,
                              "[Desktop Entry]\nName=Notes\nExec=/opt/notes/bin/notes "
                              "--new %U\nIcon=notes-app\n");
  }

  testing_support::TempFolder folder_{"pick-application"};
  fs::path empty_ = folder_.path() / "home/applications";
  fs::path installed_ = folder_.path() / "usr/applications";
  fs::path entry_ = installed_ / "notes.desktop";
  platform::ScriptedApplicationChooser chooser_;
};

TEST_F(PickApplication, AnEntryGivesItsCommandNameAndIconAndTheDialogOpensOnTheEntries) {
  chooser_.script_answer(entry_);
  chooser_.script_icon("notes-app", {1, 2, 3});
  const std::vector<fs::path> folders = {empty_, installed_};
  const auto picked = pick_application(chooser_, folders);
  ASSERT_TRUE(picked) << picked.error();
  ASSERT_TRUE(*picked);
  EXPECT_EQ((*picked)->path, "/opt/notes/bin/notes --new");
  EXPECT_EQ((*picked)->display_name, "Notes");
  EXPECT_EQ((*picked)->icon_png, (std::vector<std::uint8_t>{1, 2, 3}));

  const auto shown = chooser_.shown();
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].title, "Choose an application for this Tessarix button");
  EXPECT_EQ(shown[0].folder, installed_);
  EXPECT_EQ(shown[0].places, std::vector<fs::path>{empty_});
  EXPECT_EQ(shown[0].patterns, std::vector<std::string>{"*.desktop"});
}

TEST_F(PickApplication, CancelFailureBrokenEntriesAndPlainFiles) {
  const fs::path broken = installed_ / "broken.desktop";
  testing_support::put_file(broken, "[Desktop Entry]\nName=Broken\n");
  const fs::path script = folder_.path() / "run-me.sh";
  testing_support::put_file(script, "#!/bin/sh\n");
  chooser_.script_answer(std::nullopt);
  chooser_.script_answer(std::unexpected(std::string("the display went away")));
  chooser_.script_answer(broken);
  chooser_.script_answer(script);
  const std::vector<fs::path> folders = {installed_};

  const auto cancelled = pick_application(chooser_, folders);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_EQ(pick_application(chooser_, folders).error(),
            "could not open the application chooser: the display went away");
  EXPECT_EQ(pick_application(chooser_, folders).error(),
            "application chooser returned invalid data: the desktop entry has no Exec key");
  const auto plain = pick_application(chooser_, folders);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->path, script.string());
  EXPECT_EQ((*plain)->display_name, "run-me");
  EXPECT_FALSE((*plain)->icon_png);
}

}  // namespace
}  // namespace tessarix::deck_actions
