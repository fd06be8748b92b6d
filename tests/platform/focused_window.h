// A window over the whole screen with the keyboard focus, on an X connection of its own, and the
// events it receives: for the X tests that type into it or check what reaches it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

namespace tessarix::testing_support {

class FocusedWindow {
 public:
  FocusedWindow(const std::string& display_name, int width, int height, long event_mask,
                std::chrono::seconds wait_limit)
      : display_(XOpenDisplay(display_name.c_str())), wait_limit_(wait_limit) {
    if (display_ == nullptr) return;
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(display_, window_, event_mask | ExposureMask);
    XMapWindow(display_, window_);
    // Typing into a window only works once it is viewable.
    while (auto event = next_event()) {
      if (event->type == Expose) break;
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~FocusedWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  bool is_open() const { return display_ != nullptr; }

  // Takes a key with these modifiers on the root window, as a window manager's shortcut: its
  // presses then come here whatever window has the focus.
  void grab_shortcut(KeySym keysym, unsigned modifiers) {
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_),
             False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }

  // The next event for the window, refreshing the key mapping when it changes; none after the
  // wait limit.
  std::optional<XEvent> next_event() {
    const auto deadline = std::chrono::steady_clock::now() + wait_limit_;
    while (std::chrono::steady_clock::now() < deadline) {
      if (XPending(display_) == 0) {
        pollfd ready{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&ready, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      return event;
    }
    return std::nullopt;
  }

 private:
  Display* display_;
  std::chrono::seconds wait_limit_;
  Window window_ = 0;
};

}  // namespace tessarix::testing_support
