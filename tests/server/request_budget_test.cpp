// The budgets connections share: a share grows or is refused whole, goes back when it ends (also
// when moved), one address holds at most its part, and many threads together never take more
// than the capacity.
#include "core/request_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace tessarix::server {
namespace {

const auto kPhone = boost::asio::ip::make_address("192.168.1.20");
const auto kOther = boost::asio::ip::make_address("192.168.1.21");

TEST(Budget, ASharesGrowthFitsOrIsRefusedWholeAndGoesBackWhenItEnds) {
  Budget budget(10, 10);
  auto first = budget.open(kPhone);
  EXPECT_EQ(budget.in_use(), 0u);  // an open share holds nothing yet
  ASSERT_TRUE(first.grow(6));
  auto second = budget.open(kOther);
  EXPECT_FALSE(second.grow(5));  // refused whole, nothing taken
  EXPECT_EQ(budget.in_use(), 6u);
  {
    auto third = budget.open(kOther);
    ASSERT_TRUE(third.grow(4));
    EXPECT_EQ(budget.in_use(), 10u);
    EXPECT_FALSE(second.grow(1));
  }
  EXPECT_EQ(budget.in_use(), 6u);
  EXPECT_FALSE(second.grow(11));
  EXPECT_FALSE(second.grow(static_cast<std::size_t>(-1)));  // no wrap-around
  EXPECT_EQ(second.amount(), 0u);
  auto moved = std::move(first);
  EXPECT_EQ(budget.in_use(), 6u);  // the moved-from share gives nothing back
  EXPECT_EQ(moved.amount(), 6u);
  ASSERT_TRUE(second.grow(4));
  moved = std::move(second);  // giving back the 6 it held, keeping the 4
  EXPECT_EQ(budget.in_use(), 4u);
  EXPECT_EQ(budget.in_use_by(kPhone), 0u);
  EXPECT_EQ(budget.in_use_by(kOther), 4u);
}

TEST(Budget, OneAddressHoldsAtMostItsShareWhateverTheNumberOfHolders) {
  struct Case {
    const char* source;
    std::size_t grows;
  };
  // An eighth of the budget by default; IPv6 sources count by their /64, like connections.
  Budget budget(8 * 100);
  EXPECT_EQ(budget.per_source_capacity(), 100u);
  std::vector<Budget::Share> held;
  for (const Case c : {Case{"10.0.0.7", 10}, Case{"fd00::1", 5}, Case{"fd00::2", 5}}) {
    held.push_back(budget.open(boost::asio::ip::make_address(c.source)));
    for (std::size_t i = 0; i < c.grows; ++i) ASSERT_TRUE(held.back().grow(10)) << c.source;
  }
  for (const char* full : {"10.0.0.7", "fd00::3"}) {
    auto more = budget.open(boost::asio::ip::make_address(full));
    EXPECT_FALSE(more.grow(1)) << full;
  }
  // Others still get theirs, and a share that ends makes room for its address again.
  auto other = budget.open(boost::asio::ip::make_address("10.0.0.8"));
  EXPECT_TRUE(other.grow(100));
  held.erase(held.begin());
  auto again = budget.open(boost::asio::ip::make_address("10.0.0.7"));
  EXPECT_TRUE(again.grow(100));
  EXPECT_EQ(budget.in_use(), 300u);
}

TEST(Budget, ThreadsTogetherNeverTakeMoreThanTheCapacity) {
  constexpr std::size_t kCapacity = 8;
  Budget budget(kCapacity, kCapacity);
  std::atomic<std::size_t> most{0};
  {
    std::vector<std::jthread> takers;
    for (int t = 0; t < 8; ++t) {
      takers.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          auto share = budget.open(kPhone);
          if (!share.grow(3)) continue;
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
