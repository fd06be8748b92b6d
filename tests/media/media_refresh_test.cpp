// Media readings against the stored state: what changes, what is broadcast, when a cover search
// and a lyrics lookup are due, and the legacy client's message.
#include "media/media_refresh.h"

#include <gtest/gtest.h>

#include "media/artwork.h"
#include "media_state_fixture.h"
#include "records/json_writer.h"
#include "state/companion_data.h"

namespace tessarix::media {
namespace {

MediaReading playing(std::string title, std::optional<std::string> artist = "Band") {
  MediaReading reading;
  reading.is_available = true;
  reading.is_playing = true;
  reading.title = std::move(title);
  reading.artist = std::move(artist);
  reading.duration_ms = 200'000;
  reading.position_ms = 1'000;
  reading.source = "player";
  return reading;
}

platform::MediaThumbnail thumbnail_of(std::size_t bytes, char fill = 't') {
  return platform::MediaThumbnail{std::string(bytes, fill), "image/png"};
}

class MediaRefresh : public ::testing::Test {
 protected:
  testing_support::TempFolder folder{"media-refresh"};
  testing::MediaState media{folder.path()};
  LyricsFolders folders{.cache = folder.path() / "lyrics", .working = std::nullopt};

  // The state lock, held until the test ends.
  state::CompanionData& data() {
    if (!data_guard_) data_guard_.emplace(media.shared->state->lock());
    return **data_guard_;
  }

  std::optional<runtime::NamedLock<state::CompanionData>::Guard> data_guard_;
};

TEST_F(MediaRefresh, TheSameReadingTwiceSendsOnePatch) {
  publish_media_reading(*media.shared, playing("Song"), folders);
  publish_media_reading(*media.shared, playing("Song"), folders);
  const auto messages = media.published();
  ASSERT_EQ(messages.size(), 1U);
  const auto* part = messages[0].get("state")->as_object();
  EXPECT_TRUE(part->contains("music"));
  EXPECT_TRUE(part->contains("lyrics"));
  EXPECT_EQ(*messages[0].get("state")->get("music")->get("title")->as_text(), "Song");
}

TEST_F(MediaRefresh, TheSameTrackKeepsItsLyricsAndNewTracksStartLoading) {
  auto& stored = data();
  EXPECT_TRUE(apply_media_reading(stored, playing("Song"), folders));
  EXPECT_EQ(stored.snapshot.lyrics, loading_lyrics());
  auto later = playing("Song");
  later.position_ms = 5'000;
  EXPECT_TRUE(apply_media_reading(stored, later, folders));
  EXPECT_EQ(stored.snapshot.lyrics, loading_lyrics());
  EXPECT_EQ(stored.snapshot.music.position_ms, 5'000U);
  EXPECT_FALSE(apply_media_reading(stored, later, folders));
}

TEST_F(MediaRefresh, ArtworkFollowsTheTrackAndKeepsALargerCover) {
  auto& stored = data();
  auto with_cover = playing("Song");
  with_cover.thumbnail = thumbnail_of(1'000);
  apply_media_reading(stored, with_cover, folders);
  const auto small_id = stored.snapshot.music.artwork_asset_id;
  ASSERT_TRUE(small_id);
  EXPECT_EQ(*small_id, artwork_asset_id(with_cover.thumbnail->bytes));

  // The same track without a thumbnail keeps its cover.
  apply_media_reading(stored, playing("Song"), folders);
  EXPECT_EQ(stored.snapshot.music.artwork_asset_id, small_id);

  // A larger cover found by the search wins, and the smaller thumbnail does not take it back.
  auto with_found = playing("Song");
  with_found.thumbnail = thumbnail_of(5'000, 'f');
  apply_media_reading(stored, with_found, folders);
  const auto large_id = stored.snapshot.music.artwork_asset_id;
  EXPECT_NE(large_id, small_id);
  apply_media_reading(stored, with_cover, folders);
  EXPECT_EQ(stored.snapshot.music.artwork_asset_id, large_id);

  // A new track without a thumbnail has no cover.
  apply_media_reading(stored, playing("Other"), folders);
  EXPECT_EQ(stored.snapshot.music.artwork_asset_id, std::nullopt);
}

TEST_F(MediaRefresh, CoverSearchThresholdIsAByteCount) {
  auto& stored = data();
  auto reading = playing("Song");
  reading.thumbnail = thumbnail_of(kLargeArtworkBytes);
  EXPECT_FALSE(needs_artwork_lookup(stored, reading));
  reading.thumbnail = thumbnail_of(kLargeArtworkBytes - 1);
  EXPECT_TRUE(needs_artwork_lookup(stored, reading));  // a new track
  apply_media_reading(stored, reading, folders);
  EXPECT_TRUE(needs_artwork_lookup(stored, reading));  // the stored cover is still small
  reading.thumbnail.reset();
  reading.is_available = false;
  EXPECT_FALSE(needs_artwork_lookup(stored, reading));
}

TEST_F(MediaRefresh, LyricsLookupIsAskedOncePerTrack) {
  auto& stored = data();
  apply_media_reading(stored, playing("  Song "), folders);
  const auto request = take_lyrics_lookup_request(stored);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->title, "Song");
  EXPECT_EQ(request->key, "song|band||200");
  EXPECT_FALSE(take_lyrics_lookup_request(stored));
  apply_media_reading(stored, playing("Other"), folders);
  EXPECT_TRUE(take_lyrics_lookup_request(stored));
}

TEST_F(MediaRefresh, ASessionThatGoesAwayShowsNothingAndAsksNothing) {
  publish_media_reading(*media.shared, playing("Song"), folders);
  (void)media.published();
  const auto gone = publish_media_reading(*media.shared, MediaReading{}, folders);
  EXPECT_FALSE(gone.wants_artwork);
  EXPECT_FALSE(gone.lyrics_request);
  const auto snapshot = media.shared->state->lock()->snapshot;
  EXPECT_FALSE(snapshot.music.is_available);
  EXPECT_EQ(snapshot.music.title, std::nullopt);
  EXPECT_EQ(snapshot.lyrics, not_found_lyrics());
  EXPECT_EQ(media.published().size(), 1U);
}

TEST_F(MediaRefresh, LocalLyricsAreFoundWhenTheTrackChanges) {
  std::filesystem::create_directories(*folders.cache);
  testing_support::put_file(*folders.cache / "band - song.lrc", "[00:01.00]la");
  auto& stored = data();
  apply_media_reading(stored, playing("Song"), folders);
  EXPECT_TRUE(stored.snapshot.lyrics.is_available);
  EXPECT_FALSE(take_lyrics_lookup_request(stored));
}

TEST(LegacyMediaState, NamesTheCurrentAndTheNextLine) {
  records::MusicState music;
  records::LyricsState lyrics;
  lyrics.lines = {records::LyricLine{1'000, 4'999, "one"},
                  records::LyricLine{5'000, std::nullopt, "two"}};
  const auto at = [&](std::optional<std::uint64_t> position) {
    music.position_ms = position;
    const auto message = build_legacy_media_state(music, lyrics, "tok");
    const auto text = [&](const char* key) {
      const auto* value = message.get(key);
      return value->is_null() ? std::string("null") : *value->as_text();
    };
    return text("lyric") + "/" + text("nextLyric");
  };
  EXPECT_EQ(at(std::nullopt), "null/one");
  EXPECT_EQ(at(0), "null/one");
  EXPECT_EQ(at(1'000), "one/two");
  EXPECT_EQ(at(9'999), "two/null");

  const auto message = build_legacy_media_state(records::MusicState{}, {}, "tok");
  EXPECT_EQ(records::to_compact_text(message),
            R"({"album":null,"artist":null,"artworkAssetId":null,"isPlaying":false,)"
            R"("lyric":null,"nextLyric":null,"targetToken":"tok","title":null,)"
            R"("type":"blackberry.media.state","volumePercent":null})");
}

}  // namespace
}  // namespace tessarix::media
