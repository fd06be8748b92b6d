// The stream metrics log: the second-screen video path's history of what it chose and how it
// performed, one line per call, in "Tessarix-stream-metrics.log" in the user's own state folder
// ($XDG_STATE_HOME/tessarix, else ~/.local/state/tessarix). Never read by the program; the
// writers decide what their lines say.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tessarix::video {

inline constexpr std::string_view kStreamMetricsFileName = "Tessarix-stream-metrics.log";
// A file larger than this is emptied before the next line, so that the log never grows far.
inline constexpr std::uintmax_t kStreamMetricsRotateSize = 1'000'000;
// Lines waiting for the log's writer. The writers add a few a second; more than this waiting
// means the file system has stalled, and a line beyond them is lost rather than held in memory.
inline constexpr std::size_t kStreamMetricsQueuedLines = 64;

// The log's folder: the state home ($XDG_STATE_HOME when it is an absolute path, else
// $HOME/.local/state) joined with "tessarix"; none without either.
std::optional<std::filesystem::path> stream_metrics_folder(const char* xdg_state_home,
                                                           const char* home);

// Appends the line and a line feed to the log in `folder`, which is made for the user alone when
// missing. Only a regular file of this user is written, never through a link, and opening never
// waits (a FIFO in its place is refused at once). Never fails towards the caller: any error loses
// the line.
void append_stream_metrics_in(const std::filesystem::path& folder, std::string_view line);

// The log of a running program. The media threads only queue their lines; a thread of the log's
// own ("tessarix-stream-metrics", started with the first line) writes them, so no media thread
// ever waits on the file system.
class StreamMetricsLog {
 public:
  using Writer = std::function<void(const std::filesystem::path& folder, std::string_view line)>;

  // Without a folder every line is lost. `write` puts one line into the folder's log (a test
  // passes one that it holds up).
  explicit StreamMetricsLog(std::optional<std::filesystem::path> folder,
                            Writer write = append_stream_metrics_in);
  StreamMetricsLog(const StreamMetricsLog&) = delete;
  StreamMetricsLog& operator=(const StreamMetricsLog&) = delete;
  // Writes what is queued, then ends the writer.
  ~StreamMetricsLog();

  // Never waits on the file system: false when the line is lost (no folder,
  // kStreamMetricsQueuedLines waiting already, or no writer thread could be had).
  bool append(std::string_view line);

  // Waits until every line queued so far has been written (or lost).
  void flush();

 private:
  void write_lines();

  const std::optional<std::filesystem::path> folder_;
  const Writer write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool writing_ = false;  // the writer holds a line taken from lines_
  bool stopping_ = false;
  bool writer_failed_ = false;
  std::jthread writer_;
};

// The log of this program: in the folder of the environment's state home.
std::shared_ptr<StreamMetricsLog> open_stream_metrics_log();

}  // namespace tessarix::video
