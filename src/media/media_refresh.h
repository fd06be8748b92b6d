// Keeping the now-playing and lyrics parts of the shared state in step with media readings:
// what a reading changes, when a larger cover or a lyrics lookup is due, and the legacy client's
// "blackberry.media.state".
// The tasks that read, look up and publish are in media_tasks.h.
#pragma once

#include <optional>
#include <string_view>

#include "media/lyrics_lookup.h"
#include "media/now_playing.h"
#include "records/json_value.h"
#include "records/snapshot_records.h"
#include "state/companion_state.h"

namespace tessarix::media {

inline constexpr std::string_view kLegacyMediaStateType = "blackberry.media.state";

// Stores the reading's music part (and new lyrics when the track changed); the lock is held.
// True when the music or lyrics part changed.
bool apply_media_reading(state::CompanionData& data, const MediaReading& reading,
                         const LyricsFolders& folders);

// Whether a search for a larger cover is due for this reading (lock held, nothing changed).
bool needs_artwork_lookup(const state::CompanionData& data, const MediaReading& reading);

// The lookup due for the stored track, once per track: sets the lyrics key slot.
std::optional<LyricsLookupRequest> take_lyrics_lookup_request(state::CompanionData& data);

// What publishing one reading leaves to do after the lock is released.
struct MediaPublication {
  bool wants_artwork = false;
  std::optional<LyricsLookupRequest> lyrics_request;
};

// Steps 1 to 7 of publishing: under the lock decide, apply, copy and take the lyrics request;
// after it broadcast {"music", "lyrics"} when anything changed. Starting the lookups is the
// caller's (media_tasks.h).
MediaPublication publish_media_reading(const state::CompanionState& state,
                                       const MediaReading& reading, const LyricsFolders& folders);

// The legacy client's now-playing message for `token`, with the current and the next lyric line.
records::JsonValue build_legacy_media_state(const records::MusicState& music,
                                            const records::LyricsState& lyrics,
                                            std::string_view token);

}  // namespace tessarix::media
