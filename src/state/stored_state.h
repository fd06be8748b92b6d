// What the configuration folder holds between runs and how the state is rebuilt from it at start:
// paired-devices.json, the application icons in deck-icons, and the clipboard-sharing consent in
// privacy.json with the command that changes it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "records/device_records.h"
#include "records/json_reader.h"
#include "runtime/clock.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/workers.h"

namespace tessarix::state {

inline constexpr std::string_view kPairedDevicesFileName = "paired-devices.json";
inline constexpr std::string_view kPrivacyFileName = "privacy.json";
inline constexpr std::string_view kDeckIconsFolderName = "deck-icons";
// Application icons larger than this are not loaded.
inline constexpr std::uintmax_t kMaxIconBytes = 8 * 1024 * 1024;

// The built-in device of the desktop's own web interface, never stored and never revocable.
records::Device desktop_device(std::string now_text);

// paired-devices.json read whole, each token unprotected; a token that does not unprotect is
// taken as written, so files stored before protection still read.
std::expected<std::vector<records::StoredDevice>, records::JsonError> parse_paired_devices_file(
    std::string_view bytes, platform::DataProtection& protection);

// The application icons of deck-icons: regular files "app-icon-*.png" of at most 8 MiB whose
// contents are a PNG image. Anything else, and anything unreadable, is skipped.
std::map<std::string, IconAsset> collect_app_icon_names(const std::filesystem::path& folder);

// Moves a stored file that exists but could not be loaded at start out of the way of the first
// save over it: it is renamed beside itself with ".corrupt-<UTC time>" appended (for example
// deck-profiles.json.corrupt-20261215T101500Z, "-2", "-3"... added when that name is taken) and
// one line on standard error names the kept copy. A file that is gone by now needs no keeping.
// The error text carries the operating system's message; the file is then where it was.
std::expected<void, std::string> keep_unreadable_file(const std::filesystem::path& file,
                                                      const runtime::Clock& clock);

// Builds the whole CompanionData from the configuration folder; never fails: a missing,
// unreadable or invalid file gives way silently to the built-in state and is left untouched. The
// stored deck's actions go through `check_action` (the wiring's deck action check).
CompanionData load_stored_state(const std::string& desktop_token, const runtime::Clock& clock,
                                platform::DataProtection& protection,
                                const DeckActionCheck& check_action = {});

// The consent stored in privacy.json: its "clipboardSharing" when that is a JSON boolean, else
// off (no folder, no file, not JSON, another shape), silently.
bool read_clipboard_sharing_consent();

// The body of the desktop command: switching off takes effect at once, even when the file
// cannot be written; switching on only once privacy.json holds true.
std::expected<bool, std::string> set_clipboard_sharing_enabled(ClipboardBridge& bridge,
                                                               bool wanted);

}  // namespace tessarix::state
