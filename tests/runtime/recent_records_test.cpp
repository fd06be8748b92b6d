// RecentRecords: the newest entries only, oldest first, and taking empties the record.
#include "runtime/recent_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarix::runtime {
namespace {

TEST(RecentRecords, KeepsTheNewestEntriesOldestFirst) {
  struct Case {
    int pushed;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {0, {}},
      {2, {0, 1}},
      {3, {0, 1, 2}},
      {7, {4, 5, 6}},
  };
  for (const auto& c : cases) {
    RecentRecords<int> records(3);
    for (int i = 0; i < c.pushed; ++i) records.push_back(i);
    EXPECT_EQ(records.copy(), c.kept) << c.pushed;
    EXPECT_EQ(records.take(), c.kept) << c.pushed;
    EXPECT_EQ(records.size(), 0u) << c.pushed;
  }
}

TEST(RecentRecords, TakingStartsAFreshWindow) {
  RecentRecords<std::string> records(2);
  records.push_back("a");
  records.push_back("b");
  records.push_back("c");
  EXPECT_EQ(records.take(), (std::vector<std::string>{"b", "c"}));
  records.push_back("d");
  EXPECT_EQ(records.take(), (std::vector<std::string>{"d"}));
}

}  // namespace
}  // namespace tessarix::runtime
