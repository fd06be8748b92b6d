// The rate-limited log lines: one line of a kind per window, the count of what was held back on
// the next line of that kind, kinds kept apart, and the bound on the kinds remembered.
#include "runtime/log_rate_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessarix::runtime {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

const Instant kStart = Instant{} + 24h;

struct Event {
  const char* line;
  std::chrono::milliseconds at;  // after kStart
  std::optional<std::string> written;
};

TEST(LogRateLimit, WritesOneLineOfAKindPerWindowWithTheCountHeldBack) {
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const std::vector<Case> cases = {
      {"the first of a kind is written at once", {{"a", 0ms, "a"}}},
      {"within the window the kind is held back",
       {{"a", 0ms, "a"}, {"a", 1ms, std::nullopt}, {"a", 9'999ms, std::nullopt}}},
      {"after the window the count rides with the next line",
       {{"a", 0ms, "a"},
        {"a", 1ms, std::nullopt},
        {"a", 2ms, std::nullopt},
        {"a", 10'000ms, "a (2 more since the last line of this kind)"},
        {"a", 10'001ms, std::nullopt},
        {"a", 20'000ms, "a (1 more since the last line of this kind)"}}},
      {"nothing held back, nothing counted",
       {{"a", 0ms, "a"}, {"a", 10'000ms, "a"}, {"a", 25'000ms, "a"}}},
      {"kinds have windows of their own",
       {{"a", 0ms, "a"},
        {"b", 1ms, "b"},
        {"a", 2ms, std::nullopt},
        {"b", 3ms, std::nullopt},
        {"b", 10'001ms, "b (1 more since the last line of this kind)"},
        {"a", 10'002ms, "a (1 more since the last line of this kind)"}}},
  };
  for (const auto& c : cases) {
    LogRateLimit limit(10s);
    for (const auto& event : c.events) {
      EXPECT_EQ(limit.admit(event.line, kStart + event.at), event.written)
          << c.name << ": " << event.line << " at " << event.at.count() << " ms";
    }
  }
}

TEST(LogRateLimit, RemembersABoundedNumberOfKinds) {
  LogRateLimit limit(10s);
  for (std::size_t k = 0; k < LogRateLimit::kMostKinds; ++k) {
    EXPECT_TRUE(limit.admit("kind " + std::to_string(k), kStart + std::chrono::milliseconds(k)));
  }
  // Every kind is still held back within its window.
  for (std::size_t k = 0; k < LogRateLimit::kMostKinds; ++k) {
    EXPECT_FALSE(limit.admit("kind " + std::to_string(k), kStart + 1s)) << k;
  }
  // One more kind forgets the one written longest ago, which is then new again; the others stay.
  EXPECT_EQ(limit.admit("newcomer", kStart + 2s), "newcomer");
  EXPECT_EQ(limit.admit("kind 0", kStart + 2s), "kind 0");
  EXPECT_FALSE(limit.admit("kind 2", kStart + 2s));
}

}  // namespace
}  // namespace tessarix::runtime
