// The X11 injector: keys, buttons, wheels and motion through the XTest extension on one display
// connection, Windows virtual keys translated to X keysyms (media and volume keys to the
// XF86Audio keys). Only the platform's factory and the backend's own tests use this header.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_injection.h"

namespace tessarix::platform {

// The X keysym of a Windows virtual key (the extended flag picks the right-hand Control and Alt
// and the keypad Enter); none for a key X has no name for.
std::optional<unsigned long> keysym_of_virtual_key(std::uint16_t virtual_key, bool extended);

class XtestInputInjector final : public InputInjector {
 public:
  // Opens the display (the DISPLAY variable when `display_name` is empty) and checks for XTest;
  // fails with the reason.
  static std::expected<std::shared_ptr<XtestInputInjector>, std::string> open(
      const std::string& display_name = {});

  ~XtestInputInjector() override;
  XtestInputInjector(const XtestInputInjector&) = delete;
  XtestInputInjector& operator=(const XtestInputInjector&) = delete;

  InjectionResult send_key_strokes(std::span<const KeyStroke> strokes) override;
  InjectionResult send_mouse_inputs(std::span<const MouseInputSpec> inputs) override;
  bool set_cursor_position(ScreenPoint point) override;
  std::expected<ScreenPoint, std::string> cursor_position() override;
  DesktopBounds desktop_bounds() override;
  std::expected<void, std::string> type_text(std::string_view text) override;
  std::string_view backend_name() const override { return "xtest"; }

  // The display's name as Xlib reports it, for the log line.
  std::string display_name() const;

 private:
  struct Display;
  explicit XtestInputInjector(std::unique_ptr<Display> display);

  // The keycode that gives `keysym`, and whether Shift must be held for it; a spare keycode is
  // given the keysym when no key has it. Caller holds the mutex.
  struct KeyFor {
    unsigned keycode = 0;
    bool shifted = false;
  };
  std::optional<KeyFor> key_for_keysym(unsigned long keysym);
  void fake_key(unsigned keycode, bool down);
  void fake_button(unsigned button, bool down);

  std::mutex mutex_;
  std::unique_ptr<Display> display_;
  // Keysyms placed on spare keycodes, kept mapped for the life of the injector so that a client
  // that reads the mapping late still sees the right character.
  std::map<unsigned long, unsigned> remapped_;
  std::vector<unsigned> spare_keycodes_;
  std::size_t next_spare_ = 0;
  // Wheel units below one notch, carried to the next input.
  int vertical_wheel_rest_ = 0;
  int horizontal_wheel_rest_ = 0;
};

}  // namespace tessarix::platform
