// Appending to the stream metrics log. The file is opened and closed for every line, so nothing is
// held open between streams; writers are serialised by one lock so that the size check, the
// rotation and the append of one line are not torn apart by another thread's.
#include "cable/stream_metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace tessarix::cable {
namespace {

std::mutex& metrics_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void append_stream_metrics(std::string_view line) {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  if (error) return;
  append_stream_metrics_in(folder, line);
}

void append_stream_metrics_in(const std::filesystem::path& folder, std::string_view line) {
  const auto path = folder / kStreamMetricsFileName;
  std::string text(line);
  text.push_back('\n');

  std::lock_guard lock(metrics_lock());
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > kStreamMetricsRotateSize) std::filesystem::remove(path, error);

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write for the whole line, so that even another process appending sees it whole.
  std::size_t done = 0;
  while (done < text.size()) {
    const auto wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

}  // namespace tessarix::cable
