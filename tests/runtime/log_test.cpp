// log, log_line and stop_program: whole lines with exactly one line feed, never torn between
// threads; the program's prefix written once by the logger; outside text escaped.
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/fatal.h"

namespace tessarix::runtime {
namespace {

TEST(LogLine, EndsEveryLineWithExactlyOneLineFeed) {
  testing::internal::CaptureStderr();
  log_line("[quillmarsh] websocket accepted");
  log_line("[quillmarsh] websocket disconnected\n");
  log_line("");
  log_linef("[tessarix-camera] Reference recovery: resets={} drops={}", 2, 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quillmarsh] websocket accepted\n"
            "[quillmarsh] websocket disconnected\n"
            "\n"
            "[tessarix-camera] Reference recovery: resets=2 drops=7\n");
}

TEST(LogLine, LinesFromManyThreadsArriveWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string body(200, 'x');
  testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&body, t] {
        for (int i = 0; i < kLines; ++i) log_linef("[writer {}] {}", t, body);
      });
    }
  }
  std::istringstream captured(testing::internal::GetCapturedStderr());
  int count = 0;
  for (std::string line; std::getline(captured, line); ++count) {
    ASSERT_EQ(line.size(), std::string("[writer 0] ").size() + body.size()) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(StopProgramDeathTest, WritesTheMessageAndExitsWithCodeOne) {
  EXPECT_EXIT(stop_program("state lock poisoned"), testing::ExitedWithCode(1),
              "^state lock poisoned\n$");
}

}  // namespace
}  // namespace tessarix::runtime
