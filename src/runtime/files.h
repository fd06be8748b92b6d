// Whole-file reads and writes for the stores of the configuration folder: the atomic replace
// that every JSON store uses, the direct write of the few small files, and the plain read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessarix::runtime {

// Answered by every operation that needs the configuration folder when there is none.
inline constexpr std::string_view kConfigDirUnavailable = "configuration directory unavailable";

// Replaces `target` whole with `contents`: a new temporary file beside it (the target's name
// with its extension replaced by "{hyphenated uuid}.tmp"), created with mode 0600, flushed to the
// disk and renamed over the target. On failure the temporary file is removed and the first
// operating-system error is answered; the target is then unchanged. The target's folder must
// exist already. Takes no lock: concurrent writes of one target use different temporary files
// and the later rename wins, while readers see either the old or the new file whole.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                           std::string_view contents);

// Makes `folder` when it is missing, for its owner alone (mode 0700 whatever the umask): the
// configuration and data-protection folders hold credentials. Missing ancestors get the user's
// usual modes, and a folder that exists already keeps its mode. An empty path names the working
// folder, which exists. Answers the operating system's error, or not_a_directory for a file in
// the folder's place.
std::expected<void, std::error_code> make_private_folder(const std::filesystem::path& folder);

// The whole file as bytes, without any translation.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& file);

// The operating system's message for an I/O error, as shown in log lines and error replies.
std::string io_error_text(const std::error_code& error);

// Replaces the file's contents in place (created with the usual mode when missing): for the
// small files that are written directly rather than through a temporary file.
std::expected<void, std::error_code> write_file_directly(const std::filesystem::path& file,
                                                         std::string_view contents);

}  // namespace tessarix::runtime
