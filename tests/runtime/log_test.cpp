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

TEST(Log, WritesThePrefixOnceBeforeTheMessage) {
  testing::internal::CaptureStderr();
  log("websocket accepted");
  log("websocket disconnected\n");
  logf("media.control command={} sent={}", "next", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[quillmarsh] websocket accepted\n"
            "[quillmarsh] websocket disconnected\n"
            "[quillmarsh] media.control command=next sent=true\n");
  EXPECT_EQ(logged_line("websocket accepted"), "[quillmarsh] websocket accepted");
}

TEST(LogEscaped, EscapesControlCharactersAndKeepsEveryOtherByte) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"Tessarix Desktop", "Tessarix Desktop"},
      {"a\\b", "a\\b"},  // a backslash that is already there stays one byte
      {"line\n[quillmarsh] forged", "line\\n[quillmarsh] forged"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {std::string_view("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"Sc\xC3\xA8ne \xF0\x9F\x8E\xA5", "Sc\xC3\xA8ne \xF0\x9F\x8E\xA5"},
      {"\xff", "\xff"},  // not UTF-8, but no control character either
      {"c1 \xC2\x85 \xC2\x9B[2J", "c1 \\u0085 \\u009b[2J"},  // NEL and CSI of UTF-8
      {"\xC2\xA0\xC2", "\xC2\xA0\xC2"},                      // a no-break space, a lone lead
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_escaped(c.text), c.escaped) << c.text;
    EXPECT_EQ(log_escaped(c.escaped), c.escaped) << "escaping twice changes nothing: " << c.text;
  }
}

TEST(LogLine, EscapesEveryControlCharacterInsideTheLine) {
  // The table of what a peer may slip into a path or a name; the logger itself escapes it, so a
  // call site that forgot to still writes one line.
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"x\n[quillmarsh] FORGED", "x\\n[quillmarsh] FORGED"},
      {"x\r[quillmarsh] FORGED", "x\\r[quillmarsh] FORGED"},
      {"x\x1b[2Kred", "x\\x1b[2Kred"},
      {std::string_view("x\0y", 3), "x\\x00y"},
      {"already \\n escaped", "already \\n escaped"},
      {"ends with its own line feed\n", "ends with its own line feed"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    log(c.text);
    log_line(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[quillmarsh] " + std::string(c.written) + "\n" + std::string(c.written) + "\n");
  }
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
