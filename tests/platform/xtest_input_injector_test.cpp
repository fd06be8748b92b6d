// The XTest injector against a private Xvfb: what it injects is read back by a small Xlib window
// of the test's own (key and button events) and by the pointer's position. Skipped when Xvfb is
// not installed.
#include "platform/linux/xtest_input_injector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/focused_window.h"
#include "platform/private_xvfb.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tessarix::platform {
namespace {

using testing_support::kXvfb;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
// How long the test waits for Xvfb to start and for the X server to deliver an event.
constexpr std::chrono::seconds kWaitLimit{20};

// The test's own X server, sized for this program's screen.
class PrivateXvfb : public testing_support::PrivateXvfb {
 public:
  PrivateXvfb() : testing_support::PrivateXvfb(kScreenWidth, kScreenHeight, kWaitLimit) {}
};

// The focused window over the whole screen, with what its key and button events say.
class WatchWindow : public testing_support::FocusedWindow {
 public:
  explicit WatchWindow(const std::string& display_name)
      : FocusedWindow(display_name, kScreenWidth, kScreenHeight,
                      KeyPressMask | KeyReleaseMask | ButtonPressMask, kWaitLimit) {}

  // "+name" for a press, "-name" for a release of the next `count` key events.
  std::vector<std::string> key_events(std::size_t count) {
    std::vector<std::string> seen;
    while (seen.size() < count) {
      auto event = next_event();
      if (!event) break;
      if (event->type != KeyPress && event->type != KeyRelease) continue;
      const KeySym keysym = XLookupKeysym(&event->xkey, 0);
      const char* name = XKeysymToString(keysym);
      seen.push_back((event->type == KeyPress ? "+" : "-") + std::string(name ? name : "?"));
    }
    return seen;
  }

  // The text the next `count` key presses type.
  std::string typed(std::size_t count) {
    std::string text;
    for (std::size_t presses = 0; presses < count;) {
      auto event = next_event();
      if (!event) break;
      if (event->type != KeyPress) continue;
      char buffer[16];
      KeySym keysym = 0;
      const int length = XLookupString(&event->xkey, buffer, sizeof buffer, &keysym, nullptr);
      // Shift presses type nothing and are not counted.
      if (keysym == XK_Shift_L || keysym == XK_Shift_R) continue;
      ++presses;
      if (keysym >= 0x20 && keysym <= 0xFF) {
        // Latin-1 keysyms are their code points; written back as UTF-8.
        if (keysym < 0x80) {
          text.push_back(static_cast<char>(keysym));
        } else {
          text.push_back(static_cast<char>(0xC0 | (keysym >> 6)));
          text.push_back(static_cast<char>(0x80 | (keysym & 0x3F)));
        }
      } else {
        text.append(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
      }
    }
    return text;
  }

  std::vector<unsigned> button_presses(std::size_t count) {
    std::vector<unsigned> buttons;
    while (buttons.size() < count) {
      auto event = next_event();
      if (!event) break;
      if (event->type == ButtonPress) buttons.push_back(event->xbutton.button);
    }
    return buttons;
  }
};

class XtestInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_ = std::make_unique<PrivateXvfb>();
    ASSERT_TRUE(xvfb_->display()) << "Xvfb did not report its display";
    auto opened = XtestInputInjector::open(*xvfb_->display());
    ASSERT_TRUE(opened) << opened.error();
    injector_ = *opened;
  }

  std::unique_ptr<PrivateXvfb> xvfb_;
  std::shared_ptr<XtestInputInjector> injector_;
};

TEST_F(XtestInjectorTest, PlacesAndMovesThePointerWithinTheRootWindow) {
  EXPECT_EQ(injector_->desktop_bounds(), (DesktopBounds{0, 0, kScreenWidth, kScreenHeight}));
  ASSERT_TRUE(injector_->set_cursor_position({100, 200}));
  EXPECT_EQ(injector_->cursor_position(), (ScreenPoint{100, 200}));

  const MouseInputSpec relative[] = {{10, -5, 0, kMouseMove}, {3, 4, 0, kMouseMove}};
  EXPECT_EQ(injector_->send_mouse_inputs(relative).accepted, 2u);
  EXPECT_EQ(injector_->cursor_position(), (ScreenPoint{113, 199}));

  const MouseInputSpec absolute[] = {{65535, 0, 0, kMouseMove | kMouseAbsolute}};
  injector_->send_mouse_inputs(absolute);
  EXPECT_EQ(injector_->cursor_position(), (ScreenPoint{kScreenWidth - 1, 0}));
}

TEST_F(XtestInjectorTest, SendsAHotkeyAndMediaKeysToTheFocusedWindow) {
  WatchWindow window(*xvfb_->display());
  ASSERT_TRUE(window.is_open());
  const KeyStroke copy[] = {
      {17, false, true}, {67, false, true}, {67, false, false}, {17, false, false}};
  EXPECT_EQ(injector_->send_key_strokes(copy).accepted, 4u);
  EXPECT_EQ(window.key_events(4),
            (std::vector<std::string>{"+Control_L", "+c", "-c", "-Control_L"}));

  // Volume and media keys become the XF86Audio keys; the extended flag picks the right Control.
  const KeyStroke keys[] = {{173, false, true},  {173, false, false}, {179, false, true},
                            {179, false, false}, {17, true, true},    {17, true, false}};
  EXPECT_EQ(injector_->send_key_strokes(keys).accepted, 6u);
  EXPECT_EQ(window.key_events(6),
            (std::vector<std::string>{"+XF86AudioMute", "-XF86AudioMute", "+XF86AudioPlay",
                                      "-XF86AudioPlay", "+Control_R", "-Control_R"}));
}

TEST_F(XtestInjectorTest, ABatchWithAnUnknownKeyIsRefusedWhole) {
  const KeyStroke strokes[] = {{16, false, true}, {7, false, true}};
  const auto result = injector_->send_key_strokes(strokes);
  EXPECT_EQ(result.accepted, 0u);
  EXPECT_EQ(result.error, "the X display has no key for virtual key 7");
}

TEST_F(XtestInjectorTest, TypesTextIncludingCharactersWithoutAKey) {
  WatchWindow window(*xvfb_->display());
  ASSERT_TRUE(window.is_open());
  ASSERT_TRUE(injector_->type_text("Hi, \xc3\xa9!"));
  EXPECT_EQ(window.typed(6), "Hi, \xc3\xa9!");
  EXPECT_FALSE(injector_->type_text("\xff"));
}

TEST_F(XtestInjectorTest, TurnsWheelNotchesIntoButtonClicksAndCarriesTheRest) {
  WatchWindow window(*xvfb_->display());
  ASSERT_TRUE(window.is_open());
  ASSERT_TRUE(injector_->set_cursor_position({50, 50}));
  const auto units = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };
  const MouseInputSpec inputs[] = {
      {0, 0, units(kWheelDelta), kMouseWheel},
      {0, 0, units(-2 * kWheelDelta), kMouseWheel},
      {0, 0, units(60), kMouseHorizontalWheel},
      {0, 0, units(60), kMouseHorizontalWheel},
      {0, 0, units(-kWheelDelta), kMouseHorizontalWheel},
      {0, 0, 0, kMouseLeftDown | kMouseLeftUp | kMouseRightDown | kMouseRightUp},
  };
  injector_->send_mouse_inputs(inputs);
  EXPECT_EQ(window.button_presses(7), (std::vector<unsigned>{4, 5, 5, 7, 6, 1, 3}));
}

TEST(VirtualKeysyms, CoverTheHotkeyTableAndTheMediaKeys) {
  EXPECT_EQ(keysym_of_virtual_key('A', false), XK_a);
  EXPECT_EQ(keysym_of_virtual_key('7', false), XK_7);
  EXPECT_EQ(keysym_of_virtual_key(13, false), XK_Return);
  EXPECT_EQ(keysym_of_virtual_key(13, true), XK_KP_Enter);
  EXPECT_EQ(keysym_of_virtual_key(91, true), XK_Super_L);
  EXPECT_EQ(keysym_of_virtual_key(123, false), XK_F12);
  EXPECT_EQ(keysym_of_virtual_key(175, false), XF86XK_AudioRaiseVolume);
  EXPECT_EQ(keysym_of_virtual_key(177, false), XF86XK_AudioPrev);
  EXPECT_EQ(keysym_of_virtual_key(222, false), XK_apostrophe);
  EXPECT_EQ(keysym_of_virtual_key(7, false), std::nullopt);
}

}  // namespace
}  // namespace tessarix::platform
