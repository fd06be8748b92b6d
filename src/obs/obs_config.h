// The OBS connection settings kept in obs.json (password protected for the user), the two desktop
// command bodies that read and change them, and the authentication text of obs-websocket 5. The
// command table that decodes the arguments is the desktop commands' business.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/data_protection.h"
#include "records/fetched_records.h"
#include "state/companion_state.h"

namespace tessarix::obs {

inline constexpr std::string_view kConfigDirUndetermined = "Failed to determine config directory";
inline constexpr std::string_view kSerializeObsConfigFailed = "Failed to serialize OBS config: ";
inline constexpr std::string_view kWriteObsConfigFailed = "Failed to write OBS config: ";

// obs.json of the configuration folder, the password in plain form. No folder, a missing,
// unreadable or invalid file: the defaults (127.0.0.1, 4455, no password), silently.
records::ObsConfig load_obs_config(platform::DataProtection& protection);

// Writes obs.json pretty-printed with the password protected; the old file stays whole on failure.
std::expected<void, std::string> save_obs_config_file(const records::ObsConfig& config,
                                                      platform::DataProtection& protection);

// The desktop command get_obs_config: host, port and whether a non-empty password is stored, read
// from the file at each call. The password itself never leaves.
records::ObsConfigView get_obs_config(const state::CompanionState& state);

// What a save does with the stored password. The page never receives the password, so a form
// saved again without retyping it asks to keep the one stored rather than to erase it.
enum class StoredPassword { replace, keep };

// The desktop command save_obs_config: the settings replace the stored ones whole (no password
// removes it), except that `keep` takes the stored password in place of an absent one; then the
// running client, if any, is told to reconnect with them.
std::expected<void, std::string> save_obs_config(const state::CompanionState& state,
                                                 records::ObsConfig config,
                                                 StoredPassword stored = StoredPassword::replace);

// base64(SHA-256(base64(SHA-256(password + salt)) + challenge)), standard alphabet, padded.
std::string obs_auth_string(std::string_view password, std::string_view salt,
                            std::string_view challenge);

}  // namespace tessarix::obs
