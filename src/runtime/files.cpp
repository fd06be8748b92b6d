// Whole-file reads and writes. POSIX calls are used directly so that every failure carries the
// operating system's errno.
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runtime/random.h"

namespace tessarix::runtime {
namespace {

// The stores hold protected secrets, so the file is private from its creation on; a rename keeps
// the inode and therefore the mode.
constexpr mode_t kStoreFileMode = 0600;
// desktop-id is no secret: the usual mode, narrowed by the umask.
constexpr mode_t kPlainFileMode = 0666;
constexpr mode_t kPrivateFolderMode = 0700;

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Owns one file descriptor. close() reports its error for the writers that care whether the
// data reached the file; the destructor closes silently on the early-return paths.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Linux releases the descriptor even when close fails (EINTR included), so it is never retried.
  std::expected<void, std::error_code> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

UniqueFd open_retrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
  }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> sync_to_disk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return {};
}

// The rename itself lives in the folder's entry list, so a crash right after it could still lose
// it unless the folder is flushed as well. Best effort: some file systems refuse to sync a
// folder, and the new contents are in place either way.
void sync_folder_of(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd.valid()) return;
  (void)sync_to_disk(fd.get());
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  // replace_extension adds the dot itself, so a target without an extension gets
  // ".{uuid}.tmp" appended to its name.
  temporary.replace_extension(runtime::new_uuid_v4_or_stop().hyphenated() + ".tmp");
  return temporary;
}

// Fills a file that this call has just created; the caller removes it when this fails.
std::expected<void, std::error_code> fill_and_close(UniqueFd fd, std::string_view contents) {
  if (auto written = write_all(fd.get(), contents); !written) return written;
  if (auto synced = sync_to_disk(fd.get()); !synced) return synced;
  return fd.close();
}

std::expected<void, std::error_code> write_file_directly_impl(const std::filesystem::path& file,
                                                              std::string_view contents) {
  UniqueFd fd =
      open_retrying(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, kPlainFileMode);
  if (!fd.valid()) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), contents); !written) return written;
  return fd.close();
}

}  // namespace

std::expected<void, std::error_code> write_file_directly(const std::filesystem::path& file,
                                                         std::string_view contents) {
  return write_file_directly_impl(file, contents);
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents) {
  const std::filesystem::path temporary = temporary_path_for(target);
  // O_EXCL: a name that exists already is someone else's file, never ours to fill or remove.
  UniqueFd fd =
      open_retrying(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, kStoreFileMode);
  if (!fd.valid()) return std::unexpected(last_error());

  auto outcome = fill_and_close(std::move(fd), contents);
  if (outcome && ::rename(temporary.c_str(), target.c_str()) != 0) {
    outcome = std::unexpected(last_error());
  }
  if (!outcome) {
    // The first error is the answer; a failed removal only leaves a stray *.tmp behind.
    (void)::unlink(temporary.c_str());
    return outcome;
  }
  sync_folder_of(target);
  return {};
}

std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder) {
  // "config/" names the folder "config".
  const std::filesystem::path target = folder.has_filename() ? folder : folder.parent_path();
  if (target.empty()) return {};
  if (const auto parent = target.parent_path(); !parent.empty()) {
    std::error_code ignored;  // a missing ancestor shows up as the mkdir below failing
    std::filesystem::create_directories(parent, ignored);
  }
  if (::mkdir(target.c_str(), kPrivateFolderMode) == 0) {
    // mkdir narrows the mode by the umask, which may also have taken the owner's own bits.
    if (::chmod(target.c_str(), kPrivateFolderMode) != 0) return std::unexpected(last_error());
    return {};
  }
  if (errno != EEXIST) return std::unexpected(last_error());
  std::error_code error;
  if (std::filesystem::is_directory(target, error)) return {};
  return std::unexpected(error ? error : std::make_error_code(std::errc::not_a_directory));
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file) {
  UniqueFd fd = open_retrying(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (!fd.valid()) return std::unexpected(last_error());

  std::string contents;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    contents.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string io_error_text(const std::error_code& error) {
  return error.message();
}

}  // namespace tessarix::runtime
