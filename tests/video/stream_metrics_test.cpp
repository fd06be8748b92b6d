// The stream metrics log: creation, the rotation limit on both sides, lost lines, empty lines,
// the user's own folder and modes, what is refused in the file's place, and the writer thread that
// keeps the media threads from waiting.
#include "video/stream_metrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"

namespace tessarix::video {
namespace {

namespace fs = std::filesystem;
using testing_support::contents_of;
using testing_support::permission_bits;
using testing_support::put_file;
using testing_support::ScopedEnv;
using testing_support::ScopedUmask;
using testing_support::TempFolder;

constexpr std::string_view kLogName = kStreamMetricsFileName;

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
  // A file where the folder should be.
  put_file(folder.path() / "plain", "kept");
  append_stream_metrics_in(folder.path() / "plain", "lost too");
  EXPECT_EQ(contents_of(folder.path() / "plain"), "kept");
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

TEST(StreamMetrics, TheFolderIsMadeForTheUserAloneAndTheLogIsPrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0077}}) {
    SCOPED_TRACE(mask);
    TempFolder folder;
    const fs::path state = folder.path() / "state";
    {
      const ScopedUmask scoped(mask);
      append_stream_metrics_in(state / "tessarix", "first");
    }
    EXPECT_EQ(contents_of(state / "tessarix" / kLogName), "first\n");
    EXPECT_EQ(permission_bits(state), 0700u);
    EXPECT_EQ(permission_bits(state / "tessarix"), 0700u);
    EXPECT_EQ(permission_bits(state / "tessarix" / kLogName), 0600u);
  }
  // A log left readable by an earlier version is closed to others with its next line.
  TempFolder folder;
  put_file(folder.path() / kLogName, "old\n");
  ASSERT_EQ(::chmod((folder.path() / kLogName).c_str(), 0644), 0);
  append_stream_metrics_in(folder.path(), "new");
  EXPECT_EQ(contents_of(folder.path() / kLogName), "old\nnew\n");
  EXPECT_EQ(permission_bits(folder.path() / kLogName), 0600u);
}

// What another user may have put in the log's place. Each is left as it was and the line lost;
// none makes the writer wait.
enum class Planted {
  link_to_a_file,
  dangling_link,
  fifo_without_reader,
  fifo_with_reader,
  other_users_file
};

TEST(StreamMetrics, RefusesAnythingButTheUsersOwnRegularFileInTheLogsPlace) {
  const struct {
    Planted planted;
    const char* name;
  } cases[] = {
      {Planted::link_to_a_file, "a link to a file"},
      {Planted::dangling_link, "a link to nothing yet"},
      {Planted::fifo_without_reader, "a FIFO that nobody reads"},
      {Planted::fifo_with_reader, "a FIFO with a reader"},
      {Planted::other_users_file, "another user's file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.planted == Planted::other_users_file && ::geteuid() != 0) continue;  // needs chown
    TempFolder folder;
    const fs::path log = folder.path() / kLogName;
    const fs::path victim = folder.path() / "victim";
    std::optional<int> reader;
    switch (c.planted) {
      case Planted::link_to_a_file:
        put_file(victim, "root only\n");
        fs::create_symlink(victim, log);
        break;
      case Planted::dangling_link:
        fs::create_symlink(victim, log);
        break;
      case Planted::fifo_without_reader:
        ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        break;
      case Planted::fifo_with_reader:
        ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(*reader, 0);
        break;
      case Planted::other_users_file:
        put_file(log, "theirs\n");
        ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
        break;
    }
    const auto before = fs::symlink_status(log).type();
    const mode_t before_bits = permission_bits(log);

    // A writer that waited here would hold this case for ever; each of these returns at once.
    append_stream_metrics_in(folder.path(), "planted");

    EXPECT_EQ(fs::symlink_status(log).type(), before);
    EXPECT_EQ(permission_bits(log), before_bits);
    switch (c.planted) {
      case Planted::link_to_a_file:
        EXPECT_EQ(contents_of(victim), "root only\n");
        break;
      case Planted::dangling_link:
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "the link's target was made";
        break;
      case Planted::fifo_with_reader: {
        char byte = 0;
        EXPECT_EQ(::read(*reader, &byte, 1), 0) << "the reader got the line";
        ::close(*reader);
        break;
      }
      case Planted::other_users_file:
        EXPECT_EQ(contents_of(log), "theirs\n");
        break;
      case Planted::fifo_without_reader:
        break;
    }
  }
}

TEST(StreamMetrics, TheFolderIsTheUsersStateHome) {
  EXPECT_EQ(stream_metrics_folder("/state", "/home/ann"), fs::path("/state/tessarix"));
  EXPECT_EQ(stream_metrics_folder(nullptr, "/home/ann"),
            fs::path("/home/ann/.local/state/tessarix"));
  EXPECT_EQ(stream_metrics_folder("relative", "/home/ann"),
            fs::path("/home/ann/.local/state/tessarix"));
  EXPECT_EQ(stream_metrics_folder(nullptr, nullptr), std::nullopt);
}

TEST(StreamMetrics, TheProgramsLogIsWrittenInTheStateHomeAndNeverInTheTemporaryFolder) {
  TempFolder state;
  TempFolder temporary;
  const ScopedEnv state_home("XDG_STATE_HOME", state.path().string());
  const ScopedEnv temporary_folder("TMPDIR", temporary.path().string());
  const auto log = open_stream_metrics_log();
  ASSERT_TRUE(log->append("in the state folder"));
  log->flush();
  EXPECT_EQ(contents_of(state.path() / "tessarix" / kLogName), "in the state folder\n");
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// A writer that the test holds at its first line, recording what it is given.
struct HeldWriter {
  std::promise<void> first_line_taken;
  std::future<void> taken = first_line_taken.get_future();
  std::promise<void> go_on;
  std::shared_future<void> released = go_on.get_future().share();
  std::mutex mutex;
  std::vector<std::string> lines;
  bool held = false;

  StreamMetricsLog::Writer writer() {
    return [this](const fs::path&, std::string_view line) {
      bool first = false;
      {
        std::lock_guard lock(mutex);
        first = !std::exchange(held, true);
      }
      if (first) {
        first_line_taken.set_value();
        released.wait();
      }
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }

  // Appends the first line and waits until the writer is held in it.
  bool hold_in(StreamMetricsLog& log, std::string_view first) {
    if (!log.append(first)) return false;
    taken.wait();
    return true;
  }
};

TEST(StreamMetricsLogTest, AppendsNeverWaitForAStalledFileAndLinesBeyondTheQueueAreLost) {
  HeldWriter held;
  StreamMetricsLog log(fs::path("/unused"), held.writer());
  ASSERT_TRUE(held.hold_in(log, "line 0"));
  // The writer is stuck in its first line; the media threads' appends still return at once.
  std::vector<std::string> expected = {"line 0"};
  for (std::size_t k = 1; k <= kStreamMetricsQueuedLines; ++k) {
    expected.push_back("line " + std::to_string(k));
    EXPECT_TRUE(log.append(expected.back())) << k;
  }
  EXPECT_FALSE(log.append("one too many"));
  held.go_on.set_value();
  log.flush();
  EXPECT_EQ(held.lines, expected);
  EXPECT_TRUE(log.append("room again"));
  log.flush();
  EXPECT_EQ(held.lines.back(), "room again");
}

TEST(StreamMetricsLogTest, WritesWhatIsQueuedBeforeItEndsAndLosesEveryLineWithoutAFolder) {
  HeldWriter held;
  {
    StreamMetricsLog log(fs::path("/unused"), held.writer());
    ASSERT_TRUE(held.hold_in(log, "a"));
    ASSERT_TRUE(log.append("b"));
    ASSERT_TRUE(log.append("c"));
    held.go_on.set_value();
  }
  EXPECT_EQ(held.lines, (std::vector<std::string>{"a", "b", "c"}));

  int written = 0;
  StreamMetricsLog without(std::nullopt, [&](const fs::path&, std::string_view) { ++written; });
  EXPECT_FALSE(without.append("nowhere"));
  without.flush();
  EXPECT_EQ(written, 0);
}

}  // namespace
}  // namespace tessarix::video
