// The start at login as an XDG autostart entry: written, read back and removed in a folder of the
// test's own, and the Exec line's quoting.
#include "commands/shell_application.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace tessarix::commands {
namespace {

TEST(ShellApplication, TheAutostartEntryComesAndGoesWithTheSetting) {
  testing_support::TempFolder folder("autostart");
  const auto autostart = folder.path() / "nested" / "autostart";
  auto app = make_shell_application(autostart, {"tessarix"});
  EXPECT_EQ(read_autostart_setting(*app),
            (records::AutostartStatus{
                .supported = true, .enabled = false, .requires_installation = false}));
  ASSERT_TRUE(app->set_autostart_enabled(true));
  const std::string entry = testing_support::contents_of(autostart / kAutostartEntryName);
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Tessarix\nExec=\""))
      << entry;
  EXPECT_TRUE(read_autostart_setting(*app)->enabled);
  ASSERT_TRUE(app->set_autostart_enabled(false));
  ASSERT_TRUE(app->set_autostart_enabled(false)) << "removing twice is no failure";
  EXPECT_FALSE(std::filesystem::exists(autostart / kAutostartEntryName));
  EXPECT_FALSE(read_autostart_setting(*app)->enabled);
}

TEST(ShellApplication, WithoutAFolderTheSettingCannotBeRead) {
  auto app = make_shell_application(std::nullopt, {"tessarix"});
  const auto status = read_autostart_setting(*app);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("could not read startup setting: ")) << status.error();
}

TEST(ShellApplication, TheExecLineQuotesThePath) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/tessarix", R"(Exec="/usr/bin/tessarix")"},
      {"/opt/my apps/tessarix", R"(Exec="/opt/my apps/tessarix")"},
      {R"(/opt/a"b$c`d\e/tessarix)", R"(Exec="/opt/a\"b\$c\`d\\e/tessarix")"},
      {"/opt/100%/tessarix", R"(Exec="/opt/100%%/tessarix")"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(autostart_entry_text(c.path).find(std::string("\n") + c.exec + "\n"),
              std::string::npos)
        << c.path;
  }
}

TEST(ShellApplication, TheFolderFollowsXdgConfigHomeThenHome) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/config-home", 1);
  ::setenv("HOME", "/tmp/home", 1);
  EXPECT_EQ(autostart_folder(), std::filesystem::path("/tmp/config-home/autostart"));
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(autostart_folder(), std::filesystem::path("/tmp/home/.config/autostart"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(autostart_folder(), std::nullopt);
}

}  // namespace
}  // namespace tessarix::commands
