// The synced-lyrics (LRC) reader: lines with leading [mm:ss.xx] time tags become the timed lines
// of the lyrics part that devices show in step with playback. A pure function of its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/snapshot_records.h"

namespace tessarix::media {

// The timed lines sorted by start (stable), neighbours equal in start and text kept once, each
// line ending one millisecond before the next starts; none when no line carries a time tag and
// a text. Any text is accepted.
std::optional<std::vector<records::LyricLine>> parse_synced_lyrics(std::string_view text);

// Appends the words of `piece`, joined by single blanks, when there is at least one word.
void collapse_whitespace(std::string_view piece, std::vector<std::string>& pieces);

}  // namespace tessarix::media
