// Watching the local mouse and keyboard: every pointer move, button, wheel notch and key of this
// desktop reported to one watcher on a thread of the capture's own, and a grab that keeps the
// keys and buttons the watcher names from acting on this desktop while it drives another
// computer. The desktop reports its input to every watcher (X has no way to take one event away
// from the others), so keeping input from acting here is the grab's job alone; every key and
// button it does not name acts here as usual.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessarix::platform {

// Where the pointer is after a move, in desktop pixels from the top-left corner of the box
// around the monitors.
struct CapturedPointerMove {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const CapturedPointerMove&, const CapturedPointerMove&) = default;
};

enum class CapturedButton : std::uint8_t { left, right, middle, back, forward, other };

struct CapturedButtonChange {
  CapturedButton button = CapturedButton::left;
  // The desktop's own number of the button (X: 1 left, 2 middle, 3 right, 8 back, 9 forward).
  std::uint32_t number = 0;
  bool down = false;
  friend bool operator==(const CapturedButtonChange&, const CapturedButtonChange&) = default;
};

// One wheel notch, reported in wheel units (kWheelUnitsPerNotch a notch, as Windows counts them):
// positive is away from the user for the vertical wheel and to the right for the horizontal one.
inline constexpr std::int32_t kWheelUnitsPerNotch = 120;
struct CapturedWheel {
  bool horizontal = false;
  std::int32_t delta = 0;
  friend bool operator==(const CapturedWheel&, const CapturedWheel&) = default;
};

// A key by the desktop's keycode (X: 8..255) and the keysym of its unshifted level, which names
// the key whatever modifiers are held.
struct CapturedKey {
  std::uint32_t keycode = 0;
  std::uint64_t keysym = 0;
  bool down = false;
  friend bool operator==(const CapturedKey&, const CapturedKey&) = default;
};

using CapturedInput =
    std::variant<CapturedPointerMove, CapturedButtonChange, CapturedWheel, CapturedKey>;

struct CapturedEvent {
  CapturedInput input;
  // The desktop says a program made this event rather than a device (on X, it came through an
  // XTEST device: this program's own injection, or any other program's).
  bool synthetic = false;
  friend bool operator==(const CapturedEvent&, const CapturedEvent&) = default;
};

// What a park answers while nothing is watched.
inline constexpr std::string_view kCaptureNotWatching = "input capture is not watching";

// The part of watching that could not begin: the pointer's (moves, buttons, wheels) or the
// keyboard's, with the desktop's reason.
enum class CapturePart : std::uint8_t { pointer, keyboard };
struct CaptureStartFailure {
  CapturePart part = CapturePart::pointer;
  std::string reason;
  friend bool operator==(const CaptureStartFailure&, const CaptureStartFailure&) = default;
};

// What the grab takes from this desktop while it holds: the keys (by keycode and the keysym of
// their unshifted level) and the buttons a linked computer gets, each with every combination of
// modifiers. A key the predicate does not take, a button not listed, and the wheels unless asked
// for, act here as usual, also while a taken key or button is down; so does the release of a key
// pressed before the grab began.
struct CaptureGrabSet {
  std::function<bool(const CapturedKey&)> takes_key;  // empty: no key
  std::vector<CapturedButton> buttons;                // `other` is never taken
  bool wheels = false;
};

// Called on the capture's thread once, before any event: watching began, or which part of it
// could not and why (the thread then ends, and no other handler runs).
using CaptureStartHandler =
    std::function<void(const std::expected<void, CaptureStartFailure>& started)>;
// Called on the capture's thread, one event at a time, in the order the desktop saw them.
using CapturedEventHandler = std::function<void(const CapturedEvent& event)>;
// Called on the capture's thread when watching that had begun ends on its own (the desktop went
// away), with the reason; no event follows. Not called for stop().
using CaptureEndHandler = std::function<void(std::string_view reason)>;

struct CaptureWatch {
  CapturedEventHandler on_event;
  CaptureEndHandler on_end;        // may be empty
  CaptureStartHandler on_started;  // may be empty
  CaptureGrabSet grab;
};

class InputCapture {
 public:
  virtual ~InputCapture() = default;

  // Starts the capture's own thread and returns without waiting for it: the thread begins
  // watching and tells how through the watcher's on_started. Fails at once, watching nothing,
  // only when the thread cannot be started; a capture already watching answers an error and
  // keeps its watcher.
  virtual std::expected<void, std::string> start(CaptureWatch watch) = 0;
  // Ends watching and the grab, and waits for the thread: no handler runs once it returns.
  // Nothing when not watching. Not to be called from inside a handler.
  virtual void stop() = 0;
  // Asks for the grab of the watcher's grab set on or off; callable from any thread, the
  // handlers included. The capture's thread applies it before it reports the next event. A key
  // or button with a modifier combination that another program has taken stays that program's,
  // and is logged.
  virtual void set_grab(bool on) = 0;
  // Whether the grab is in force now.
  virtual bool grabbed() const = 0;
  // Holds the pointer at a desktop pixel while the local mouse drives another computer. No
  // event reports the park, and none of the movement is lost to it: movement the desktop made
  // after the last reported position and before the park shows in the next report, on top of
  // the parked point. Callable from any thread, the handlers included; the capture's thread
  // applies it before it reports the next event. Fails when not watching.
  virtual std::expected<void, std::string> park_pointer(std::int32_t x, std::int32_t y) = 0;
  // A short name for logs and status: "xinput2", "scripted".
  virtual std::string_view backend_name() const = 0;
};

// The desktop's capture: XInput2 on the X display named by DISPLAY when it opens and has
// XInput 2.2, else the scripted stand-in, which sees no input (a headless machine has no local
// mouse or keyboard). The choice is logged once.
std::shared_ptr<InputCapture> make_input_capture();

}  // namespace tessarix::platform
