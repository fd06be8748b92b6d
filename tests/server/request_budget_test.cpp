// The budgets connections share: a share fits or is refused whole, goes back when it ends (also
// when moved), and many threads together never take more than the capacity.
#include "core/request_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace tessarix::server {
namespace {

TEST(Budget, AShareFitsOrIsRefusedWholeAndGoesBackWhenItEnds) {
  Budget budget(10);
  auto first = budget.take(6);
  ASSERT_TRUE(first);
  EXPECT_FALSE(budget.take(5));  // refused whole, nothing taken
  EXPECT_EQ(budget.in_use(), 6u);
  {
    auto second = budget.take(4);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.in_use(), 10u);
    EXPECT_FALSE(budget.take(1));
  }
  EXPECT_EQ(budget.in_use(), 6u);
  EXPECT_FALSE(budget.take(11));
  EXPECT_FALSE(budget.take(static_cast<std::size_t>(-1)));  // no wrap-around
  auto moved = std::move(*first);
  first.reset();
  EXPECT_EQ(budget.in_use(), 6u);  // the moved-from share gives nothing back
  auto other = budget.take(4);
  ASSERT_TRUE(other);
  moved = std::move(*other);  // giving back the 6 it held, keeping the 4
  EXPECT_EQ(budget.in_use(), 4u);
}

TEST(Budget, ThreadsTogetherNeverTakeMoreThanTheCapacity) {
  constexpr std::size_t kCapacity = 8;
  Budget budget(kCapacity);
  std::atomic<std::size_t> most{0};
  {
    std::vector<std::jthread> takers;
    for (int t = 0; t < 8; ++t) {
      takers.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          auto share = budget.take(3);
          if (!share) continue;
          const auto now = budget.in_use();
          auto seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
        }
      });
    }
  }
  EXPECT_LE(most.load(), kCapacity);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace tessarix::server
