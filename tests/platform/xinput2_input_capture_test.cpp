// The XInput2 capture against a private Xvfb driven by xdotool and XTest: the start's report, a
// move and a key reach the watcher marked as a program's, parks made between fast moves lose none
// of them, and while the grab holds the keys and buttons it takes no longer reach another
// client's focused window while every other key and button still does (a taken one held or not,
// and so does the release of a key pressed before the grab), nor after a stop does the grab
// linger. Skipped when Xvfb or xdotool is not installed.
#include "platform/linux/xinput2_input_capture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/focused_window.h"
#include "platform/private_xvfb.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tessarix::platform::xinput2_capture_test {
namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// How long the test waits for Xvfb to start and for the X server to deliver an event.
constexpr std::chrono::seconds kWaitLimit{20};
constexpr const char* kXdotool = "/usr/bin/xdotool";

// What the grab takes in most of these cases: the letters, the left and right buttons and the
// wheels.
CaptureGrabSet letters_and_main_buttons() {
  return CaptureGrabSet{
      .takes_key = [](const CapturedKey& key) { return key.keysym >= XK_a && key.keysym <= XK_z; },
      .buttons = {CapturedButton::left, CapturedButton::right},
      .wheels = true};
}

// The same with the left Control and Shift, which a linked computer gets too: while one of them
// is held the server hands the capture the whole keyboard.
CaptureGrabSet letters_modifiers_and_main_buttons() {
  CaptureGrabSet grab = letters_and_main_buttons();
  grab.takes_key = [](const CapturedKey& key) {
    return (key.keysym >= XK_a && key.keysym <= XK_z) || key.keysym == XK_Control_L ||
           key.keysym == XK_Shift_L;
  };
  return grab;
}

// What the capture reported, waited on from the test's thread.
class Recorder {
 public:
  CaptureWatch watch(CaptureGrabSet grab = letters_and_main_buttons()) {
    return CaptureWatch{.on_event =
                            [this](const CapturedEvent& event) {
                              std::lock_guard lock(mutex_);
                              events_.push_back(event);
                              changed_.notify_all();
                            },
                        .on_end = {},
                        .on_started =
                            [this](const std::expected<void, CaptureStartFailure>& started) {
                              std::lock_guard lock(mutex_);
                              started_ = started;
                              changed_.notify_all();
                            },
                        .grab = std::move(grab)};
  }

  // The start's report; none after the wait limit.
  std::optional<std::expected<void, CaptureStartFailure>> wait_started() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [&] { return started_.has_value(); });
    return std::exchange(started_, std::nullopt);
  }
  // Started, and the report said it watches.
  bool watching() {
    const auto started = wait_started();
    return started && started->has_value();
  }

  // The first event from `from` on that `matches`; none after the wait limit.
  std::optional<CapturedEvent> wait_for(std::size_t from,
                                        const std::function<bool(const CapturedEvent&)>& matches) {
    std::unique_lock lock(mutex_);
    std::optional<CapturedEvent> found;
    changed_.wait_for(lock, kWaitLimit, [&] {
      for (std::size_t k = from; k < events_.size(); ++k) {
        if (matches(events_[k])) {
          found = events_[k];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  std::size_t count(const std::function<bool(const CapturedEvent&)>& matches) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(events_, matches));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CapturedEvent> events_;
  std::optional<std::expected<void, CaptureStartFailure>> started_;
};

std::function<bool(const CapturedEvent&)> key_of(KeySym keysym, bool down) {
  return [=](const CapturedEvent& event) {
    const auto* key = std::get_if<CapturedKey>(&event.input);
    return key != nullptr && key->keysym == keysym && key->down == down;
  };
}

// Another client: the focused window over the screen, and the key and button presses it gets.
class FocusedWindow : public testing_support::FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display_name,
                         long event_mask = KeyPressMask | ButtonPressMask)
      : testing_support::FocusedWindow(display_name, kScreenWidth, kScreenHeight, event_mask,
                                       kWaitLimit) {}

  // The keysym of the next key press the window receives; 0 after the wait limit.
  KeySym next_key_press() {
    while (auto event = next_event()) {
      if (event->type == KeyPress) return XLookupKeysym(&event->xkey, 0);
    }
    return 0;
  }
  // The next key press (its keysym) or button press (its number, as "button N").
  std::string next_press() {
    while (auto event = next_event()) {
      if (event->type == KeyPress) {
        const char* name = XKeysymToString(XLookupKeysym(&event->xkey, 0));
        return name != nullptr ? name : "?";
      }
      if (event->type == ButtonPress) return "button " + std::to_string(event->xbutton.button);
    }
    return "nothing";
  }
  // The next key press or release, as "press <keysym>" or "release <keysym>".
  std::string next_key_change() {
    while (auto event = next_event()) {
      if (event->type != KeyPress && event->type != KeyRelease) continue;
      const char* name = XKeysymToString(XLookupKeysym(&event->xkey, 0));
      return std::string(event->type == KeyPress ? "press " : "release ") +
             (name != nullptr ? name : "?");
    }
    return "nothing";
  }
};

class Xinput2CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(testing_support::kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    if (::access(kXdotool, X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(xvfb_.display().has_value()) << "Xvfb did not start";
    auto capture = Xinput2InputCapture::open(*xvfb_.display());
    ASSERT_TRUE(capture.has_value()) << capture.error();
    capture_ = *capture;
  }

  void xdotool(const std::string& arguments) {
    const std::string command =
        "DISPLAY=" + *xvfb_.display() + " " + kXdotool + " " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The grab is in force once the capture's thread has applied it.
  bool wait_for_grab(bool on) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (capture_->grabbed() != on) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Watching, with the grab in force.
  void start_grabbed(CaptureGrabSet grab = letters_and_main_buttons()) {
    ASSERT_TRUE(capture_->start(recorder_.watch(std::move(grab))).has_value());
    ASSERT_TRUE(recorder_.watching());
    capture_->set_grab(true);
    ASSERT_TRUE(wait_for_grab(true));
  }

  testing_support::PrivateXvfb xvfb_{kScreenWidth, kScreenHeight, kWaitLimit};
  std::shared_ptr<Xinput2InputCapture> capture_;
  Recorder recorder_;
};

TEST_F(Xinput2CaptureTest, AMoveAndAKeyReachTheWatcher) {
  ASSERT_TRUE(capture_->start(recorder_.watch()).has_value());
  ASSERT_TRUE(recorder_.watching());
  EXPECT_FALSE(capture_->start(recorder_.watch()).has_value());  // one watcher at a time

  // xdotool places the pointer with a warp, which is no input; the relative move is.
  xdotool("mousemove 321 123");
  xdotool("mousemove_relative 4 6");
  const auto moved = recorder_.wait_for(0, [](const CapturedEvent& event) {
    return event.input == CapturedInput(CapturedPointerMove{.x = 325, .y = 129});
  });
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(moved->synthetic);  // xdotool types through XTEST

  xdotool("key a");
  const auto down = recorder_.wait_for(0, key_of(XK_a, true));
  ASSERT_TRUE(down.has_value());
  EXPECT_GE(std::get<CapturedKey>(down->input).keycode, 8u);
  EXPECT_TRUE(recorder_.wait_for(0, key_of(XK_a, false)).has_value());

  xdotool("click 4");
  const auto notch = [](const CapturedEvent& event) {
    return event.input ==
           CapturedInput(CapturedWheel{.horizontal = false, .delta = kWheelUnitsPerNotch});
  };
  EXPECT_TRUE(recorder_.wait_for(0, notch).has_value());

  // The desktop reports each of them once, though both the device and the master pointer or
  // keyboard it drives see it: once the key after them has arrived, nothing else comes.
  xdotool("key z");
  ASSERT_TRUE(recorder_.wait_for(0, key_of(XK_z, false)).has_value());
  EXPECT_EQ(recorder_.count(key_of(XK_a, true)), 1U);
  EXPECT_EQ(recorder_.count(key_of(XK_a, false)), 1U);
  EXPECT_EQ(recorder_.count(notch), 1U);
}

// The server keeps the pointer on the screen; a push past an edge is reported beyond it, so the
// edge crossing can see it.
TEST_F(Xinput2CaptureTest, APushPastAnEdgeIsReportedBeyondIt) {
  ASSERT_TRUE(capture_->start(recorder_.watch()).has_value());
  ASSERT_TRUE(recorder_.watching());
  xdotool("mousemove " + std::to_string(kScreenWidth - 1) + " 100");
  xdotool("mousemove_relative 10 0");
  EXPECT_TRUE(recorder_
                  .wait_for(0,
                            [](const CapturedEvent& event) {
                              const auto* move = std::get_if<CapturedPointerMove>(&event.input);
                              return move != nullptr && move->x > kScreenWidth - 1 &&
                                     move->y == 100;
                            })
                  .has_value());
  xdotool("mousemove 0 50");
  xdotool("mousemove_relative -- -7 0");
  EXPECT_TRUE(recorder_
                  .wait_for(0,
                            [](const CapturedEvent& event) {
                              const auto* move = std::get_if<CapturedPointerMove>(&event.input);
                              return move != nullptr && move->x < 0 && move->y == 50;
                            })
                  .has_value());
  // Inside the screen a move is where the pointer is.
  xdotool("mousemove 200 200");
  xdotool("mousemove_relative 3 0");
  EXPECT_TRUE(recorder_
                  .wait_for(0,
                            [](const CapturedEvent& event) {
                              return event.input ==
                                     CapturedInput(CapturedPointerMove{.x = 203, .y = 200});
                            })
                  .has_value());
}

// What the edge crossing does while driving another computer: after every move the handler
// parks the pointer back where it measures from. Another client moves the pointer a pixel at a
// time, four at once every quarter millisecond, so that moves race the parks; every pixel is
// counted once, and no park reads as a move. (The park leaves room for all the moves at once, so
// a capture that falls behind still loses nothing to the edge of the screen.)
TEST_F(Xinput2CaptureTest, ParksBetweenFastMovesLoseNoneOfThemAndReportNothing) {
  constexpr int kParkX = 100;
  constexpr int kParkY = 400;
  constexpr int kMoves = 600;
  xdotool("mousemove " + std::to_string(kParkX) + " " + std::to_string(kParkY));
  std::mutex mutex;
  std::condition_variable changed;
  int travelled = 0;
  std::vector<CapturedPointerMove> odd;  // a report at or behind the park point, or off its row
  bool started = false;
  ASSERT_TRUE(capture_
                  ->start(CaptureWatch{
                      .on_event =
                          [&](const CapturedEvent& event) {
                            const auto* move = std::get_if<CapturedPointerMove>(&event.input);
                            if (move == nullptr) return;
                            // Parked before the count can end the case and stop the capture.
                            EXPECT_TRUE(capture_->park_pointer(kParkX, kParkY).has_value());
                            {
                              std::lock_guard lock(mutex);
                              travelled += move->x - kParkX;
                              if (move->x <= kParkX || move->y != kParkY) odd.push_back(*move);
                            }
                            changed.notify_all();
                          },
                      .on_end = {},
                      .on_started =
                          [&](const std::expected<void, CaptureStartFailure>& report) {
                            std::lock_guard lock(mutex);
                            started = report.has_value();
                            changed.notify_all();
                          },
                      .grab = {}})
                  .has_value());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWaitLimit, [&] { return started; }));
  }

  ::Display* mover = XOpenDisplay(xvfb_.display()->c_str());
  ASSERT_NE(mover, nullptr);
  for (int k = 1; k <= kMoves; ++k) {
    XTestFakeRelativeMotionEvent(mover, 1, 0, CurrentTime);
    if (k % 4 != 0) continue;
    XFlush(mover);
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  XSync(mover, False);
  XCloseDisplay(mover);

  std::unique_lock lock(mutex);
  changed.wait_for(lock, kWaitLimit, [&] { return travelled >= kMoves; });
  EXPECT_EQ(travelled, kMoves);
  EXPECT_TRUE(odd.empty()) << odd.size() << " odd reports, the first at " << odd.front().x << ","
                           << odd.front().y;
  lock.unlock();
  capture_->stop();
  EXPECT_EQ(capture_->park_pointer(kParkX, kParkY),
            std::unexpected(std::string(kCaptureNotWatching)));
}

TEST_F(Xinput2CaptureTest, WhileGrabbedKeysReachTheCaptureButNotTheFocusedWindow) {
  FocusedWindow window(*xvfb_.display());
  ASSERT_TRUE(window.is_open());
  ASSERT_TRUE(capture_->start(recorder_.watch()).has_value());
  ASSERT_TRUE(recorder_.watching());

  capture_->set_grab(true);
  ASSERT_TRUE(wait_for_grab(true));
  xdotool("key b");
  EXPECT_TRUE(recorder_.wait_for(0, key_of(XK_b, true)).has_value());

  capture_->set_grab(false);
  ASSERT_TRUE(wait_for_grab(false));
  xdotool("key c");
  // The window's next key press is the one after the grab: the grabbed one never reached it.
  EXPECT_EQ(window.next_key_press(), static_cast<KeySym>(XK_c));

  // A stop lets go of a grab still held.
  capture_->set_grab(true);
  ASSERT_TRUE(wait_for_grab(true));
  capture_->stop();
  EXPECT_FALSE(capture_->grabbed());
  xdotool("key d");
  EXPECT_EQ(window.next_key_press(), static_cast<KeySym>(XK_d));

  // And watching starts again on a new connection.
  const std::size_t before = recorder_.size();
  ASSERT_TRUE(capture_->start(recorder_.watch()).has_value());
  ASSERT_TRUE(recorder_.watching());
  xdotool("key e");
  EXPECT_TRUE(recorder_.wait_for(before, key_of(XK_e, true)).has_value());
}

// The grab takes only what it was given: keys without a place in it (media keys, Print Screen),
// the middle button and the extra buttons keep acting on this desktop, while the capture still
// sees every one of them, also while a taken key or button is held (when the server hands the
// capture the whole keyboard or pointer); taken ones, with modifiers held or not, reach neither
// the window nor anything else here.
TEST_F(Xinput2CaptureTest, WhileGrabbedEveryOtherKeyAndButtonStillReachesTheFocusedWindow) {
  FocusedWindow window(*xvfb_.display());
  ASSERT_TRUE(window.is_open());
  ASSERT_NO_FATAL_FAILURE(start_grabbed(letters_modifiers_and_main_buttons()));

  struct Case {
    const char* xdotool;
    const char* reaches_window;  // nullptr: taken by the grab
  };
  const Case cases[] = {
      {"key XF86AudioPlay", "XF86AudioPlay"},
      {"key b", nullptr},
      {"click 8", "button 8"},
      {"key Print", "Print"},
      {"click 1", nullptr},
      {"click 2", "button 2"},
      {"key alt+f", "Alt_L"},  // f is taken though Alt is held
      {"key ctrl+f", nullptr},
      {"click 9", "button 9"},
      {"click 4", nullptr},
      {"key XF86AudioRaiseVolume", "XF86AudioRaiseVolume"},
      // A held taken key or button: the rest still acts here, and the taken ones stay taken.
      {"keydown Control_L key Print keyup Control_L", "Print"},
      {"keydown Control_L key b keyup Control_L", nullptr},
      {"keydown Control_L key XF86AudioPlay key c keyup Control_L", "XF86AudioPlay"},
      {"key b", nullptr},
      {"mousedown 1 click 2 mouseup 1", "button 2"},
      {"click 1", nullptr},
      {"mousedown 3 click 8 mouseup 3", "button 8"},
      {"click 4", nullptr},
      {"mousedown 1 click 3 mouseup 1", nullptr},
      {"keydown Control_L click 9 keyup Control_L", "button 9"},
  };
  // Each case is followed by a marker that reaches the window: the window's next press after a
  // taken one is the marker itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdotool);
    const std::size_t before = recorder_.size();
    xdotool(c.xdotool);
    xdotool("key Escape");
    ASSERT_TRUE(recorder_.wait_for(before, key_of(XK_Escape, false)).has_value());
    if (c.reaches_window != nullptr) {
      EXPECT_EQ(window.next_press(), c.reaches_window);
    }
    EXPECT_EQ(window.next_press(), "Escape");
  }
  EXPECT_EQ(recorder_.count(key_of(XK_Print, true)), 2U);
  EXPECT_EQ(recorder_.count([](const CapturedEvent& event) {
    const auto* button = std::get_if<CapturedButtonChange>(&event.input);
    return button != nullptr && button->number == 8 && button->down;
  }),
            2U);

  // Let go, and the taken ones act here again.
  capture_->set_grab(false);
  ASSERT_TRUE(wait_for_grab(false));
  xdotool("key b");
  EXPECT_EQ(window.next_press(), "b");
  xdotool("click 1");
  EXPECT_EQ(window.next_press(), "button 1");
}

// A key pressed before the grab began was pressed here: its release acts here too, though a taken
// key holds the keyboard when it comes; the taken key's own press never reaches the window.
TEST_F(Xinput2CaptureTest, AReleaseWhosePressWasNotTakenReachesTheFocusedWindow) {
  FocusedWindow window(*xvfb_.display(), KeyPressMask | KeyReleaseMask);
  ASSERT_TRUE(window.is_open());
  xdotool("keydown Shift_L");
  EXPECT_EQ(window.next_key_change(), "press Shift_L");
  ASSERT_NO_FATAL_FAILURE(start_grabbed(letters_modifiers_and_main_buttons()));

  const std::size_t before = recorder_.size();
  xdotool("keydown Control_L keyup Shift_L");
  ASSERT_TRUE(recorder_.wait_for(before, key_of(XK_Shift_L, false)).has_value());
  EXPECT_EQ(window.next_key_change(), "release Shift_L");
  xdotool("keyup Control_L key Escape");
  // What else comes before the marker is the taken key's release, which acts on nothing here.
  std::string change = window.next_key_change();
  while (change == "release Control_L") change = window.next_key_change();
  EXPECT_EQ(change, "press Escape");
}

// Driving ends while a taken key or button is still down (the pointer came home with Control or
// the left button held): that key or button keeps its release with the capture, but every press
// from then on acts here.
TEST_F(Xinput2CaptureTest, OnceTheGrabIsLetGoOfEveryPressActsHereThoughATakenOneIsStillDown) {
  FocusedWindow window(*xvfb_.display());
  ASSERT_TRUE(window.is_open());
  ASSERT_NO_FATAL_FAILURE(start_grabbed(letters_modifiers_and_main_buttons()));

  struct Case {
    const char* hold;
    const char* then;
    const char* reaches_window;
    const char* let_go;
  };
  const Case cases[] = {
      {"keydown Control_L", "key b", "b", "keyup Control_L"},
      {"mousedown 1", "click 3", "button 3", "mouseup 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    const std::size_t before = recorder_.size();
    xdotool(c.hold);
    xdotool("key Escape");
    ASSERT_TRUE(recorder_.wait_for(before, key_of(XK_Escape, false)).has_value());
    EXPECT_EQ(window.next_press(), "Escape");  // the held one was taken
    capture_->set_grab(false);
    ASSERT_TRUE(wait_for_grab(false));
    xdotool(c.then);
    xdotool(c.let_go);
    EXPECT_EQ(window.next_press(), c.reaches_window);
    capture_->set_grab(true);
    ASSERT_TRUE(wait_for_grab(true));
  }
}

// A shortcut that another program holds (a window manager's Control+g, here the window's own
// client) stays that program's: the grab takes the key with every other combination of
// modifiers.
TEST_F(Xinput2CaptureTest, AnotherProgramsShortcutStaysItsOwnWhileTheRestOfTheKeyIsTaken) {
  FocusedWindow window(*xvfb_.display());
  ASSERT_TRUE(window.is_open());
  window.grab_shortcut(XK_g, ControlMask);
  ASSERT_NO_FATAL_FAILURE(start_grabbed());

  xdotool("key g");
  xdotool("key ctrl+g");
  xdotool("key Escape");
  // Control is not taken here, the shortcut reaches its owner, the plain g reaches nobody.
  EXPECT_EQ(window.next_press(), "Control_L");
  EXPECT_EQ(window.next_press(), "g");
  EXPECT_EQ(window.next_press(), "Escape");
}

// Watching begins on the capture's thread, which says how it went: a display that went away
// after the capture was opened fails the pointer's part with the display's name.
TEST_F(Xinput2CaptureTest, ADisplayThatWentAwayFailsThePointersPartOfTheStart) {
  const std::string display = *xvfb_.display();
  xvfb_.stop();
  ASSERT_TRUE(capture_->start(recorder_.watch()).has_value());
  const auto started = recorder_.wait_started();
  ASSERT_TRUE(started.has_value());
  ASSERT_FALSE(started->has_value());
  EXPECT_EQ(started->error(),
            (CaptureStartFailure{.part = CapturePart::pointer,
                                 .reason = "X display " + display + " could not be opened"}));
  EXPECT_FALSE(capture_->grabbed());
  EXPECT_EQ(capture_->park_pointer(1, 1), std::unexpected(std::string(kCaptureNotWatching)));
  // The ended watch is let go of: a start may follow (and fails the same way).
  ASSERT_TRUE(capture_->start(recorder_.watch()).has_value());
  const auto again = recorder_.wait_started();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

}  // namespace
}  // namespace tessarix::platform::xinput2_capture_test
