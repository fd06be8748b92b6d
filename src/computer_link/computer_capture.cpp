#include "computer_link/computer_capture.h"

#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/clock.h"
#include "runtime/fatal.h"
#include "runtime/log.h"

namespace tessarix::computer_link {
namespace {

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

// The source's word on one start, waited for by the start: how watching began, or that the
// source's thread ended before it said.
class StartReport {
 public:
  void arrive(const std::expected<void, platform::CaptureStartFailure>& started) {
    std::lock_guard lock(mutex_);
    if (!outcome_) outcome_ = started;
    arrived_.notify_all();
  }
  void end_unreported() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
  }
  // None when nothing came within the limit or the thread ended without a word.
  std::optional<std::expected<void, platform::CaptureStartFailure>> wait(
      std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return outcome_.has_value() || ended_; });
    return outcome_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::expected<void, platform::CaptureStartFailure>> outcome_;
  bool ended_ = false;
};

void set_monitor(const ComputerCapture& capture, InputMonitorState state) {
  *capture.monitor->lock() = std::move(state);
}

// What the source is watched with: a copy of the capture that holds the source only weakly, so
// that the source (which keeps its watcher) and the capture never keep each other alive.
platform::CaptureWatch watch_for(const ComputerCapture& capture,
                                 const std::shared_ptr<StartReport>& report) {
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
          [with_source, report](std::string_view reason) {
            report->end_unreported();
            with_source([&](const ComputerCapture& current) {
              // Nothing watches any more: capture is off, as after a stop, until started again.
              current.enabled->store(false);
              set_monitor(current, InputMonitorState{.error = std::string(reason)});
              runtime::log("computer capture stopped: " + runtime::log_escaped(reason));
              release_cursor(current);
            });
          },
      .on_started =
          [report](const std::expected<void, platform::CaptureStartFailure>& started) {
            report->arrive(started);
          },
      .grab = capture.handlers->forwarded};
}

std::string start_failure_text(const platform::CaptureStartFailure& failure) {
  switch (failure.part) {
    case platform::CapturePart::pointer:
      return std::string(kMouseMonitorUnavailable) + failure.reason;
    case platform::CapturePart::keyboard:
      return std::string(kKeyboardMonitorUnavailable) + failure.reason;
  }
  return std::string(kMouseMonitorUnavailable) + failure.reason;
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
      .monitor = std::make_shared<runtime::NamedLock<InputMonitorState>>("input monitor"),
      .start_report_limit = wiring.start_report_limit,
      .source = std::move(wiring.source),
      .input = std::move(wiring.input),
      .handlers = std::make_shared<const CaptureHandlers>(std::move(wiring.handlers)),
      .clock = std::move(clock),
      .run_later = std::make_shared<const RunLater>(std::move(wiring.run_later))};
}

std::expected<records::ComputerCaptureStatus, std::string> start_computer_capture_hooks(
    const ComputerCapture& capture) {
  // Already on: one watcher is enough.
  if (capture.enabled->exchange(true)) return read_capture_status(capture);
  const auto fail = [&](std::string text) -> std::unexpected<std::string> {
    capture.enabled->store(false);
    set_monitor(capture, InputMonitorState{.error = text});
    return std::unexpected(std::move(text));
  };
  set_monitor(capture, InputMonitorState{.starting = true, .ready = false, .error = std::nullopt});
  const auto report = std::make_shared<StartReport>();
  {
    auto watching = capture.hook_thread->lock();
    // A watch that ended on its own (the desktop went away, or it never began) is let go of
    // before the new one.
    if (*watching) capture.source->stop();
    *watching = false;
    auto started = capture.source->start(watch_for(capture, report));
    if (!started) return fail(std::move(started.error()));
    *watching = true;
  }
  // Not under the "Windows hook" lock: a stop meanwhile goes ahead, and this start then fails.
  const auto outcome = report->wait(capture.start_report_limit);
  if (!outcome) return fail(std::string(kInputMonitorDidNotStart));
  if (!*outcome) return fail(start_failure_text(outcome->error()));
  // A stop while the report was on its way has the last word.
  if (!capture.enabled->load()) return fail(std::string(kInputMonitorDidNotStart));
  set_monitor(capture, InputMonitorState{.starting = false, .ready = true, .error = std::nullopt});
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
  set_monitor(capture, InputMonitorState{});
  release_cursor(capture);
}

records::ComputerCaptureStatus read_capture_status(const ComputerCapture& capture) {
  const InputMonitorState monitor = *capture.monitor->lock();
  const bool running = monitor.starting || monitor.ready;
  auto cursor = capture.cursor->lock();
  return records::ComputerCaptureStatus{
      .enabled = capture.enabled->load(),
      .active_computer_id =
          *cursor ? std::optional<std::string>((*cursor)->computer_id) : std::nullopt,
      .input_ready = monitor.ready,
      .starting = monitor.starting,
      .backend =
          running ? std::optional<std::string>(capture.source->backend_name()) : std::nullopt,
      .error = monitor.error};
}

void dispatch_captured_event(const ComputerCapture& capture, const platform::CapturedEvent& event) {
  // An event the source reported just before a stop took effect.
  if (!capture.enabled->load()) return;
  // Another program's input (remote desktop, automation) is not the user's hand on this
  // computer, and this program's own would otherwise feed back into the link.
  if (!event.synthetic) hand_to_handler(capture, event.input);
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
