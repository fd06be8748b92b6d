// The context's values as the window and the shell read them, whether built directly or on the
// context thread (whose stack size the runtime's own test checks).
#include "shell/shell_context.h"

#include <gtest/gtest.h>

#include "shell/fixture_files.h"
#include "shell/page_serving.h"

namespace tessarix::shell {
namespace {

void expect_program_context(const ShellContext& context, const EmbeddedFiles& files) {
  EXPECT_EQ(context.identity.product_name, "Tessarix");
  EXPECT_EQ(context.identity.version, "0.1.17");
  EXPECT_EQ(context.identity.parsed_version, (SemanticVersion{0, 1, 17}));
  EXPECT_EQ(context.identity.identifier, "app.quillmarsh.desktop");

  ASSERT_EQ(context.windows.size(), 1u);
  const WindowSettings* main = context.window("main");
  ASSERT_EQ(main, &context.windows[0]);
  EXPECT_EQ(main->title, "Tessarix");
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(1180, 820));
  EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(900, 640));
  EXPECT_TRUE(main->resizable && main->decorations && main->visible && main->file_drop);
  EXPECT_FALSE(main->private_browsing) << "the interface's local storage must persist";
  EXPECT_EQ(context.window("Main"), nullptr);
  EXPECT_EQ(context.window(""), nullptr);

  EXPECT_EQ(context.security_policy, kSecurityPolicy);
  EXPECT_EQ(context.development_url, "http://localhost:1420/");
  EXPECT_EQ(context.frontend_folder, "../dist");
  EXPECT_EQ(context.bundle_icons[0], "icons/icon.png");
  EXPECT_EQ(context.bundle_icons[2], "icons/icon.icns");
  EXPECT_EQ(context.files, &files) << "the table is referred to, never copied";
  EXPECT_EQ(context.icon.rgba.data(), stored_window_icon().rgba.data());
  EXPECT_EQ(context.icon.rgba.size(), 4096u);
  EXPECT_EQ(context.access.permitted.size(), 92u);
}

TEST(BuildShellContext, HoldsTheProgramsConstants) {
  auto context = build_shell_context(fixture_files());
  ASSERT_TRUE(context.has_value()) << context.error();
  expect_program_context(*context, fixture_files());
}

TEST(BuildShellContext, OnTheContextThreadGivesTheSameRecord) {
  auto context = build_shell_context_on_context_thread(interface_files());
  ASSERT_TRUE(context.has_value()) << context.error();
  expect_program_context(*context, interface_files());
}

}  // namespace
}  // namespace tessarix::shell
