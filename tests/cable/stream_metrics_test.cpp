// The stream metrics log: creation, the rotation limit on both sides, lost lines, empty lines.
#include "cable/stream_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace tessarix::cable {
namespace {

using testing_support::contents_of;
using testing_support::put_file;
using testing_support::TempFolder;

TEST(StreamMetrics, AppendsOneLineAtATimeAndRotatesPastTheLimit) {
  TempFolder folder;
  const auto log = folder.path() / "Tessarix-stream-metrics.log";
  append_stream_metrics_in(folder.path(), "encoder=software fps=60");
  EXPECT_EQ(contents_of(log), "encoder=software fps=60\n");
  append_stream_metrics_in(folder.path(), "");
  EXPECT_EQ(contents_of(log), "encoder=software fps=60\n\n") << "an empty line is a lone feed";

  put_file(log, std::string(1'000'000, 'x'));
  append_stream_metrics_in(folder.path(), "kept");
  EXPECT_EQ(contents_of(log).size(), 1'000'005u) << "at the limit the file still grows";

  put_file(log, std::string(1'000'001, 'x'));
  append_stream_metrics_in(folder.path(), "fresh");
  EXPECT_EQ(contents_of(log), "fresh\n") << "past the limit the file starts over";
}

TEST(StreamMetrics, LosesTheLineSilentlyWhenTheFileCannotBeWritten) {
  TempFolder folder;
  // A folder where the file should be: neither deleting nor opening it for appending works.
  std::filesystem::create_directory(folder.path() / "Tessarix-stream-metrics.log");
  append_stream_metrics_in(folder.path(), "lost");
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Tessarix-stream-metrics.log"));
  append_stream_metrics_in(folder.path() / "missing", "lost too");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

TEST(StreamMetrics, ConcurrentWritersKeepEveryLineWhole) {
  TempFolder folder;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        append_stream_metrics_in(folder.path(), "writer " + std::to_string(t) + " line");
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const auto text = contents_of(folder.path() / "Tessarix-stream-metrics.log");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const auto line = text.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("writer ") && line.ends_with(" line")) << line;
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(StreamMetrics, WritesIntoTheSystemsTemporaryFolder) {
  TempFolder folder;
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TMPDIR", folder.path().c_str(), 1);
  append_stream_metrics("in the temporary folder");
  if (before != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(contents_of(folder.path() / "Tessarix-stream-metrics.log"),
            "in the temporary folder\n");
}

}  // namespace
}  // namespace tessarix::cable
