// The scripted capture: a test feeds it the events a desktop would report and reads back the
// grab it was asked for. A headless machine runs the program on it, seeing no input; what it
// records is bounded, so it may serve for as long as the program runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_capture.h"
#include "runtime/recent_records.h"

namespace tessarix::platform {

class ScriptedInputCapture final : public InputCapture {
 public:
  std::expected<void, std::string> start(CaptureWatch watch) override;
  void stop() override;
  void set_grab(bool on) override;
  bool grabbed() const override;
  std::expected<void, std::string> park_pointer(std::int32_t x, std::int32_t y) override;
  std::string_view backend_name() const override { return "scripted"; }

  // The next start fails at once with this reason, as when no thread can be started.
  void fail_next_thread(std::string reason);
  // The next start reports this failure to the watcher, as the capture's thread would.
  void fail_next_start(CaptureStartFailure failure);
  // The next start reports nothing, as a thread that hangs; end() then ends it unreported, and
  // report_start() reports its success late.
  void hold_next_start();
  void report_start();
  // Reports one event to the watcher on the caller's thread, as the capture's thread would;
  // false when nobody watches.
  bool feed(const CapturedEvent& event);
  // Every later park fails with this reason; none: parks succeed again.
  void fail_parks(std::optional<std::string> reason);
  // Watching ends as when the desktop goes away: the grab goes and the watcher hears the reason.
  void end(std::string reason);

  bool is_watching() const;
  // What the watcher asked the grab to take; none before the first start.
  std::optional<CaptureGrabSet> grab_set() const;
  std::size_t starts() const;
  // Every change of the grab, oldest first (true: taken, false: let go).
  std::vector<bool> grab_changes() const;
  // The parks asked for and taken since the last call, oldest first.
  std::vector<CapturedPointerMove> take_parks();

 private:
  // Caller holds the mutex.
  void change_grab(bool on);

  mutable std::mutex mutex_;
  std::optional<CaptureWatch> watch_;
  std::optional<std::string> thread_failure_;
  std::optional<CaptureStartFailure> start_failure_;
  bool hold_start_ = false;
  std::optional<CaptureGrabSet> grab_set_;
  std::optional<std::string> park_failure_;
  std::size_t starts_ = 0;
  bool grabbed_ = false;
  runtime::RecentRecords<bool> grab_changes_;
  runtime::RecentRecords<CapturedPointerMove> parks_;
};

}  // namespace tessarix::platform
