// Whole-file reads and writes for the stores of the configuration folder: the atomic replace
// that every JSON store uses, the direct write of the few small files, and the plain read.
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
// everyone (0644) for the few files that other programs load (the camera components).
enum class FileReach { owner_only, everyone_reads };

// Replaces `target` whole with `contents`: a new temporary file beside it (the target's name
// with its extension replaced by "{hyphenated uuid}.tmp"), made with mode 0600 whatever the
// umask, flushed to the disk and renamed over the target. The temporary file is locked (flock)
// from its creation to the rename, which is how remove_orphaned_temporaries tells a live write
// from an interrupted one. On failure the temporary file is removed and the first
// operating-system error is answered; the target is then unchanged. The target's folder must
// exist already. Takes no lock on the target: concurrent writes of one target use different
// temporary files and the later rename wins, while readers see either the old or the new file
// whole.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents);

// Makes `folder` when it is missing, for its owner alone (mode 0700 whatever the umask): the
// configuration and data-protection folders hold credentials. Every missing folder above it is
// made the same way (an open umask must not leave a folder on the way for anyone to fill), and a
// folder that exists already keeps its mode. An empty path names the working folder, which
// exists. Answers the operating system's error, or not_a_directory for a file in the folder's
// place.
std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder);

// The whole file as bytes, without any translation.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file);

// The operating system's message for an I/O error, as shown in log lines and error replies.
std::string io_error_text(const std::error_code& error);

// Replaces the file's contents in place: for the small files that are written directly rather
// than through a temporary file. A missing file is made with the mode of `reach`, whatever the
// umask; an existing one keeps its mode.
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
