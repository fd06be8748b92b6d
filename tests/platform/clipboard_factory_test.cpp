// The clipboard factory falls back to the stand-in whenever no X display can serve the
// selection: none named, an empty name, or one that does not open. (The X11 side is exercised
// against a private Xvfb by the integration suite.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tessarix::platform {
namespace {

TEST(ClipboardFactory, WithoutAUsableDisplayTheStandinServes) {
  const char* before = std::getenv("DISPLAY");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  const std::optional<std::string> displays[] = {std::nullopt, "", ":65000"};
  for (const auto& display : displays) {
    if (display) {
      ::setenv("DISPLAY", display->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    auto clipboard = make_clipboard();
    ASSERT_TRUE(clipboard);
    EXPECT_EQ(clipboard->backend_name(), "standin") << display.value_or("(unset)");
    ASSERT_TRUE(clipboard->write_text("kept in the process"));
    EXPECT_EQ(clipboard->read_text(64), "kept in the process");
    EXPECT_EQ(clipboard->read_text(4), std::nullopt) << "longer than the limit reads as none";
  }
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace tessarix::platform
