// Whole-file reads and writes. POSIX calls are used directly so that every failure carries the
// operating system's errno.
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/random.h"

namespace tessarix::runtime {
namespace {

// The stores hold protected secrets, so the file is private from its creation on; a rename keeps
// the inode and therefore the mode.
constexpr mode_t kStoreFileMode = 0600;
constexpr mode_t kSharedFileMode = 0644;
constexpr mode_t kPrivateFolderMode = 0700;
// A temporary file found gone right after it was made and locked was taken by another process's
// start-up clean-up in that instant; the write starts over under a new name this often at most.
constexpr int kTemporaryAttempts = 3;

mode_t mode_of(FileReach reach) {
  switch (reach) {
    case FileReach::owner_only:
      return kStoreFileMode;
    case FileReach::everyone_reads:
      return kSharedFileMode;
  }
  return kStoreFileMode;
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

class FileRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file refusal"; }
  std::string message(int value) const override {
    switch (static_cast<FileRefusal>(value)) {
      case FileRefusal::not_a_regular_file:
        return "not a regular file";
      case FileRefusal::over_size_limit:
        return "larger than its size limit";
    }
    return "refused file";
  }
};

// Whether the open file is a regular one; else the refusal (or fstat's error).
std::expected<struct stat, std::error_code> regular_file_status(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(make_error_code(FileRefusal::not_a_regular_file));
  }
  return info;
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

// Fills a file that this call has just created and puts it in the target's place; the caller
// removes it when this fails. The descriptor, and with it the lock, is held until the rename is
// done.
std::expected<void, std::error_code> fill_and_rename(UniqueFd fd,
                                                     const std::filesystem::path& temporary,
                                                     const std::filesystem::path& target,
                                                     std::string_view contents) {
  if (auto written = write_all(fd.get(), contents); !written) return written;
  if (auto synced = sync_to_disk(fd.get()); !synced) return synced;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  // The bytes reached the disk before the rename; a failed close can lose nothing any more.
  (void)fd.close();
  return {};
}

// Whether the name still leads to the file open at `fd`.
bool is_still_named(int fd, const std::filesystem::path& name) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A fresh temporary file for `target`, locked and with the mode of `reach` whatever the umask,
// with its name.
std::expected<std::pair<UniqueFd, std::filesystem::path>, std::error_code> new_temporary_for(
    const std::filesystem::path& target, FileReach reach) {
  for (int attempt = 1;; ++attempt) {
    std::filesystem::path temporary = temporary_path_for(target);
    // O_EXCL: a name that exists already is someone else's file, never ours to fill or remove.
    UniqueFd fd = open_retrying(
        temporary.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode_of(reach));
    if (!fd.valid()) return std::unexpected(last_error());
    if (::fchmod(fd.get(), mode_of(reach)) != 0 || ::flock(fd.get(), LOCK_EX) != 0) {
      const auto error = last_error();
      (void)::unlink(temporary.c_str());
      return std::unexpected(error);
    }
    if (is_still_named(fd.get(), temporary)) return std::pair{std::move(fd), std::move(temporary)};
    if (attempt == kTemporaryAttempts) {
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
  }
}

// A missing file is made here (O_EXCL) so that only a file this call made gets the mode. An
// existing one is emptied only once it is known to be a regular file: O_NONBLOCK lets a FIFO
// without a reader fail at once (ENXIO) instead of holding the open.
std::expected<UniqueFd, std::error_code> open_for_replacing(const std::filesystem::path& file,
                                                            FileReach reach) {
  for (;;) {
    UniqueFd made = open_retrying(
        file.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode_of(reach));
    if (made.valid()) {
      if (::fchmod(made.get(), mode_of(reach)) != 0) return std::unexpected(last_error());
      return made;
    }
    if (errno != EEXIST) return std::unexpected(last_error());
    UniqueFd existing = open_retrying(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (!existing.valid()) {
      // Gone between the two opens: make it after all.
      if (errno == ENOENT) continue;
      return std::unexpected(last_error());
    }
    if (auto regular = regular_file_status(existing.get()); !regular) {
      return std::unexpected(regular.error());
    }
    if (::ftruncate(existing.get(), 0) != 0) return std::unexpected(last_error());
    return existing;
  }
}

bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, variant 1, as new_uuid_v4 writes them.
bool is_hyphenated_uuid_v4(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash ? text[at] != '-' : !is_lower_hex_digit(text[at])) return false;
  }
  return text.size() == 36 && text[14] == '4' && std::string_view("89ab").contains(text[19]);
}

// Removes the temporary file at `path` when it is a regular file of this user that no writer holds
// locked. The name goes while the lock is held: a writer that made the file and waits for its lock
// then finds it gone (is_still_named) and starts over, instead of filling a file without a name.
bool remove_if_orphaned(const std::filesystem::path& path) {
  UniqueFd fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fd.valid()) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && is_still_named(fd.get(), path) &&
         ::unlink(path.c_str()) == 0;
}

}  // namespace

std::error_code make_error_code(FileRefusal refusal) {
  static const FileRefusalCategory category;
  return {static_cast<int>(refusal), category};
}

std::expected<void, std::error_code> write_file_directly(const std::filesystem::path& file,
                                                         std::string_view contents,
                                                         FileReach reach) {
  auto fd = open_for_replacing(file, reach);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = write_all(fd->get(), contents); !written) return written;
  return fd->close();
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents,
                                                           FileReach reach) {
  auto made = new_temporary_for(target, reach);
  if (!made) return std::unexpected(made.error());
  auto& [fd, temporary] = *made;
  if (auto outcome = fill_and_rename(std::move(fd), temporary, target, contents); !outcome) {
    // The first error is the answer; a failed removal only leaves a stray *.tmp behind.
    (void)::unlink(temporary.c_str());
    return outcome;
  }
  sync_folder_of(target);
  return {};
}

std::optional<std::filesystem::path> xdg_base_folder(const char* xdg_value, const char* home,
                                                     const std::filesystem::path& below_home) {
  const auto absolute_folder = [](const char* value) -> std::optional<std::filesystem::path> {
    if (value == nullptr) return std::nullopt;
    std::filesystem::path folder(value);
    if (!folder.is_absolute()) return std::nullopt;
    return folder;
  };
  if (auto folder = absolute_folder(xdg_value)) return folder;
  if (auto home_folder = absolute_folder(home)) return *home_folder / below_home;
  return std::nullopt;
}

bool is_atomic_write_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kUuidLength = 36;
  if (!name.ends_with(kSuffix) || name.size() < 1 + kUuidLength + kSuffix.size()) return false;
  const std::size_t dot = name.size() - kSuffix.size() - kUuidLength - 1;
  return name[dot] == '.' && is_hyphenated_uuid_v4(name.substr(dot + 1, kUuidLength));
}

std::size_t remove_orphaned_temporaries(
    const std::filesystem::path& folder,
    const std::function<bool(std::string_view name)>& is_temporary) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!is_temporary(name) || !entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    if (remove_if_orphaned(entry.path())) ++removed;
  }
  return removed;
}

std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder) {
  // "config/" names the folder "config".
  const std::filesystem::path target = folder.has_filename() ? folder : folder.parent_path();
  if (target.empty()) return {};
  std::filesystem::path made;
  for (const auto& component : target) {
    made /= component;
    if (::mkdir(made.c_str(), kPrivateFolderMode) == 0) {
      // mkdir narrows the mode by the umask, which may also have taken the owner's own bits.
      if (::chmod(made.c_str(), kPrivateFolderMode) != 0) return std::unexpected(last_error());
      continue;
    }
    const int failure = errno;
    std::error_code error;
    if (std::filesystem::is_directory(made, error)) continue;
    if (failure != EEXIST) return std::unexpected(std::error_code(failure, std::system_category()));
    return std::unexpected(error ? error : std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file,
                                                            std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer; a regular file's reads are
  // not changed by it.
  UniqueFd fd = open_retrying(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd.valid()) return std::unexpected(last_error());
  const auto info = regular_file_status(fd.get());
  if (!info) return std::unexpected(info.error());
  const auto too_large = std::unexpected(make_error_code(FileRefusal::over_size_limit));
  if (static_cast<std::uintmax_t>(info->st_size) > limit) return too_large;

  std::string contents;
  contents.reserve(static_cast<std::size_t>(info->st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return contents;
    // A file that grows while it is read is held to the same limit.
    if (static_cast<std::size_t>(got) > limit - contents.size()) return too_large;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string io_error_text(const std::error_code& error) {
  return error.message();
}

}  // namespace tessarix::runtime
