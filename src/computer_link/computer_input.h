// Input that a linked computer sends to drive this one: the range checks every pointer position,
// button, wheel movement and key passes before it reaches the desktop, the pointer placement on
// this computer's monitors, the pointer worker that injects buttons and wheels off the caller's
// thread. Deciding who may drive this computer, and the keys' own path (the remote keyboard), are
// left to the callers; a capture of the local mouse and keyboard tells this program's injected
// input apart by its source, which the desktop marks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/input_injection.h"
#include "records/computer_link_records.h"
#include "records/json_value.h"
#include "runtime/clock.h"
#include "runtime/named_lock.h"

namespace tessarix::computer_link {

inline constexpr std::string_view kInvalidComputerInput = "Invalid computer input: ";
inline constexpr std::string_view kInvalidPointerCoordinates = "Invalid pointer coordinates";
inline constexpr std::string_view kInvalidButton = "Invalid button";
inline constexpr std::string_view kInvalidScrollDelta = "Invalid scroll delta";
inline constexpr std::string_view kInvalidComputerKeycode = "Invalid computer keycode";
inline constexpr std::string_view kComputerPointerBusy = "Computer pointer is busy";
inline constexpr std::string_view kCouldNotPositionPointer = "Could not position Windows pointer: ";
inline constexpr std::string_view kComputerKeyboardUnavailable =
    "Computer keyboard input is unavailable";
inline constexpr std::string_view kPointerWorkerStartFailure =
    "could not start computer pointer worker";
inline constexpr std::string_view kPointerInjectionFailed = "computer pointer injection failed: ";

// Wheel movements beyond this (in the sender's pixels) are no wheel a person turned.
inline constexpr double kMaxScrollDelta = 2000;
// Virtual-key codes are one byte; the record itself carries 16 bits.
inline constexpr std::uint16_t kMaxComputerKeycode = 255;
// Buttons and wheel movements waiting for the pointer worker. A controlling computer sends them
// at the pace of a hand; a queue this deep only fills when the desktop has stopped taking input,
// and then a clear refusal beats an ever-growing backlog.
inline constexpr std::size_t kComputerPointerQueueCapacity = 512;
// The sender's wheel pixels per notch of this computer's wheel.
inline constexpr double kScrollPixelsPerNotch = 18;
// The pointer asks for the monitors on every move; they change rarely, so half a second old will
// do.
inline constexpr std::chrono::milliseconds kInputTopologyLifetime{500};

// Reads one input message (the object, or the array form "type" first). The description of a
// fault names the member, and the record as "internally tagged enum Input" or
// "struct variant Input::Key" and so on.
std::expected<records::Input, std::string> deserialize_input(const records::JsonValue& value);

// ---- this computer's monitors for the pointer ---------------------------------------------------

// Where this computer's monitors lie, as fresh as the source can tell.
using TopologySource = std::function<records::DisplayTopology()>;

// The topology of a desktop known only by its bounds: one primary monitor over the whole of it,
// never smaller than one pixel each way.
records::DisplayTopology topology_of_desktop(platform::DesktopBounds bounds);

// The source's topology, enumerated again once the cached one is half a second old. Callers on
// several threads wait for one refresh and share its result.
class InputTopologyCache {
 public:
  InputTopologyCache(TopologySource source, std::shared_ptr<runtime::Clock> clock);

  records::DisplayTopology cached_input_topology();

 private:
  struct Cached {
    std::chrono::steady_clock::time_point refreshed;
    records::DisplayTopology topology;
  };

  TopologySource source_;
  std::shared_ptr<runtime::Clock> clock_;
  runtime::NamedLock<std::optional<Cached>> slot_{"input topology"};
};

// A normalised coordinate as an absolute input coordinate: 0..65535, rounded half away from zero.
std::int32_t absolute_input_coordinate(double normalised);

// ---- injecting a linked computer's input --------------------------------------------------------

// How a linked computer's keys reach the desktop: the remote keyboard's handling of one
// {"event": "key_down" | "key_up", "key": name} object, lent by the wiring.
using ComputerKeyboardPath =
    std::function<std::expected<void, std::string>(const records::JsonObject& keyboard_event)>;

struct ComputerInputOptions {
  std::shared_ptr<platform::InputInjector> injector;
  // Empty: a desktop of the injector's bounds, one monitor.
  TopologySource topology;
  // Empty: every key is refused with kComputerKeyboardUnavailable.
  ComputerKeyboardPath keyboard;
  std::shared_ptr<runtime::Clock> clock;
};

// The injection of one process: made once by the wiring (a test makes its own). The pointer
// worker "tessarix-computer-pointer" starts with the first button or wheel movement and ends
// with this object; what is still queued then is dropped.
class ComputerInput {
 public:
  explicit ComputerInput(ComputerInputOptions options);
  ~ComputerInput();
  ComputerInput(const ComputerInput&) = delete;
  ComputerInput& operator=(const ComputerInput&) = delete;

  InputTopologyCache& topology() { return topology_; }

  struct PointerQueue;

 private:
  friend std::expected<void, std::string> inject_computer_input(ComputerInput& input,
                                                                const records::JsonValue& message);
  friend std::expected<void, std::string> position_local_pointer(ComputerInput& input, double x,
                                                                 double y);
  friend void drain_computer_pointer_worker(ComputerInput& input);

  bool offer_to_pointer_worker(const records::JsonValue& message);
  void run_pointer_worker();
  void inject_button(const records::ButtonInput& button);
  void inject_scroll(const records::ScrollInput& scroll);
  void inject_worker_pointer(const records::PointerInput& pointer);

  std::shared_ptr<platform::InputInjector> injector_;
  ComputerKeyboardPath keyboard_;
  InputTopologyCache topology_;
  // Wheel movement below one notch, carried to the next one; the worker's alone.
  double vertical_rest_ = 0;
  double horizontal_rest_ = 0;
  // Last: the worker thread ends before anything it uses goes.
  std::unique_ptr<PointerQueue> queue_;
};

// Checks one input message and injects it: a pointer position at once on this thread, a button
// or wheel movement through the pointer worker's queue (never waiting: a full queue is
// kComputerPointerBusy), a key through the keyboard path. Nothing is injected for a message that
// fails a check.
std::expected<void, std::string> inject_computer_input(ComputerInput& input,
                                                       const records::JsonValue& message);

// Puts the pointer on the nearest monitor pixel to a point normalised over this computer's
// monitors, with one absolute move over the whole desktop.
std::expected<void, std::string> position_local_pointer(ComputerInput& input, double x, double y);

// Waits until the pointer worker has injected everything queued before this call.
void drain_computer_pointer_worker(ComputerInput& input);

}  // namespace tessarix::computer_link
