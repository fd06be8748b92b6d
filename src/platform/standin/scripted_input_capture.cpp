#include "platform/standin/scripted_input_capture.h"

#include <utility>

namespace tessarix::platform {

std::expected<void, std::string> ScriptedInputCapture::start(CaptureWatch watch) {
  CaptureStartHandler on_started;
  std::expected<void, CaptureStartFailure> started;
  {
    std::lock_guard lock(mutex_);
    if (watch_) return std::unexpected(std::string("input capture is already watching"));
    if (thread_failure_) return std::unexpected(*std::exchange(thread_failure_, std::nullopt));
    grab_set_ = watch.grab;
    if (std::exchange(hold_start_, false)) {
      // Watching, as far as stop and end are concerned, but nothing reported yet.
      watch_ = std::move(watch);
      return {};
    }
    on_started = watch.on_started;
    if (start_failure_) {
      // The thread ends after its report: nothing watches.
      started = std::unexpected(*std::exchange(start_failure_, std::nullopt));
    } else {
      watch_ = std::move(watch);
      ++starts_;
    }
  }
  // Outside the lock, as from the capture's thread.
  if (on_started) on_started(started);
  return {};
}

void ScriptedInputCapture::report_start() {
  CaptureStartHandler on_started;
  {
    std::lock_guard lock(mutex_);
    if (!watch_) return;
    on_started = watch_->on_started;
    ++starts_;
  }
  if (on_started) on_started({});
}

void ScriptedInputCapture::stop() {
  std::lock_guard lock(mutex_);
  watch_.reset();
  change_grab(false);
}

void ScriptedInputCapture::set_grab(bool on) {
  std::lock_guard lock(mutex_);
  // As on a desktop, only a watching capture holds a grab.
  if (!watch_) return;
  change_grab(on);
}

bool ScriptedInputCapture::grabbed() const {
  std::lock_guard lock(mutex_);
  return grabbed_;
}

std::expected<void, std::string> ScriptedInputCapture::park_pointer(std::int32_t x,
                                                                   std::int32_t y) {
  std::lock_guard lock(mutex_);
  if (!watch_) return std::unexpected(std::string(kCaptureNotWatching));
  if (park_failure_) return std::unexpected(*park_failure_);
  parks_.push_back(CapturedPointerMove{.x = x, .y = y});
  return {};
}

void ScriptedInputCapture::fail_parks(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  park_failure_ = std::move(reason);
}

std::vector<CapturedPointerMove> ScriptedInputCapture::take_parks() {
  std::lock_guard lock(mutex_);
  auto parks = parks_.copy();
  parks_.clear();
  return parks;
}

void ScriptedInputCapture::fail_next_thread(std::string reason) {
  std::lock_guard lock(mutex_);
  thread_failure_ = std::move(reason);
}

void ScriptedInputCapture::fail_next_start(CaptureStartFailure failure) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(failure);
}

void ScriptedInputCapture::hold_next_start() {
  std::lock_guard lock(mutex_);
  hold_start_ = true;
}

std::optional<CaptureGrabSet> ScriptedInputCapture::grab_set() const {
  std::lock_guard lock(mutex_);
  return grab_set_;
}

bool ScriptedInputCapture::feed(const CapturedEvent& event) {
  CapturedEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!watch_) return false;
    handler = watch_->on_event;
  }
  // Outside the lock: the handler asks for the grab.
  if (handler) handler(event);
  return true;
}

void ScriptedInputCapture::end(std::string reason) {
  CaptureEndHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!watch_) return;
    handler = watch_->on_end;
    watch_.reset();
    change_grab(false);
  }
  if (handler) handler(reason);
}

bool ScriptedInputCapture::is_watching() const {
  std::lock_guard lock(mutex_);
  return watch_.has_value();
}

std::size_t ScriptedInputCapture::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

std::vector<bool> ScriptedInputCapture::grab_changes() const {
  std::lock_guard lock(mutex_);
  return grab_changes_.copy();
}

void ScriptedInputCapture::change_grab(bool on) {
  if (grabbed_ == on) return;
  grabbed_ = on;
  grab_changes_.push_back(on);
}

}  // namespace tessarix::platform
