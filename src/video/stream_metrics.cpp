// Appending to the stream metrics log, and the thread that does it for the media threads. The file
// is opened and closed for every line, so nothing is held open between streams; the one writer
// thread keeps the size check, the rotation and the append of one line together.
#include "video/stream_metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "runtime/files.h"
#include "runtime/named_thread.h"

namespace tessarix::video {
namespace {

constexpr mode_t kLogFileMode = 0600;

void append_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

}  // namespace

std::optional<std::filesystem::path> stream_metrics_folder(const char* xdg_state_home,
                                                           const char* home) {
  auto state_home = runtime::xdg_base_folder(xdg_state_home, home, ".local/state");
  if (!state_home) return std::nullopt;
  return *state_home / "tessarix";
}

void append_stream_metrics_in(const std::filesystem::path& folder, std::string_view line) {
  if (!runtime::make_private_folder(folder)) return;
  const auto path = folder / kStreamMetricsFileName;
  // O_NOFOLLOW: a link in the file's place is refused, wherever it points. O_NONBLOCK: opening a
  // FIFO for writing would wait for a reader; without one it fails at once.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
             kLogFileMode);
  if (fd < 0) return;
  struct stat info {};
  // Only a regular file of this user is the log. Anything else in its place (another user's file,
  // a FIFO that has a reader, a device) is left alone and the line lost.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    // Created under any umask, the log is the user's alone.
    (void)::fchmod(fd, kLogFileMode);
    if (static_cast<std::uintmax_t>(info.st_size) > kStreamMetricsRotateSize) {
      (void)::ftruncate(fd, 0);
    }
    std::string text(line);
    text.push_back('\n');
    // One write for the whole line, so that even another process appending sees it whole.
    append_whole(fd, text);
  }
  ::close(fd);
}

StreamMetricsLog::StreamMetricsLog(std::optional<std::filesystem::path> folder, Writer write)
    : folder_(std::move(folder)), write_(std::move(write)) {}

StreamMetricsLog::~StreamMetricsLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool StreamMetricsLog::append(std::string_view line) {
  if (!folder_) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || writer_failed_ || lines_.size() >= kStreamMetricsQueuedLines) return false;
    if (!writer_.joinable()) {
      auto started =
          runtime::spawn_named_thread("tessarix-stream-metrics", [this] { write_lines(); });
      if (!started) {
        writer_failed_ = true;
        return false;
      }
      writer_ = std::move(*started);
    }
    lines_.emplace_back(line);
  }
  changed_.notify_all();
  return true;
}

void StreamMetricsLog::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (lines_.empty() && !writing_) || !writer_.joinable(); });
}

void StreamMetricsLog::write_lines() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !lines_.empty() || stopping_; });
    if (lines_.empty()) return;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    writing_ = true;
    lock.unlock();
    write_(*folder_, line);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

std::shared_ptr<StreamMetricsLog> open_stream_metrics_log() {
  return std::make_shared<StreamMetricsLog>(
      stream_metrics_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
}

}  // namespace tessarix::video
