// The documents the program takes in from outside services and from its own picker script
// (update manifests, artwork and lyrics replies, the application picker's output), the results
// of the desktop commands that belong with them, and the two small files obs.json and
// second-screen-mode.json. Fetching, file access and what the values do belong to their callers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.h"
#include "records/record.h"
#include "records/secret_codec.h"

namespace tessarix::records {

inline constexpr std::string_view kObsConfigFileName = "obs.json";
inline constexpr std::string_view kSecondScreenModeFileName = "second-screen-mode.json";

// ---- update manifests ---------------------------------------------------------------------------
// The only records that refuse keys they do not name: a manifest that grows a key at any level is
// refused whole, so an old build never half-understands a new manifest.

struct ReleaseChannel {
  std::string latest_version;
  std::string minimum_supported_version;
  friend bool operator==(const ReleaseChannel&, const ReleaseChannel&) = default;
};

// All four channels are required, although a build reads only its own.
struct UpdateChannels {
  ReleaseChannel macos;
  ReleaseChannel windows_standalone;
  ReleaseChannel windows_standalone_x86;
  ReleaseChannel windows_store;
  friend bool operator==(const UpdateChannels&, const UpdateChannels&) = default;
};

// The manifest of the Windows and macOS builds.
struct UpdateManifest {
  std::uint8_t schema_version = 0;
  std::string published_at;
  UpdateChannels channels;
  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

struct LinuxUpdateManifest {
  std::uint8_t schema_version = 0;
  std::string published_at;
  // The key "linux": `linux` itself is a predefined macro in the GNU dialects of C++.
  ReleaseChannel linux_channel;
  friend bool operator==(const LinuxUpdateManifest&, const LinuxUpdateManifest&) = default;
};

// The kind of a build: selects the manifest and its channel.
enum class ReleasePlatform : std::uint8_t {
  macos,
  linux_build,  // the word "linux"
  windows_standalone,
  windows_standalone_x86,
  windows_store,
};

// The result of check_for_update; every key is always written.
struct UpdateStatus {
  std::string current_version;
  std::string latest_version;
  std::string minimum_supported_version;
  ReleasePlatform channel = ReleasePlatform::linux_build;
  bool update_available = false;
  bool update_required = false;
  std::string published_at;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// ---- artwork and lyrics -------------------------------------------------------------------------

struct ItunesSearchResult {
  std::optional<std::string> artwork_url_100;
  friend bool operator==(const ItunesSearchResult&, const ItunesSearchResult&) = default;
};

struct ItunesSearchResponse {
  std::vector<ItunesSearchResult> results;
  friend bool operator==(const ItunesSearchResponse&, const ItunesSearchResponse&) = default;
};

// No key is required: an empty object is a valid reply.
struct LrclibLyrics {
  std::optional<std::string> synced_lyrics;
  std::optional<bool> instrumental;
  friend bool operator==(const LrclibLyrics&, const LrclibLyrics&) = default;
};

// ---- application picker
// ---------------------------------------------------------------------------

struct WindowsApplicationSelection {
  std::string path;
  std::string display_name;
  std::optional<std::string> icon_path;
  friend bool operator==(const WindowsApplicationSelection&,
                         const WindowsApplicationSelection&) = default;
};

// The result of choose_application; iconAssetId is written as null when none.
struct ApplicationEntry {
  std::string path;
  std::string display_name;
  std::optional<std::string> icon_asset_id;
  friend bool operator==(const ApplicationEntry&, const ApplicationEntry&) = default;
};

// ---- OBS ----------------------------------------------------------------------------------------

inline constexpr std::string_view kDefaultObsHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultObsPort = 4455;

// In memory the password is always the plain one (the OBS client answers the authentication
// challenge with it); only obs.json holds it protected.
struct ObsConfig {
  std::string host = std::string(kDefaultObsHost);
  std::uint16_t port = kDefaultObsPort;
  std::optional<std::string> password;  // written only when present, never as null
  friend bool operator==(const ObsConfig&, const ObsConfig&) = default;
};

// The result of get_obs_config. It has no place for the password: what leaves the companion
// through it can only tell whether one is stored.
struct ObsConfigView {
  std::string host;
  std::uint16_t port = 0;
  bool has_password = false;
  friend bool operator==(const ObsConfigView&, const ObsConfigView&) = default;
};

// ---- declarations
// ---------------------------------------------------------------------------------

template <>
inline constexpr auto record_of<ReleaseChannel> =
    record("ReleaseChannel", field("latestVersion", &ReleaseChannel::latest_version),
           field("minimumSupportedVersion", &ReleaseChannel::minimum_supported_version))
        .deny_unknown_fields();

template <>
inline constexpr auto record_of<UpdateChannels> =
    record("UpdateChannels", field("macos", &UpdateChannels::macos),
           field("windowsStandalone", &UpdateChannels::windows_standalone),
           field("windowsStandaloneX86", &UpdateChannels::windows_standalone_x86),
           field("windowsStore", &UpdateChannels::windows_store))
        .deny_unknown_fields();

template <>
inline constexpr auto record_of<UpdateManifest> =
    record("UpdateManifest", field("schemaVersion", &UpdateManifest::schema_version),
           field("publishedAt", &UpdateManifest::published_at),
           field("channels", &UpdateManifest::channels))
        .deny_unknown_fields();

template <>
inline constexpr auto record_of<LinuxUpdateManifest> =
    record("LinuxUpdateManifest", field("schemaVersion", &LinuxUpdateManifest::schema_version),
           field("publishedAt", &LinuxUpdateManifest::published_at),
           field("linux", &LinuxUpdateManifest::linux_channel))
        .deny_unknown_fields();

template <>
inline constexpr auto words_of<ReleasePlatform> = words("ReleasePlatform",
                                                        {"macos", "linux", "windowsStandalone",
                                                         "windowsStandaloneX86", "windowsStore"});

template <>
inline constexpr auto record_of<UpdateStatus> =
    record("UpdateStatus", field("currentVersion", &UpdateStatus::current_version),
           field("latestVersion", &UpdateStatus::latest_version),
           field("minimumSupportedVersion", &UpdateStatus::minimum_supported_version),
           field("channel", &UpdateStatus::channel),
           field("updateAvailable", &UpdateStatus::update_available),
           field("updateRequired", &UpdateStatus::update_required),
           field("publishedAt", &UpdateStatus::published_at));

template <>
inline constexpr auto record_of<ItunesSearchResult> =
    record("ItunesSearchResult", field("artworkUrl100", &ItunesSearchResult::artwork_url_100));

template <>
inline constexpr auto record_of<ItunesSearchResponse> =
    record("ItunesSearchResponse", field("results", &ItunesSearchResponse::results));

template <>
inline constexpr auto record_of<LrclibLyrics> =
    record("LrclibLyrics", field("syncedLyrics", &LrclibLyrics::synced_lyrics),
           field("instrumental", &LrclibLyrics::instrumental));

template <>
inline constexpr auto record_of<WindowsApplicationSelection> =
    record("WindowsApplicationSelection", field("path", &WindowsApplicationSelection::path),
           field("displayName", &WindowsApplicationSelection::display_name),
           field("iconPath", &WindowsApplicationSelection::icon_path));

template <>
inline constexpr auto record_of<ApplicationEntry> =
    record("ApplicationEntry", field("path", &ApplicationEntry::path),
           field("displayName", &ApplicationEntry::display_name),
           field("iconAssetId", &ApplicationEntry::icon_asset_id));

template <>
inline constexpr auto record_of<ObsConfig> =
    record("ObsConfig", field("host", &ObsConfig::host).with_default(),
           field("port", &ObsConfig::port).with_default(),
           // A default too, so that the array form may stop before it.
           field("password", &ObsConfig::password).with_default().leave_out_when_absent());

template <>
inline constexpr auto record_of<ObsConfigView> =
    record("ObsConfigView", field("host", &ObsConfigView::host),
           field("port", &ObsConfigView::port), field("hasPassword", &ObsConfigView::has_password));

// ---- readers
// -------------------------------------------------------------------------------------- Each reads
// one whole document (only whitespace may follow) and answers the reader's error.

std::expected<UpdateManifest, JsonError> parse_update_manifest(std::string_view bytes);
std::expected<LinuxUpdateManifest, JsonError> parse_linux_update_manifest(std::string_view bytes);
std::expected<ItunesSearchResponse, JsonError> parse_artwork_search_response(
    std::string_view bytes);
std::expected<LrclibLyrics, JsonError> parse_lyrics_response(std::string_view bytes);
// The picker's output, already converted to text and trimmed by the caller (an empty output
// means the user cancelled and is never read).
std::expected<WindowsApplicationSelection, JsonError> parse_application_selection(
    std::string_view text);
// obs.json; a password that does not unprotect is taken as written (a plain password).
std::expected<ObsConfig, JsonError> parse_obs_config_file(std::string_view bytes,
                                                          SecretCodec& secrets);
// second-screen-mode.json: any JSON string, escapes decoded. Comparing the word is the loader's.
std::expected<std::string, JsonError> parse_second_screen_mode_file(std::string_view bytes);

// ---- writers
// --------------------------------------------------------------------------------------

// The indented bytes of obs.json, the password protected, for write_file_atomically. A password
// that cannot be protected fails the write with the codec's sentence.
std::expected<std::string, std::string> write_obs_config_pretty(const ObsConfig& config,
                                                                SecretCodec& secrets);
// The whole of second-screen-mode.json: one JSON string, no line break.
std::string write_second_screen_mode_file(std::string_view mode);

std::string_view release_platform_word(ReleasePlatform platform);
std::string update_status_to_json(const UpdateStatus& status);
// hasPassword is true only for a stored password that is not empty (an empty one authenticates
// as none).
ObsConfigView obs_config_view_of(const ObsConfig& config);
std::string obs_config_view_to_json(const ObsConfigView& view);
// The literal null when the user cancelled.
std::string application_entry_to_json(const std::optional<ApplicationEntry>& entry);

}  // namespace tessarix::records
