// XTest injection: the virtual-key table, the keycode lookup with its spare-keycode remapping,
// motion, buttons and wheels, the cursor and the root window's size.
#include "platform/linux/xtest_input_injector.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/linux/x_pointer.h"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "runtime/log.h"

namespace tessarix::platform {

struct XtestInputInjector::Display {
  ::Display* handle = nullptr;
  explicit Display(::Display* opened) : handle(opened) {}
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ~Display() {
    if (handle != nullptr) XCloseDisplay(handle);
  }
};

namespace {

// Buttons of the X pointer: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right,
// 8/9 the side buttons.
constexpr unsigned kLeftButton = 1;
constexpr unsigned kMiddleButton = 2;
constexpr unsigned kRightButton = 3;
constexpr unsigned kWheelUpButton = 4;
constexpr unsigned kWheelDownButton = 5;
constexpr unsigned kWheelLeftButton = 6;
constexpr unsigned kWheelRightButton = 7;
constexpr unsigned kBackButton = 8;
constexpr unsigned kForwardButton = 9;

// The side-button bits of a Windows mouse input, and the button their mouse_data names.
constexpr std::uint32_t kMouseSideDown = 0x0080;
constexpr std::uint32_t kMouseSideUp = 0x0100;
constexpr std::uint32_t kSideButtonBack = 1;

constexpr int kAbsoluteRange = 65535;

struct VirtualKeysym {
  std::uint16_t virtual_key;
  unsigned long keysym;
};

constexpr std::array kVirtualKeysyms = {
    VirtualKeysym{8, XK_BackSpace},
    VirtualKeysym{9, XK_Tab},
    VirtualKeysym{12, XK_Clear},
    VirtualKeysym{13, XK_Return},
    VirtualKeysym{16, XK_Shift_L},
    VirtualKeysym{17, XK_Control_L},
    VirtualKeysym{18, XK_Alt_L},
    VirtualKeysym{19, XK_Pause},
    VirtualKeysym{20, XK_Caps_Lock},
    VirtualKeysym{27, XK_Escape},
    VirtualKeysym{32, XK_space},
    VirtualKeysym{33, XK_Prior},
    VirtualKeysym{34, XK_Next},
    VirtualKeysym{35, XK_End},
    VirtualKeysym{36, XK_Home},
    VirtualKeysym{37, XK_Left},
    VirtualKeysym{38, XK_Up},
    VirtualKeysym{39, XK_Right},
    VirtualKeysym{40, XK_Down},
    VirtualKeysym{44, XK_Print},
    VirtualKeysym{45, XK_Insert},
    VirtualKeysym{46, XK_Delete},
    VirtualKeysym{91, XK_Super_L},
    VirtualKeysym{92, XK_Super_R},
    VirtualKeysym{93, XK_Menu},
    VirtualKeysym{96, XK_KP_0},
    VirtualKeysym{97, XK_KP_1},
    VirtualKeysym{98, XK_KP_2},
    VirtualKeysym{99, XK_KP_3},
    VirtualKeysym{100, XK_KP_4},
    VirtualKeysym{101, XK_KP_5},
    VirtualKeysym{102, XK_KP_6},
    VirtualKeysym{103, XK_KP_7},
    VirtualKeysym{104, XK_KP_8},
    VirtualKeysym{105, XK_KP_9},
    VirtualKeysym{106, XK_KP_Multiply},
    VirtualKeysym{107, XK_KP_Add},
    VirtualKeysym{108, XK_KP_Separator},
    VirtualKeysym{109, XK_KP_Subtract},
    VirtualKeysym{110, XK_KP_Decimal},
    VirtualKeysym{111, XK_KP_Divide},
    VirtualKeysym{144, XK_Num_Lock},
    VirtualKeysym{145, XK_Scroll_Lock},
    VirtualKeysym{160, XK_Shift_L},
    VirtualKeysym{161, XK_Shift_R},
    VirtualKeysym{162, XK_Control_L},
    VirtualKeysym{163, XK_Control_R},
    VirtualKeysym{164, XK_Alt_L},
    VirtualKeysym{165, XK_Alt_R},
    VirtualKeysym{173, XF86XK_AudioMute},
    VirtualKeysym{174, XF86XK_AudioLowerVolume},
    VirtualKeysym{175, XF86XK_AudioRaiseVolume},
    VirtualKeysym{176, XF86XK_AudioNext},
    VirtualKeysym{177, XF86XK_AudioPrev},
    VirtualKeysym{178, XF86XK_AudioStop},
    VirtualKeysym{179, XF86XK_AudioPlay},
    VirtualKeysym{186, XK_semicolon},
    VirtualKeysym{187, XK_equal},
    VirtualKeysym{188, XK_comma},
    VirtualKeysym{189, XK_minus},
    VirtualKeysym{190, XK_period},
    VirtualKeysym{191, XK_slash},
    VirtualKeysym{192, XK_grave},
    VirtualKeysym{219, XK_bracketleft},
    VirtualKeysym{220, XK_backslash},
    VirtualKeysym{221, XK_bracketright},
    VirtualKeysym{222, XK_apostrophe},
};

// The keysym of one typed character: Latin-1 keysyms equal their code, the others are the
// Unicode keysym range; line ends and tabs are their keys.
unsigned long keysym_of_character(char32_t code) {
  if (code == '\n' || code == '\r') return XK_Return;
  if (code == '\t') return XK_Tab;
  if ((code >= 0x20 && code <= 0x7E) || (code >= 0xA0 && code <= 0xFF)) return code;
  return 0x01000000UL | code;
}

// Decodes UTF-8; none for a malformed sequence.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> codes;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
    }
    if (length == 0 || at + length > text.size()) return std::nullopt;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    codes.push_back(code);
    at += length;
  }
  return codes;
}

// Xlib's default reaction to a protocol error is to end the process; a refused key remapping
// must not take the companion down with it.
int log_x_error(::Display* display, XErrorEvent* error) {
  char description[128] = {};
  XGetErrorText(display, error->error_code, description, sizeof description);
  runtime::log(std::string("X error: ") + runtime::log_escaped(description));
  return 0;
}

}  // namespace

std::optional<unsigned long> keysym_of_virtual_key(std::uint16_t virtual_key, bool extended) {
  if (virtual_key >= 'A' && virtual_key <= 'Z') return XK_a + (virtual_key - 'A');
  if (virtual_key >= '0' && virtual_key <= '9') return XK_0 + (virtual_key - '0');
  if (virtual_key >= 112 && virtual_key <= 135) return XK_F1 + (virtual_key - 112);
  if (extended) {
    if (virtual_key == 13) return XK_KP_Enter;
    if (virtual_key == 17) return XK_Control_R;
    if (virtual_key == 18) return XK_Alt_R;
  }
  for (const VirtualKeysym& entry : kVirtualKeysyms) {
    if (entry.virtual_key == virtual_key) return entry.keysym;
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<XtestInputInjector>, std::string> XtestInputInjector::open(
    const std::string& display_name) {
  ::Display* handle = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (handle == nullptr) {
    return std::unexpected(display_name.empty()
                               ? std::string("no X display could be opened")
                               : "X display " + display_name + " could not be opened");
  }
  XSetErrorHandler(log_x_error);
  auto display = std::make_unique<Display>(handle);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(handle, &event_base, &error_base, &major, &minor)) {
    return std::unexpected(std::string("the X display has no XTest extension"));
  }
  return std::shared_ptr<XtestInputInjector>(new XtestInputInjector(std::move(display)));
}

XtestInputInjector::XtestInputInjector(std::unique_ptr<Display> display)
    : display_(std::move(display)) {
  ::Display* handle = display_->handle;
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(handle, &min_keycode, &max_keycode);
  int per_keycode = 0;
  KeySym* map = XGetKeyboardMapping(handle, static_cast<KeyCode>(min_keycode),
                                    max_keycode - min_keycode + 1, &per_keycode);
  if (map == nullptr) return;
  // Spare keycodes are those without any keysym; the highest ones are the least likely to be
  // wanted by a layout change later.
  for (int keycode = max_keycode; keycode >= min_keycode; --keycode) {
    bool empty = true;
    for (int level = 0; level < per_keycode && empty; ++level) {
      empty = map[(keycode - min_keycode) * per_keycode + level] == NoSymbol;
    }
    if (empty) spare_keycodes_.push_back(static_cast<unsigned>(keycode));
  }
  XFree(map);
}

XtestInputInjector::~XtestInputInjector() {
  std::lock_guard lock(mutex_);
  // Give the spare keycodes back to the empty state they had.
  for (const auto& [keysym, keycode] : remapped_) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display_->handle, static_cast<int>(keycode), 1, &none, 1);
  }
  XSync(display_->handle, False);
}

std::string XtestInputInjector::display_name() const {
  return DisplayString(display_->handle);
}

std::optional<XtestInputInjector::KeyFor> XtestInputInjector::key_for_keysym(unsigned long keysym) {
  ::Display* handle = display_->handle;
  if (const auto found = remapped_.find(keysym); found != remapped_.end()) {
    return KeyFor{found->second, false};
  }
  const KeyCode keycode = XKeysymToKeycode(handle, keysym);
  if (keycode != 0) {
    if (XkbKeycodeToKeysym(handle, keycode, 0, 0) == keysym) return KeyFor{keycode, false};
    if (XkbKeycodeToKeysym(handle, keycode, 0, 1) == keysym) return KeyFor{keycode, true};
  }
  // No key gives it at a plain or shifted level: put it on a spare keycode, reusing the oldest
  // spare once all are taken.
  if (spare_keycodes_.empty()) return std::nullopt;
  const unsigned spare = spare_keycodes_[next_spare_ % spare_keycodes_.size()];
  ++next_spare_;
  std::erase_if(remapped_, [spare](const auto& entry) { return entry.second == spare; });
  KeySym symbols[2] = {keysym, keysym};
  XChangeKeyboardMapping(handle, static_cast<int>(spare), 2, symbols, 1);
  XSync(handle, False);
  remapped_[keysym] = spare;
  return KeyFor{spare, false};
}

void XtestInputInjector::fake_key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(display_->handle, keycode, down ? True : False, CurrentTime);
}

void XtestInputInjector::fake_button(unsigned button, bool down) {
  XTestFakeButtonEvent(display_->handle, button, down ? True : False, CurrentTime);
}

InjectionResult XtestInputInjector::send_key_strokes(std::span<const KeyStroke> strokes) {
  std::lock_guard lock(mutex_);
  // Every key is looked up before the first one goes out, so a batch is sent whole or not at all
  // and never leaves a key held.
  std::vector<unsigned> keycodes;
  keycodes.reserve(strokes.size());
  for (const KeyStroke& stroke : strokes) {
    const auto keysym = keysym_of_virtual_key(stroke.virtual_key, stroke.extended);
    const auto key = keysym ? key_for_keysym(*keysym) : std::nullopt;
    if (!key) {
      return {0, "the X display has no key for virtual key " + std::to_string(stroke.virtual_key)};
    }
    keycodes.push_back(key->keycode);
  }
  for (std::size_t index = 0; index < strokes.size(); ++index) {
    fake_key(keycodes[index], strokes[index].down);
  }
  XFlush(display_->handle);
  return {strokes.size(), {}};
}

InjectionResult XtestInputInjector::send_mouse_inputs(std::span<const MouseInputSpec> inputs) {
  std::lock_guard lock(mutex_);
  ::Display* handle = display_->handle;
  const int screen = DefaultScreen(handle);
  const int width = DisplayWidth(handle, screen);
  const int height = DisplayHeight(handle, screen);
  const auto click = [this](unsigned button) {
    fake_button(button, true);
    fake_button(button, false);
  };
  for (const MouseInputSpec& input : inputs) {
    if ((input.flags & kMouseMove) != 0) {
      if ((input.flags & kMouseAbsolute) != 0) {
        const auto scale = [](std::int32_t value, int extent) {
          return static_cast<int>(static_cast<std::int64_t>(value) * (extent - 1) / kAbsoluteRange);
        };
        XTestFakeMotionEvent(handle, screen, scale(input.dx, width), scale(input.dy, height),
                             CurrentTime);
      } else {
        XTestFakeRelativeMotionEvent(handle, input.dx, input.dy, CurrentTime);
      }
    }
    if ((input.flags & kMouseLeftDown) != 0) fake_button(kLeftButton, true);
    if ((input.flags & kMouseLeftUp) != 0) fake_button(kLeftButton, false);
    if ((input.flags & kMouseRightDown) != 0) fake_button(kRightButton, true);
    if ((input.flags & kMouseRightUp) != 0) fake_button(kRightButton, false);
    if ((input.flags & kMouseMiddleDown) != 0) fake_button(kMiddleButton, true);
    if ((input.flags & kMouseMiddleUp) != 0) fake_button(kMiddleButton, false);
    const unsigned side = input.mouse_data == kSideButtonBack ? kBackButton : kForwardButton;
    if ((input.flags & kMouseSideDown) != 0) fake_button(side, true);
    if ((input.flags & kMouseSideUp) != 0) fake_button(side, false);
    // Wheel data is a signed count of 1/120 notches carried in the unsigned field; X scrolls by
    // whole notches, one button click each, and the rest waits for the next input.
    const auto wheel = static_cast<std::int32_t>(input.mouse_data);
    if ((input.flags & kMouseWheel) != 0) {
      vertical_wheel_rest_ += wheel;
      for (; vertical_wheel_rest_ >= kWheelDelta; vertical_wheel_rest_ -= kWheelDelta) {
        click(kWheelUpButton);
      }
      for (; vertical_wheel_rest_ <= -kWheelDelta; vertical_wheel_rest_ += kWheelDelta) {
        click(kWheelDownButton);
      }
    }
    if ((input.flags & kMouseHorizontalWheel) != 0) {
      horizontal_wheel_rest_ += wheel;
      for (; horizontal_wheel_rest_ >= kWheelDelta; horizontal_wheel_rest_ -= kWheelDelta) {
        click(kWheelRightButton);
      }
      for (; horizontal_wheel_rest_ <= -kWheelDelta; horizontal_wheel_rest_ += kWheelDelta) {
        click(kWheelLeftButton);
      }
    }
  }
  XFlush(handle);
  return {inputs.size(), {}};
}

bool XtestInputInjector::set_cursor_position(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  ::Display* handle = display_->handle;
  XTestFakeMotionEvent(handle, DefaultScreen(handle), point.x, point.y, CurrentTime);
  XSync(handle, False);
  return true;
}

std::expected<ScreenPoint, std::string> XtestInputInjector::cursor_position() {
  std::lock_guard lock(mutex_);
  ::Display* handle = display_->handle;
  const auto at = query_root_pointer(handle, DefaultRootWindow(handle));
  if (!at) return std::unexpected(std::string("the pointer is on another screen"));
  return ScreenPoint{at->x, at->y};
}

DesktopBounds XtestInputInjector::desktop_bounds() {
  std::lock_guard lock(mutex_);
  ::Display* handle = display_->handle;
  const int screen = DefaultScreen(handle);
  return {0, 0, DisplayWidth(handle, screen), DisplayHeight(handle, screen)};
}

std::expected<void, std::string> XtestInputInjector::type_text(std::string_view text) {
  const auto codes = decode_utf8(text);
  if (!codes) return std::unexpected(std::string("the text is not valid UTF-8"));
  std::lock_guard lock(mutex_);
  ::Display* handle = display_->handle;
  const KeyCode shift = XKeysymToKeycode(handle, XK_Shift_L);
  // Look every character up first: a text is typed whole or refused.
  std::vector<KeyFor> keys;
  keys.reserve(codes->size());
  for (const char32_t code : *codes) {
    const auto key = key_for_keysym(keysym_of_character(code));
    if (!key || (key->shifted && shift == 0)) {
      char code_text[16];
      std::snprintf(code_text, sizeof code_text, "U+%04X", static_cast<unsigned>(code));
      return std::unexpected(std::string("no key of the X display types ") + code_text);
    }
    keys.push_back(*key);
  }
  for (const KeyFor& key : keys) {
    if (key.shifted) fake_key(shift, true);
    fake_key(key.keycode, true);
    fake_key(key.keycode, false);
    if (key.shifted) fake_key(shift, false);
  }
  XFlush(handle);
  return {};
}

}  // namespace tessarix::platform
