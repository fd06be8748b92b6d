// Lyrics for the current track: the lookup key, the local lyrics files (the configuration
// folder's "lyrics" folder first, then the working folder's), the lookup in the LRCLIB service
// with its cache file, and applying an outcome to the shared state. File names come from track
// names that any program can set, so every name component is cleaned and every path is checked
// to stay inside its lyrics folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/http_fetch.h"
#include "records/snapshot_records.h"
#include "state/companion_state.h"

namespace tessarix::media {

inline constexpr std::string_view kLyricsFolderName = "lyrics";
inline constexpr std::string_view kLyricsAvailable = "available";
inline constexpr std::string_view kLyricsLoading = "loading";
inline constexpr std::string_view kLyricsNotFound = "not_found";
inline constexpr std::string_view kLrclibSource = "LRCLIB";
// Local and cached lyrics files larger than this are passed over (a long LRC is ~10 KB).
inline constexpr std::uintmax_t kMaxLyricsFileBytes = 1024 * 1024;
// Longest cleaned name component in bytes, so that "A - T.lrc" stays within 255 bytes.
inline constexpr std::size_t kMaxLyricsNameBytes = 120;

struct LyricsLookupRequest {
  std::optional<std::uint64_t> duration_ms;
  std::string key;
  std::string title;  // trimmed, not empty
  std::optional<std::string> artist;
  std::optional<std::string> album;
  friend bool operator==(const LyricsLookupRequest&, const LyricsLookupRequest&) = default;
};

// Where lyrics are searched; `cache` (the configuration folder's) is also the only one written.
struct LyricsFolders {
  std::optional<std::filesystem::path> cache;
  std::optional<std::filesystem::path> working;
};

// "lyrics" in the configuration folder and in the current working folder, each left out when
// it cannot be determined.
LyricsFolders default_lyrics_folders();

// title|artist|album|seconds of the normalised texts; none when the title normalises to empty.
std::optional<std::string> lyrics_lookup_key(std::string_view title,
                                             const std::optional<std::string>& artist,
                                             const std::optional<std::string>& album,
                                             std::optional<std::uint64_t> duration_ms);

// One safe file or folder name made of a (normalised) track name: path separators, control
// characters and the characters Windows refuses become "_", leading dots and trailing dots and
// blanks are dropped, reserved device names (CON, NUL, COM1...) get a leading "_", and the text
// is cut to kMaxLyricsNameBytes at a character boundary. Never empty, never "." or "..".
std::string clean_name_component(std::string_view text);

// `path` (as it would be opened) lies inside `folder`, symbolic links of existing parts resolved.
bool is_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// The first local file with timed lines: for each folder, "A - T.lrc", "A/B/T.lrc", "T.lrc".
std::optional<records::LyricsState> find_local_lyrics(const std::optional<std::string>& title,
                                                      const std::optional<std::string>& artist,
                                                      const std::optional<std::string>& album,
                                                      const LyricsFolders& folders);

records::LyricsState not_found_lyrics();
records::LyricsState loading_lyrics();

// The LRCLIB address of the request: <base>/api/get?track_name=...&artist_name=...&album_name=
// ...&duration=... (the optional pairs only when known).
std::string lrclib_address(std::string_view base, const LyricsLookupRequest& request);

// "500 Internal Server Error"; "<unknown status code>" after the number when it has no phrase.
std::string status_line_text(long status);

// Asks LRCLIB and caches what it found. Blocking. Every failure is "not_found"; a status other
// than 404 outside 200..299 is logged.
records::LyricsState lookup_lrclib_lyrics(const LyricsLookupRequest& request,
                                          const MediaServices& services,
                                          const LyricsFolders& folders);

// Writes the lyrics text to cache/"A - T.lrc" (or "T.lrc" without artist). Failures are logged.
void store_lyrics_cache(const LyricsLookupRequest& request, std::string_view text,
                        const LyricsFolders& folders);

// Stores the outcome when the stored track still has the request's key and the outcome differs;
// then broadcasts {"lyrics"}. True when it was stored.
bool apply_lyrics_outcome(const state::CompanionState& state, const LyricsLookupRequest& request,
                          const records::LyricsState& outcome);

}  // namespace tessarix::media
