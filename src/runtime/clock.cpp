// The real clock and the test clock behind the Clock interface.
#include "runtime/clock.h"

namespace tessarix::runtime {

using std::chrono::steady_clock;

steady_clock::time_point SystemClock::steady_now() const {
  return steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::system_now() const {
  return std::chrono::system_clock::now();
}

ManualClock::ManualClock()
    : ManualClock(steady_clock::time_point{} + std::chrono::hours(24),
                  std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}) {}

ManualClock::ManualClock(steady_clock::time_point steady,
                         std::chrono::system_clock::time_point system)
    : steady_(steady), system_(system) {}

steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

void ManualClock::set_steady(steady_clock::time_point steady) {
  std::lock_guard lock(mutex_);
  steady_ = steady;
}

void ManualClock::set_system(std::chrono::system_clock::time_point system) {
  std::lock_guard lock(mutex_);
  system_ = system;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  std::lock_guard lock(mutex_);
  steady_ += std::chrono::duration_cast<steady_clock::duration>(step);
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
}

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace tessarix::runtime
