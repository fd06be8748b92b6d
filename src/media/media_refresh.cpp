// The rules of one media reading against the stored state.
#include "media/media_refresh.h"

#include "media/artwork.h"
#include "media/text_rules.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/snapshot.h"

namespace tessarix::media {
namespace {

bool same_track(const records::MusicState& music, const MediaReading& reading) {
  return music.title == reading.title && music.artist == reading.artist &&
         music.album == reading.album;
}

std::size_t stored_asset_bytes(const state::CompanionData& data,
                               const std::optional<std::string>& id) {
  if (!id) return 0;
  const auto found = data.icon_assets.find(*id);
  return found == data.icon_assets.end() ? 0 : found->second.bytes.size();
}

bool holds_asset(const state::CompanionData& data, const std::optional<std::string>& id) {
  return id && data.icon_assets.contains(*id);
}

records::LyricsState lyrics_for_new_track(const MediaReading& reading,
                                          const LyricsFolders& folders) {
  if (!trimmed_or_none(reading.title)) return not_found_lyrics();
  if (auto local = find_local_lyrics(reading.title, reading.artist, reading.album, folders)) {
    return std::move(*local);
  }
  return loading_lyrics();
}

records::JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? records::JsonValue(*text) : records::JsonValue(nullptr);
}

}  // namespace

bool apply_media_reading(state::CompanionData& data, const MediaReading& reading,
                         const LyricsFolders& folders) {
  records::MusicState& music = data.snapshot.music;
  std::optional<std::string> artwork;
  std::optional<records::LyricsState> new_lyrics;
  if (!same_track(music, reading)) {
    data.lyrics_key.reset();
    if (reading.thumbnail) artwork = cache_artwork(data, *reading.thumbnail);
    new_lyrics = lyrics_for_new_track(reading, folders);
  } else if (!reading.thumbnail) {
    artwork = music.artwork_asset_id;
  } else if (holds_asset(data, music.artwork_asset_id) &&
             stored_asset_bytes(data, music.artwork_asset_id) >= reading.thumbnail->bytes.size()) {
    // A larger cover found by the search is not replaced by the session's smaller thumbnail.
    artwork = music.artwork_asset_id;
  } else {
    artwork = cache_artwork(data, *reading.thumbnail);
  }

  const records::MusicState next{.is_available = reading.is_available,
                                 .is_playing = reading.is_playing,
                                 .title = reading.title,
                                 .artist = reading.artist,
                                 .album = reading.album,
                                 .artwork_asset_id = artwork,
                                 .duration_ms = reading.duration_ms,
                                 .position_ms = reading.position_ms,
                                 .volume_percent = reading.volume_percent,
                                 .source = reading.source};
  const bool lyrics_changed = new_lyrics && *new_lyrics != data.snapshot.lyrics;
  if (next == music && !lyrics_changed) return false;
  music = next;
  if (new_lyrics) data.snapshot.lyrics = std::move(*new_lyrics);
  return true;
}

bool needs_artwork_lookup(const state::CompanionData& data, const MediaReading& reading) {
  if (!reading.is_available) return false;
  if (reading.thumbnail && reading.thumbnail->bytes.size() >= kLargeArtworkBytes) return false;
  const records::MusicState& music = data.snapshot.music;
  if (!same_track(music, reading)) return true;
  if (!holds_asset(data, music.artwork_asset_id)) return true;
  return stored_asset_bytes(data, music.artwork_asset_id) < kLargeArtworkBytes;
}

std::optional<LyricsLookupRequest> take_lyrics_lookup_request(state::CompanionData& data) {
  const records::MusicState& music = data.snapshot.music;
  if (data.snapshot.lyrics.is_available) return std::nullopt;
  const auto title = trimmed_or_none(music.title);
  if (!title) return std::nullopt;
  LyricsLookupRequest request{.duration_ms = music.duration_ms,
                              .key = {},
                              .title = *title,
                              .artist = trimmed_or_none(music.artist),
                              .album = trimmed_or_none(music.album)};
  auto key = lyrics_lookup_key(request.title, request.artist, request.album, request.duration_ms);
  if (!key) return std::nullopt;
  if (data.lyrics_key == key) return std::nullopt;
  data.lyrics_key = key;
  request.key = std::move(*key);
  return request;
}

MediaPublication publish_media_reading(const state::CompanionState& state,
                                       const MediaReading& reading, const LyricsFolders& folders) {
  MediaPublication publication;
  bool changed = false;
  records::MusicState music;
  records::LyricsState lyrics;
  {
    auto data = state.state->lock();
    publication.wants_artwork = needs_artwork_lookup(*data, reading);
    changed = apply_media_reading(*data, reading, folders);
    music = data->snapshot.music;
    lyrics = data->snapshot.lyrics;
    publication.lyrics_request = take_lyrics_lookup_request(*data);
  }
  if (changed) state::broadcast_json(state, state::media_patch_message(music, lyrics));
  return publication;
}

records::JsonValue build_legacy_media_state(const records::MusicState& music,
                                            const records::LyricsState& lyrics,
                                            std::string_view token) {
  const std::uint64_t position = music.position_ms.value_or(0);
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < lyrics.lines.size(); ++i) {
    if (lyrics.lines[i].start_ms <= position) current = i;
  }
  std::optional<std::string> lyric;
  std::optional<std::string> next_lyric;
  if (current) {
    lyric = lyrics.lines[*current].text;
    if (*current + 1 < lyrics.lines.size()) next_lyric = lyrics.lines[*current + 1].text;
  } else if (!lyrics.lines.empty()) {
    next_lyric = lyrics.lines.front().text;
  }
  return records::JsonValue(records::JsonObject::from_unsorted({
      {"type", records::JsonValue(kLegacyMediaStateType)},
      {"targetToken", records::JsonValue(token)},
      {"isPlaying", records::JsonValue(music.is_playing)},
      {"title", text_or_null(music.title)},
      {"artist", text_or_null(music.artist)},
      {"album", text_or_null(music.album)},
      {"artworkAssetId", text_or_null(music.artwork_asset_id)},
      {"volumePercent", music.volume_percent ? records::JsonValue(*music.volume_percent)
                                             : records::JsonValue(nullptr)},
      {"lyric", text_or_null(lyric)},
      {"nextLyric", text_or_null(next_lyric)},
  }));
}

}  // namespace tessarix::media
