// Injectable time: every timer, expiry and rate rule reads a Clock, so tests step a ManualClock
// instead of sleeping. Waiting itself (timers, condition variables) stays with the caller.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace tessarix::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  // For intervals and deadlines; never goes back.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // For time stamps shown or stored; may jump when the user sets the time.
  virtual std::chrono::system_clock::time_point system_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
};

// Time that moves only when a test moves it. Safe to read and step from several threads.
class ManualClock final : public Clock {
 public:
  // Starts one day after the steady epoch, so that "now minus an interval" stays after it, and at
  // 2024-01-01T00:00:00Z on the system side.
  ManualClock();
  ManualClock(std::chrono::steady_clock::time_point steady,
              std::chrono::system_clock::time_point system);

  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;

  void set_steady(std::chrono::steady_clock::time_point steady);
  void set_system(std::chrono::system_clock::time_point system);
  // Moves both readings by the same step, as real time passing would.
  void advance(std::chrono::nanoseconds step);

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::system_clock::time_point system_;
};

// The process-wide real clock, shared by everything not handed another one.
std::shared_ptr<Clock> system_clock();

}  // namespace tessarix::runtime
