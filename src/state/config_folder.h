// The configuration folder: where it is, the desktop identifier kept in it, and the whole-file
// reads and atomic writes that the stores use. What each store's file holds is left to its owner.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/files.h"

namespace tessarix::state {

using runtime::kConfigDirUnavailable;

// The configuration folder, looked up in the environment on every call so that a change of the
// variables takes effect at the next lookup. TESSARIX_CONFIG_DIR wins when set, unchanged (an
// empty value gives the empty path: files are then named relative to the working folder).
// Otherwise the user's application-data folder joined with "Quillmarsh"; none when that cannot
// be determined either.
std::optional<std::filesystem::path> config_dir();

// A stored desktop identifier, already trimmed, is used when it has at least 16 bytes and only
// "-", 0-9, A-Z and a-z. There is no upper limit.
bool is_acceptable_desktop_id(std::string_view trimmed);

// The identifier that names this computer to devices and linked computers, read from the file
// desktop-id on every call. A missing or unacceptable file is replaced by a fresh identifier
// (32 lower-case hex digits); a failure to store it is printed to standard error and the fresh
// identifier is still answered. Without a folder every call answers a new, unstored identifier.
std::string desktop_id();

// A store's file as read at start. What is refused (no regular file in its place, or more than
// a store may hold) is not read and is said in one log line with the file's name and why; the
// store then takes it as unreadable, as it does a file it cannot parse.
std::expected<std::string, std::error_code> read_store_file(const std::filesystem::path& file);

// The file primitives of the stores live in the runtime; they are named here too because every
// store of the configuration folder writes through them.
using runtime::io_error_text;
using runtime::read_whole_file;
using runtime::write_file_atomically;

}  // namespace tessarix::state
