// Keyboard and mouse injection: the one facility through which deck hotkeys, the remote keyboard,
// the trackpad worker and media keys reach the desktop. Strokes are in Windows virtual-key terms
// and mouse inputs carry the MOUSEEVENTF_* bits, the vocabulary the devices and the deck speak;
// each backend translates them for its own desktop.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::platform {

// One keyboard event: a Windows virtual-key code, the extended-key flag, press or release.
struct KeyStroke {
  std::uint16_t virtual_key = 0;
  bool extended = false;
  bool down = true;
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// One mouse input: relative motion (or absolute 0..65535 coordinates with kMouseAbsolute), wheel
// units for the wheel flags, and the MOUSEEVENTF_* bits.
struct MouseInputSpec {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const MouseInputSpec&, const MouseInputSpec&) = default;
};

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHorizontalWheel = 0x1000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::int32_t kWheelDelta = 120;  // one notch

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The rectangle spanning every display, in desktop pixels.
struct DesktopBounds {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const DesktopBounds&, const DesktopBounds&) = default;
};

// How many inputs of a batch the desktop took, and when not all of them, why.
struct InjectionResult {
  std::size_t accepted = 0;
  std::string error;  // the system's own text when accepted < given
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Sends the strokes in order as one batch.
  virtual InjectionResult send_key_strokes(std::span<const KeyStroke> strokes) = 0;
  // Sends the mouse inputs in order as one batch.
  virtual InjectionResult send_mouse_inputs(std::span<const MouseInputSpec> inputs) = 0;
  // Moves the cursor to an absolute desktop point; false when the desktop refused.
  virtual bool set_cursor_position(ScreenPoint point) = 0;
  // The cursor now, or the system's error text.
  virtual std::expected<ScreenPoint, std::string> cursor_position() = 0;
  virtual DesktopBounds desktop_bounds() = 0;
  // Types a text as keyboard input (characters without a key of their own included).
  virtual std::expected<void, std::string> type_text(std::string_view text) = 0;
  // A short name for logs and status: "xtest", "recording".
  virtual std::string_view backend_name() const = 0;
};

// The desktop's injector: XTest on the X display named by DISPLAY when one can be opened, else a
// recording injector that accepts everything (a headless machine has no desktop to drive).
std::shared_ptr<InputInjector> make_input_injector();

}  // namespace tessarix::platform
