// Whole-file reads and writes for the stores of the configuration folder: the atomic replace
// that every JSON store uses, the direct write of the few small files, and the bounded read.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessarix::runtime {

// Answered by every operation that needs the configuration folder when there is none.
inline constexpr std::string_view kConfigDirUnavailable = "configuration directory unavailable";

// Who may read a file the program creates, set whatever the umask: its user alone (0600), or
// everyone (0644) for the few files that other programs load (the camera components, udev rules).
enum class FileReach { owner_only, everyone_reads };

// What a read of a store refuses before it reads a byte: a FIFO, a device, a socket or a folder
// in the file's place (a FIFO without a writer would hold the read, and with it the start, for
// ever), and a file larger than the read's limit. Their error codes compare unequal to
// no_such_file_or_directory, so a store takes them as a file it cannot read and keeps it aside.
enum class FileRefusal { not_a_regular_file = 1, over_size_limit };
std::error_code make_error_code(FileRefusal refusal);

// What a store may hold at most: far beyond any real one, and little enough to read whole.
inline constexpr std::size_t kStoreFileLimit = 4 * 1024 * 1024;

// Replaces `target` whole with `contents`: a new temporary file beside it (the target's name
// with its extension replaced by "{hyphenated uuid}.tmp"), made with the mode of `reach` whatever
// the umask, flushed to the disk and renamed over the target. What was at the target's name is
// replaced, never followed: a link there is itself replaced and its target stays as it was. The
// temporary file is locked (flock) from its creation to the rename, which is how
// remove_orphaned_temporaries tells a live write from an interrupted one. On failure the temporary
// file is removed and the first operating-system error is answered; the target is then unchanged.
// The target's folder must exist already. Takes no lock on the target: concurrent writes of one
// target use different temporary files and the later rename wins, while readers see either the old
// or the new file whole.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents,
                                                           FileReach reach = FileReach::owner_only);

// Makes `folder` when it is missing, for its owner alone (mode 0700 whatever the umask): the
// configuration and data-protection folders hold credentials. Every missing folder above it is
// made the same way (an open umask must not leave a folder on the way for anyone to fill), and a
// folder that exists already keeps its mode. An empty path names the working folder, which
// exists. Answers the operating system's error, or not_a_directory for a file in the folder's
// place.
std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder);

// The whole file as bytes, without any translation, when it is a regular file (a link to one
// is followed) of at most `limit` bytes; else a FileRefusal. Never waits for a writer.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file,
                                                            std::size_t limit = kStoreFileLimit);

// The operating system's message for an I/O error, as shown in log lines and error replies.
std::string io_error_text(const std::error_code& error);

// Replaces the file's contents in place: for the small files that are written directly rather
// than through a temporary file. A missing file is made with the mode of `reach`, whatever the
// umask; an existing one keeps its mode. Only a regular file is written: a link at its name is
// not followed (ELOOP), and anything else in its place is refused (FileRefusal), without waiting.
std::expected<void, std::error_code> write_file_directly(const std::filesystem::path& file,
                                                         std::string_view contents,
                                                         FileReach reach = FileReach::owner_only);

// A folder of the user's own by the XDG rules: the variable's value when it is an absolute path,
// else $HOME joined with `below_home`; none when neither is absolute (a relative value would
// scatter state wherever the program was started, so it is ignored).
std::optional<std::filesystem::path> xdg_base_folder(const char* xdg_value, const char* home,
                                                     const std::filesystem::path& below_home);

// Whether `name` is the name write_file_atomically gives its temporary files,
// "{stem}.{hyphenated lower-case v4 uuid}.tmp".
bool is_atomic_write_temporary(std::string_view name);

// Removes from `folder` what interrupted writes left behind: the regular files of this user whose
// name `is_temporary` accepts and that no live write holds locked. Links, other users' files,
// other names and subfolders are left alone, and so is everything when the folder cannot be
// read. Answers how many were removed.
std::size_t remove_orphaned_temporaries(
    const std::filesystem::path& folder,
    const std::function<bool(std::string_view name)>& is_temporary = is_atomic_write_temporary);

}  // namespace tessarix::runtime

template <>
struct std::is_error_code_enum<tessarix::runtime::FileRefusal> : std::true_type {};
