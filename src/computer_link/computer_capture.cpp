#include "computer_link/computer_capture.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "computer_link/computer_input.h"
#include "runtime/clock.h"
#include "runtime/fatal.h"
#include "runtime/log.h"

namespace tessarix::computer_link {
namespace {

// The event as the injection notes what it sends, or none for an event this program never
// injects (middle and extra buttons, a key without a name).
std::optional<InjectedEvent> as_injected(const ComputerCapture& capture,
                                         const platform::CapturedInput& input) {
  return std::visit(
      [&](const auto& captured) -> std::optional<InjectedEvent> {
        using Captured = std::decay_t<decltype(captured)>;
        if constexpr (std::is_same_v<Captured, platform::CapturedPointerMove>) {
          return InjectedPointer{.x = captured.x, .y = captured.y};
        } else if constexpr (std::is_same_v<Captured, platform::CapturedButtonChange>) {
          const bool left = captured.button == platform::CapturedButton::left;
          const bool right = captured.button == platform::CapturedButton::right;
          if (!left && !right) return std::nullopt;
          return InjectedButton{.right = right, .down = captured.down};
        } else if constexpr (std::is_same_v<Captured, platform::CapturedWheel>) {
          return InjectedWheelNotch{.horizontal = captured.horizontal,
                                    .forward = captured.delta > 0};
        } else {
          if (!capture.handlers->key_name) return std::nullopt;
          auto name = capture.handlers->key_name(captured);
          if (!name) return std::nullopt;
          return InjectedKey{.key = std::move(*name), .down = captured.down};
        }
      },
      input);
}

// The desktop marks nothing this program injects (XTest has no field for a mark, unlike the
// extra information of a Windows input), so its own input is told apart by the ledger the
// injection notes every event in. Input injected by other programs is the user's as far as the
// capture can tell, and is captured.
bool is_own_injected_input(const ComputerCapture& capture, const platform::CapturedInput& input) {
  if (!capture.input) return false;
  const auto injected = as_injected(capture, input);
  return injected && capture.input->ledger().recognise(*injected);
}

bool hand_to_handler(const ComputerCapture& capture, const platform::CapturedInput& input) {
  const CaptureHandlers& handlers = *capture.handlers;
  return std::visit(
      [&](const auto& captured) {
        using Captured = std::decay_t<decltype(captured)>;
        if constexpr (std::is_same_v<Captured, platform::CapturedPointerMove>) {
          return handlers.pointer && handlers.pointer(capture, captured);
        } else if constexpr (std::is_same_v<Captured, platform::CapturedButtonChange>) {
          return handlers.button && handlers.button(capture, captured);
        } else if constexpr (std::is_same_v<Captured, platform::CapturedWheel>) {
          return handlers.wheel && handlers.wheel(capture, captured);
        } else {
          return handlers.key && handlers.key(capture, captured);
        }
      },
      input);
}

void release_cursor(const ComputerCapture& capture) {
  if (capture.handlers->release_cursor) capture.handlers->release_cursor(capture);
}

// What the source is watched with: a copy of the capture that holds the source only weakly, so
// that the source (which keeps its watcher) and the capture never keep each other alive.
platform::CaptureWatch watch_for(const ComputerCapture& capture) {
  ComputerCapture held = capture;
  held.source.reset();
  std::weak_ptr<platform::InputCapture> source = capture.source;
  const auto with_source = [held, source](auto&& act) {
    ComputerCapture current = held;
    current.source = source.lock();
    if (current.source) act(current);
  };
  return platform::CaptureWatch{
      .on_event =
          [with_source](const platform::CapturedEvent& event) {
            with_source(
                [&](const ComputerCapture& current) { dispatch_captured_event(current, event); });
          },
      .on_end =
          [with_source](std::string_view reason) {
            with_source([&](const ComputerCapture& current) {
              // Nothing watches any more: capture is off, as after a stop, until started again.
              current.enabled->store(false);
              runtime::log("computer capture stopped: " + runtime::log_escaped(reason));
              release_cursor(current);
            });
          }};
}

}  // namespace

ComputerCapture new_computer_capture(std::shared_ptr<ComputerLayoutStore> layout,
                                     ComputerConnections connections,
                                     ComputerCaptureWiring wiring) {
  if (!wiring.source) runtime::stop_program("computer capture has no input source");
  std::shared_ptr<runtime::Clock> clock =
      wiring.clock ? std::move(wiring.clock) : std::make_shared<runtime::SystemClock>();
  return ComputerCapture{
      .layout = std::move(layout),
      .connections = std::move(connections),
      .enabled = std::make_shared<std::atomic<bool>>(false),
      .cursor =
          std::make_shared<runtime::NamedLock<std::optional<RemoteCursor>>>("computer cursor"),
      .crossing_suspended = std::make_shared<std::atomic<bool>>(false),
      .last_local_point =
          std::make_shared<runtime::NamedLock<std::optional<LocalPoint>>>("Windows pointer"),
      .hook_thread = std::make_shared<runtime::NamedLock<bool>>("Windows hook", false),
      .source = std::move(wiring.source),
      .input = std::move(wiring.input),
      .handlers = std::make_shared<const CaptureHandlers>(std::move(wiring.handlers)),
      .clock = std::move(clock)};
}

std::expected<records::ComputerCaptureStatus, std::string> start_computer_capture_hooks(
    const ComputerCapture& capture) {
  // Already on: one watcher is enough.
  if (capture.enabled->exchange(true)) return read_capture_status(capture);
  {
    auto watching = capture.hook_thread->lock();
    // A watch that ended on its own (the desktop went away) is let go of before the new one.
    if (*watching) capture.source->stop();
    *watching = false;
    auto started = capture.source->start(watch_for(capture));
    if (!started) {
      capture.enabled->store(false);
      return std::unexpected(std::string(kMouseMonitorUnavailable) + started.error());
    }
    *watching = true;
  }
  return read_capture_status(capture);
}

void stop_computer_capture_hooks(const ComputerCapture& capture) {
  capture.enabled->store(false);
  {
    auto watching = capture.hook_thread->lock();
    // Waits for the source's thread, so no handler runs past this point; the grab goes with it.
    if (*watching) capture.source->stop();
    *watching = false;
  }
  release_cursor(capture);
}

records::ComputerCaptureStatus read_capture_status(const ComputerCapture& capture) {
  auto cursor = capture.cursor->lock();
  return records::ComputerCaptureStatus{
      .enabled = capture.enabled->load(),
      .active_computer_id =
          *cursor ? std::optional<std::string>((*cursor)->computer_id) : std::nullopt,
      .input_ready = true,
      .starting = false,
      .backend = std::nullopt,
      .error = std::nullopt};
}

void dispatch_captured_event(const ComputerCapture& capture, const platform::CapturedEvent& event) {
  // An event the source reported just before a stop took effect.
  if (!capture.enabled->load()) return;
  if (!is_own_injected_input(capture, event.input)) hand_to_handler(capture, event.input);
  sync_capture_grab(capture);
}

void sync_capture_grab(const ComputerCapture& capture) {
  const bool driving = capture.enabled->load() && capture.cursor->lock()->has_value();
  // A grab the desktop refused is asked for again with the next event.
  if (capture.source->grabbed() != driving) capture.source->set_grab(driving);
}

runtime::NamedLock<std::optional<LocalPoint>>::Guard lock_windows_pointer(
    const ComputerCapture& capture) {
  return capture.last_local_point->lock();
}

}  // namespace tessarix::computer_link
