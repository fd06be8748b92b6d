// Local capture on the computer whose mouse and keyboard drive the others: the capture's shared
// state (`ComputerCapture`), the start with its report and the stop of watching the local input,
// the filter that lets every program's injected input (this one's included) pass untouched, and
// the status the capture commands reply. What an event does (crossing an edge of the arrangement,
// forwarding a key) is the handlers'; they are lent by the wiring, and the grab that keeps the
// forwarded keys and buttons from acting here follows whether a linked computer is being driven.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/link_state.h"
#include "platform/input_capture.h"
#include "records/status_records.h"
#include "runtime/named_lock.h"

namespace tessarix::runtime {
class Clock;
}

namespace tessarix::computer_link {

class ComputerInput;
class ComputerLayoutStore;

inline constexpr std::string_view kMouseMonitorUnavailable = "Windows mouse monitor unavailable: ";
inline constexpr std::string_view kKeyboardMonitorUnavailable =
    "Windows keyboard monitor unavailable: ";
inline constexpr std::string_view kInputMonitorDidNotStart = "Windows input monitor did not start";
// How long a start waits for the source to say that watching began.
inline constexpr std::chrono::milliseconds kInputMonitorStartLimit{3000};

// The pointer of a linked computer while this computer's mouse drives it; at most one.
struct RemoteCursor {
  // When the last "computer.pointer" for this computer was sent; the creation time at first.
  std::chrono::steady_clock::time_point last_pointer_sent;
  // Keys whose key-down reached the driven computer and whose key-up was not sent yet, by code,
  // with the flags sent with them.
  std::map<std::uint16_t, std::uint64_t> held_keys;
  // The virtual pointer on the driven computer, normalised over its desktop.
  double x = 0;
  double y = 0;
  // Where the local pointer is held meanwhile, in pixels of this computer's desktop.
  double anchor_x = 0;
  double anchor_y = 0;
  std::string computer_id;
  bool left_down = false;
  bool right_down = false;
  // The virtual pointer moved since the last "computer.pointer" carried it.
  bool position_held = false;
  // A send of the held position is scheduled.
  bool held_send_due = false;
};

// The last local pointer position the capture saw, in desktop pixels.
struct LocalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const LocalPoint&, const LocalPoint&) = default;
};

struct ComputerCapture;

// Runs a job once the delay has passed, on another thread than the caller's.
using RunLater = std::function<void(std::chrono::steady_clock::duration, std::function<void()>)>;

// What the capture hands each event to; every member may be empty (the event then passes). Each
// runs on the capture's thread, one event at a time, without any of the capture's locks held.
// True means the event was taken for a linked computer.
struct CaptureHandlers {
  std::function<bool(const ComputerCapture&, const platform::CapturedPointerMove&)> pointer;
  std::function<bool(const ComputerCapture&, const platform::CapturedButtonChange&)> button;
  std::function<bool(const ComputerCapture&, const platform::CapturedWheel&)> wheel;
  std::function<bool(const ComputerCapture&, const platform::CapturedKey&)> key;
  // The keys and buttons a linked computer gets, which the grab takes from this desktop while
  // one is driven; every other key and button acts here all along.
  platform::CaptureGrabSet forwarded;
  // Ends driving a linked computer, with its releases (release_remote_cursor with no id): run
  // by every stop and when watching ends on its own.
  std::function<void(const ComputerCapture&)> release_cursor;
};

// What new_computer_capture is handed besides the arrangement and the link.
struct ComputerCaptureWiring {
  std::shared_ptr<platform::InputCapture> source;
  // The injection of this process, whose monitors the handlers measure the desktop by.
  std::shared_ptr<ComputerInput> input;
  CaptureHandlers handlers;
  // Empty: the system clock.
  std::shared_ptr<runtime::Clock> clock;
  std::chrono::milliseconds start_report_limit = kInputMonitorStartLimit;
  // Sends a driven pointer's held position once the pointer rate allows; empty: the position
  // waits for the next event.
  RunLater run_later = {};
};

// Where watching the local input stands, for the status.
struct InputMonitorState {
  bool starting = false;  // a start waits for the source's report
  bool ready = false;     // the source watches
  // Why the last start failed, or why watching ended on its own; none after a start or a stop.
  std::optional<std::string> error;
};

// Built once at desktop start-up; cheap to copy, and every copy shares every cell. A broken
// lock stops the program with "<name> lock poisoned".
struct ComputerCapture {
  std::shared_ptr<ComputerLayoutStore> layout;  // "computer layout"
  ComputerConnections connections;
  // Capture is on.
  std::shared_ptr<std::atomic<bool>> enabled;
  std::shared_ptr<runtime::NamedLock<std::optional<RemoteCursor>>> cursor;  // "computer cursor"
  std::shared_ptr<std::atomic<bool>> crossing_suspended;
  // The last local pointer position seen by the pointer handling.
  std::shared_ptr<runtime::NamedLock<std::optional<LocalPoint>>>
      last_local_point;  // "Windows pointer"
  // Held across the start and the stop of watching, so that the two never interleave; true
  // while the source watches for this capture.
  std::shared_ptr<runtime::NamedLock<bool>> hook_thread;           // "Windows hook"
  std::shared_ptr<runtime::NamedLock<InputMonitorState>> monitor;  // "input monitor"
  std::chrono::milliseconds start_report_limit = kInputMonitorStartLimit;
  std::shared_ptr<platform::InputCapture> source;
  std::shared_ptr<ComputerInput> input;
  std::shared_ptr<const CaptureHandlers> handlers;
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<const RunLater> run_later;
};

// Capture off, no cursor, crossing not suspended, no last point, not watching. A wiring without
// a source stops the program.
ComputerCapture new_computer_capture(std::shared_ptr<ComputerLayoutStore> layout,
                                     ComputerConnections connections, ComputerCaptureWiring wiring);

// Switches capture on, starts watching and waits (at most `start_report_limit`) for the source to
// say that it watches: the status, or why watching could not start (capture then stays off).
// Capture already on replies the status and starts nothing.
std::expected<records::ComputerCaptureStatus, std::string> start_computer_capture_hooks(
    const ComputerCapture& capture);

// Switches capture off, stops watching (which lets go of the grab and waits for the source's
// thread) and ends driving a linked computer; also when capture was already off.
void stop_computer_capture_hooks(const ComputerCapture& capture);

// `enabled` and the driven computer's id, read under the "computer cursor" lock, and where
// watching stands: whether it is starting or ready, the source's backend while it is either, and
// the last start failure or end.
records::ComputerCaptureStatus read_capture_status(const ComputerCapture& capture);

// One event as the source reports it: injected input (the desktop marks it synthetic: this
// program's own, or any other program's) passes untouched; the rest goes to its handler while
// capture is on. Then the grab follows the cursor.
void dispatch_captured_event(const ComputerCapture& capture, const platform::CapturedEvent& event);

// The grab on while a linked computer is driven, off otherwise. The handlers call it after they
// create or end the cursor from outside the capture's thread; events sync it on their own.
void sync_capture_grab(const ComputerCapture& capture);

// The "Windows pointer" lock around `last_local_point`.
runtime::NamedLock<std::optional<LocalPoint>>::Guard lock_windows_pointer(
    const ComputerCapture& capture);

}  // namespace tessarix::computer_link
