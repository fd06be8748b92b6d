// The trackpad worker "tessarix-trackpad": the one thread that owns the computer's trackpad
// state. It turns finger motion into pointer motion on a fixed 4 ms clock (a move is spread over
// the next few ticks with a speed-dependent gain), filters duplicate and stale events per device,
// performs clicks and held buttons, scrolls with momentum and hands system gestures on. Time,
// injection, the fallback pointer and the system-key hand-over are injected.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/input_injection.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "trackpad/pointer_injection.h"
#include "trackpad/scroll_direction.h"
#include "trackpad/trackpad_command.h"

namespace tessarix::trackpad {

inline constexpr std::chrono::milliseconds kTrackpadTick{4};
// After each wait, at most this many further queued commands are taken before the clock.
inline constexpr int kCommandsPerWake = 64;
inline constexpr std::string_view kTrackpadWorkerFailed = "trackpad worker failed: ";

using Instant = std::chrono::steady_clock::time_point;

struct Vec2 {
  double x = 0;
  double y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Sequence numbers a device has used: `last` (0: none yet) and bit k of `seen` for `last` - k.
struct SequenceWindow {
  std::uint64_t last = 0;
  std::uint64_t seen = 0;
};

enum class HeldButton : std::uint8_t { none, left, right };

// The platform's second way to drive the pointer, opened the first time an injection fails.
class FallbackPointer {
 public:
  virtual ~FallbackPointer() = default;
  virtual std::expected<void, std::string> move_by(std::int32_t dx, std::int32_t dy) = 0;
  virtual std::expected<void, std::string> set_button(TrackpadButton button, bool pressed) = 0;
  virtual std::expected<void, std::string> click(TrackpadButton button) = 0;
  virtual std::expected<void, std::string> scroll_horizontal(std::int32_t steps) = 0;
  virtual std::expected<void, std::string> scroll_vertical(std::int32_t steps) = 0;
};
using FallbackOpener =
    std::function<std::expected<std::unique_ptr<FallbackPointer>, std::string>()>;

struct TrackpadWorkerEnvironment {
  std::shared_ptr<runtime::Clock> clock = nullptr;  // the real clock when empty
  // Asked once, at the first injection; the program stops when it is empty or answers none.
  std::function<std::shared_ptr<platform::InputInjector>()> injector = nullptr;
  FallbackOpener open_fallback = nullptr;  // no fallback facility when empty
  // The system-gesture hand-over (deck_actions::forward_system_space_key).
  std::function<std::expected<void, std::string>(std::string_view key)> forward_system_key =
      nullptr;
  // The touch-down jump onto the device's stream display (place_stream_cursor); none when empty.
  std::function<std::expected<bool, std::string>(platform::InputInjector&, std::string_view token)>
      place_stream_cursor = nullptr;
  ScrollSigns initial_scroll_signs = kNaturalScrolling;
};

// The real clock, the wiring's injector, no fallback facility on this desktop, the wiring's
// system-key forwarder, the second screen's stream displays and the touchpad's scroll direction.
TrackpadWorkerEnvironment production_trackpad_environment(
    std::shared_ptr<platform::InputInjector> injector,
    std::function<std::expected<void, std::string>(std::string_view key)> forward_system_key,
    StreamDisplayLookup stream_display);

// Hashes tokens so that a lookup by string_view does not build a string.
struct TokenHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view token) const noexcept {
    return std::hash<std::string_view>{}(token);
  }
};

struct TrackpadWorkerState {
  std::optional<Instant> last_move;
  std::optional<Instant> last_scroll;
  std::unique_ptr<FallbackPointer> fallback;
  // Forgetting a window empties it in place: the map only grows with new devices.
  std::unordered_map<std::string, SequenceWindow, TokenHash, std::equal_to<>> sequence_windows;
  Vec2 pointer_remainder;
  Vec2 pending_glide;
  double move_interval = 1.0 / 60.0;
  Vec2 pending_scroll;
  double optical_gain = 3.0;
  Vec2 scroll_velocity;
  Vec2 smoothed_scroll_velocity;
  Vec2 wheel_remainder;
  ScrollSigns scroll_signs = kNaturalScrolling;
  std::optional<std::string> button_owner;
  std::uint16_t momentum_ticks = 0;
  bool pointer_active = false;
  bool scrolling = false;
  bool momentum = false;
  HeldButton held_button = HeldButton::none;
  std::uint8_t scroll_steps_requested = 0;
  std::uint8_t scroll_steps_left = 0;
  std::uint8_t glide_steps_left = 0;
};

class TrackpadWorker {
 public:
  explicit TrackpadWorker(TrackpadWorkerEnvironment environment);

  // Applies one queued command; a dropped event is no error.
  std::expected<void, std::string> handle(const TrackpadCommand& command);
  // One tick: the glide step, then the scroll step.
  std::expected<void, std::string> tick();

  TrackpadWorkerState& state() { return state_; }
  const TrackpadWorkerState& state() const { return state_; }
  Instant now() const { return environment_.clock->steady_now(); }

  // The parts below are the steps named by the worker's rules, public for the tests that check
  // them one at a time.
  std::expected<void, std::string> emit_scroll_step();
  std::expected<void, std::string> end_scroll_gesture(double vx, double vy);
  std::expected<void, std::string> apply_trackpad_buttons(TrackpadButton button, bool pressed);
  void glide_reset();
  void scroll_reset();

 private:
  std::expected<void, std::string> handle_event(const TrackpadEvent& event, std::string_view owner);
  bool passes_sequence_filter(const TrackpadEvent& event, std::string_view owner);
  SequenceWindow* window_of(std::string_view owner, bool create);
  bool owns_button(std::string_view owner) const;

  std::expected<void, std::string> on_move(const Move& move);
  std::expected<void, std::string> on_contact(const Contact& contact, std::string_view owner);
  std::expected<void, std::string> on_click(const Click& click);
  std::expected<void, std::string> on_button(const Button& button, std::string_view owner);
  std::expected<void, std::string> on_scroll(const Scroll& scroll);
  std::expected<void, std::string> on_system_gesture(const SystemGesture& gesture,
                                                     std::string_view owner);
  std::expected<void, std::string> on_reset(std::string_view owner);
  std::expected<void, std::string> release_owned_button(std::string_view owner);
  std::expected<void, std::string> glide_step();
  void scroll_begin();

  platform::InputInjector& injector();
  std::expected<FallbackPointer*, std::string> ensure_fallback_input();
  std::expected<void, std::string> send(std::span<const platform::MouseInputSpec> inputs);

  TrackpadWorkerEnvironment environment_;
  std::shared_ptr<platform::InputInjector> injector_;
  TrackpadWorkerState state_;
};

// What the loop needs of time: the clock's now, and a wait for the next command until a deadline
// of that clock.
class TrackpadTimer {
 public:
  virtual ~TrackpadTimer() = default;
  virtual Instant now() = 0;
  virtual std::expected<TrackpadCommand, runtime::TryReceiveError> receive_until(
      runtime::ChannelReceiver<TrackpadCommand>& commands, Instant deadline) = 0;
};

// The production timer: the real steady clock and a condition-variable wait on it. Both must be
// the same clock, since the deadlines of `now()` are waited on for real; tests pass their own
// TrackpadTimer instead.
class SteadyTrackpadTimer final : public TrackpadTimer {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  std::expected<TrackpadCommand, runtime::TryReceiveError> receive_until(
      runtime::ChannelReceiver<TrackpadCommand>& commands, Instant deadline) override {
    return commands.receive_until(deadline);
  }
};

// The body of the thread start_trackpad_thread starts, after the priority is raised: a tick
// whenever one is due (never caught up after a stall), commands in between, every error logged with
// kTrackpadWorkerFailed; one last tick when every sender is gone.
void run_trackpad_loop(runtime::ChannelReceiver<TrackpadCommand>& commands, TrackpadWorker& worker,
                       TrackpadTimer& timer);

// Starts "tessarix-trackpad" over a fresh unbounded queue and answers its sender; the thread
// ends after the last sender is gone.
std::expected<runtime::ChannelSender<TrackpadCommand>, std::string> start_trackpad_thread(
    TrackpadWorkerEnvironment environment);

// The Reset for `token` (the client left trackpad mode); a worker that is gone is ignored.
void queue_trackpad_reset(const runtime::ChannelSender<TrackpadCommand>& sender,
                          std::string_view token);

// A shortened form of a device token for log lines; never the token itself.
std::string redacted_token(std::string_view token);

}  // namespace tessarix::trackpad
