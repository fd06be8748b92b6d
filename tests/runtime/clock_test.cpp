// ManualClock: the test clock must move only when told, and both readings together on advance.
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessarix::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvanceMovesBothReadingsBySameStep) {
  ManualClock clock;
  const auto steady = clock.steady_now();
  const auto system = clock.system_now();
  EXPECT_EQ(clock.steady_now(), steady) << "time must not pass on its own";
  EXPECT_EQ(system, std::chrono::sys_days{std::chrono::year{2024} / 1 / 1});

  clock.advance(1500ms);
  EXPECT_EQ(clock.steady_now() - steady, 1500ms);
  EXPECT_EQ(clock.system_now() - system, 1500ms);
}

TEST(ManualClock, SettingOneReadingLeavesTheOther) {
  ManualClock clock;
  const auto steady = clock.steady_now();
  const auto jumped = std::chrono::sys_days{std::chrono::year{2030} / 6 / 1};
  clock.set_system(jumped);
  EXPECT_EQ(clock.steady_now(), steady);
  EXPECT_EQ(clock.system_now(), jumped);

  clock.set_steady(steady + 10s);
  EXPECT_EQ(clock.steady_now(), steady + 10s);
  EXPECT_EQ(clock.system_now(), jumped);
}

TEST(ManualClock, ConcurrentStepsAllCount) {
  ManualClock clock;
  const auto start = clock.steady_now();
  {
    std::vector<std::jthread> steppers;
    for (int t = 0; t < 4; ++t) {
      steppers.emplace_back([&clock] {
        for (int i = 0; i < 1000; ++i) clock.advance(1ms);
      });
    }
  }
  EXPECT_EQ(clock.steady_now() - start, 4000ms);
}

TEST(SystemClock, IsOneSharedInstance) {
  EXPECT_EQ(system_clock().get(), system_clock().get());
}

}  // namespace
}  // namespace tessarix::runtime
