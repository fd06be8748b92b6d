// NamedLock: exclusive access, poisoning by a failing holder and the stop that follows.
#include "runtime/named_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tessarix::runtime {
namespace {

void fail_while_holding(NamedLock<int>& lock) {
  try {
    auto guard = lock.lock();
    *guard = 99;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(NamedLock, GuardsGiveExclusiveAccessAcrossThreads) {
  NamedLock<std::vector<int>> state("state");
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state] {
      for (int i = 0; i < 2000; ++i) state.lock()->push_back(i);
    });
  }
  threads.clear();
  EXPECT_EQ(state.lock()->size(), 8000u);
  EXPECT_EQ(state.name(), "state");
}

TEST(NamedLock, NormalReleaseDoesNotPoison) {
  NamedLock<int> state("state", 1);
  { *state.lock() = 2; }
  auto guard = state.try_lock_unpoisoned();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 2);
}

// A guard taken and dropped inside a destructor that runs during unwinding belongs to a holder
// that did not fail.
TEST(NamedLock, GuardUsedWhileAnotherExceptionUnwindsDoesNotPoison) {
  NamedLock<int> state("state");
  struct TouchOnExit {
    NamedLock<int>& lock;
    ~TouchOnExit() { *lock.lock() += 1; }
  };
  try {
    TouchOnExit touch{state};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  auto guard = state.try_lock_unpoisoned();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 1);
}

TEST(NamedLock, ThrowingHolderPoisonsForTryLock) {
  NamedLock<int> state("state");
  fail_while_holding(state);
  EXPECT_FALSE(state.try_lock_unpoisoned());
  EXPECT_FALSE(state.try_lock_unpoisoned()) << "poison stays";
}

TEST(NamedLockDeathTest, LockingAPoisonedLockStopsWithItsName) {
  NamedLock<int> trackpad("trackpad client");
  fail_while_holding(trackpad);
  EXPECT_EXIT(trackpad.lock(), testing::ExitedWithCode(1), "^trackpad client lock poisoned\n$");

  NamedLock<int> state("state");
  fail_while_holding(state);
  EXPECT_DEATH(state.lock(), "state lock poisoned");
}

}  // namespace
}  // namespace tessarix::runtime
