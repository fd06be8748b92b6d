// The lyrics roads against files and a local lyrics service: local files in search order, the
// service's answers (found, not found, errors, time limit, size cap), the cache file and the
// second play that needs no request.
#include "media/lyrics_lookup.h"

#include <gtest/gtest.h>

#include <chrono>

#include "local_http_service.h"
#include "media/media_refresh.h"
#include "media_state_fixture.h"
#include "state/companion_data.h"
#include "test_files.h"

namespace tessarix::media {
namespace {

using testing_support::LocalHttpService;
using testing_support::put_file;
using testing_support::TempFolder;

constexpr std::string_view kSongLrc = "[00:01.00]first\n[00:05.00]second";

LyricsLookupRequest request_for(std::string title, std::optional<std::string> artist,
                                std::optional<std::uint64_t> duration_ms = std::nullopt) {
  LyricsLookupRequest request{.duration_ms = duration_ms,
                              .key = {},
                              .title = std::move(title),
                              .artist = std::move(artist),
                              .album = std::nullopt};
  request.key =
      *lyrics_lookup_key(request.title, request.artist, request.album, request.duration_ms);
  return request;
}

class LyricsFiles : public ::testing::Test {
 protected:
  TempFolder root;
  LyricsFolders folders{.cache = root.path() / "config" / "lyrics",
                        .working = root.path() / "work" / "lyrics"};

  void put(const std::filesystem::path& folder, const std::filesystem::path& name,
           std::string_view text) {
    std::filesystem::create_directories((folder / name).parent_path());
    put_file(folder / name, text);
  }
};

TEST_F(LyricsFiles, SearchesNamesInOrderAndTheCacheFolderFirst) {
  put(*folders.working, "adele - hello.lrc", "[00:02.00]working");
  auto found = find_local_lyrics("Hello", "ADELE", std::nullopt, folders);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->lines.front().text, "working");
  EXPECT_EQ(found->source, (*folders.working / "adele - hello.lrc").string());

  put(*folders.cache, "hello.lrc", "[00:03.00]cache title only");
  found = find_local_lyrics("Hello", "ADELE", std::nullopt, folders);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->lines.front().text, "cache title only");
  EXPECT_EQ(found->status, kLyricsAvailable);

  put(*folders.cache, std::filesystem::path("adele") / "25" / "hello.lrc", "[00:04.00]nested");
  found = find_local_lyrics("Hello", "ADELE", "25", folders);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->lines.front().text, "nested");
}

TEST_F(LyricsFiles, PassesOverFilesWithoutLinesOrValidText) {
  put(*folders.cache, "adele - hello.lrc", "no tags here");
  put(*folders.cache, "hello.lrc", "[00:01.00]\xFF\xFE broken");
  EXPECT_FALSE(find_local_lyrics("Hello", "ADELE", std::nullopt, folders));
  EXPECT_FALSE(find_local_lyrics("   ", "ADELE", std::nullopt, folders));
}

TEST_F(LyricsFiles, TrackNamesCannotReachOutsideTheFolder) {
  // "../secret" as a title would name lyrics/../secret.lrc without cleaning.
  put(root.path() / "config", "secret.lrc", "[00:01.00]outside");
  EXPECT_FALSE(find_local_lyrics("../secret", std::nullopt, std::nullopt, folders));

  store_lyrics_cache(request_for("../escape", "a/b"), kSongLrc, folders);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "config" / "escape.lrc"));
  EXPECT_TRUE(std::filesystem::exists(*folders.cache / "a_b - _escape.lrc"));
  EXPECT_TRUE(find_local_lyrics("../escape", "a/b", std::nullopt, folders));

  store_lyrics_cache(request_for("CON", std::nullopt), kSongLrc, folders);
  EXPECT_TRUE(std::filesystem::exists(*folders.cache / "_con.lrc"));
}

TEST(LrclibAddress, SendsOnlyKnownPairsWithWholeSeconds) {
  EXPECT_EQ(lrclib_address("http://h", request_for("Hello World", std::nullopt, 215'499)),
            "http://h/api/get?track_name=Hello+World&duration=215");
  EXPECT_EQ(lrclib_address("http://h", request_for("a&b", "x", 215'500)),
            "http://h/api/get?track_name=a%26b&artist_name=x&duration=216");
  EXPECT_EQ(lrclib_address("http://h", request_for("t", std::nullopt, 214'500)),
            "http://h/api/get?track_name=t&duration=214");
  EXPECT_EQ(status_line_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_line_text(299), "299 <unknown status code>");
}

class LyricsService : public LyricsFiles {
 protected:
  LocalHttpService service;
  MediaServices services{
      .lyrics_base = service.base(),
      .artwork_base = service.base(),
      .lyrics_limits = {std::chrono::seconds(2), std::chrono::milliseconds(600), 64 * 1024},
      .search_limits = kArtworkSearchLimits,
      .image_limits = kArtworkImageLimits};

  records::LyricsState lookup(std::string title, std::optional<std::string> artist = "Artist") {
    return lookup_lrclib_lyrics(request_for(std::move(title), std::move(artist)), services,
                                folders);
  }
};

TEST_F(LyricsService, FoundLyricsAreParsedAndCached) {
  service.serve("lyrics/Song.json",
                R"({"syncedLyrics": "  [00:01.00]first\n[00:05.00]second  ", "plainLyrics": "x"})");
  const auto found = lookup("Song");
  EXPECT_TRUE(found.is_available);
  EXPECT_EQ(found.source, std::string(kLrclibSource));
  ASSERT_EQ(found.lines.size(), 2U);
  EXPECT_EQ(found.lines[0].end_ms, 4'999U);
  EXPECT_EQ(testing_support::contents_of(*folders.cache / "artist - song.lrc"), kSongLrc);
  ASSERT_EQ(service.requests().size(), 1U);
  EXPECT_EQ(service.requests()[0], "/api/get?track_name=Song&artist_name=Artist");
}

TEST_F(LyricsService, EveryFailureIsNotFoundAndWritesNoCache) {
  service.serve("lyrics/Instrumental.json",
                R"({"syncedLyrics": "[00:01.00]x", "instrumental": true})");
  service.serve("lyrics/Untimed.json", R"({"syncedLyrics": "just words"})");
  service.serve("lyrics/Blank.json", R"({"syncedLyrics": "   "})");
  service.serve("lyrics/NotJson.json", "<html>");
  for (const char* title :
       {"Missing", "Broken", "Instrumental", "Untimed", "Blank", "NotJson", "Huge", "Slow"}) {
    const auto outcome = lookup(title);
    EXPECT_EQ(outcome, not_found_lyrics()) << title;
  }
  EXPECT_FALSE(std::filesystem::exists(*folders.cache));
}

TEST_F(LyricsService, TheTimeLimitEndsASlowService) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(lookup("Slow"), not_found_lyrics());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(LyricsService, AnUnreachableServiceIsNotFound) {
  services.lyrics_base = "http://127.0.0.1:9";  // discard port: nothing listens
  EXPECT_EQ(lookup("Song"), not_found_lyrics());
  services.lyrics_base = "file:///etc";
  EXPECT_EQ(lookup("passwd"), not_found_lyrics());
}

// The whole road over the shared state: a new track is "loading" with one request; its outcome
// is applied; the track played again later is found in the cache without a request.
TEST_F(LyricsService, SecondPlayIsServedFromTheCacheWithoutARequest) {
  service.serve("lyrics/Song.json", R"({"syncedLyrics": "[00:01.00]first\n[00:05.00]second"})");
  testing::MediaState media_state(root.path());
  const state::CompanionState& shared = *media_state.shared;

  MediaReading song;
  song.is_available = true;
  song.title = "Song";
  song.artist = "Artist";
  auto first = publish_media_reading(shared, song, folders);
  ASSERT_TRUE(first.lyrics_request);
  EXPECT_EQ(shared.state->lock()->snapshot.lyrics.status, kLyricsLoading);
  const auto outcome = lookup_lrclib_lyrics(*first.lyrics_request, services, folders);
  EXPECT_TRUE(apply_lyrics_outcome(shared, *first.lyrics_request, outcome));
  EXPECT_TRUE(shared.state->lock()->snapshot.lyrics.is_available);

  MediaReading other = song;
  other.title = "Other";
  EXPECT_TRUE(publish_media_reading(shared, other, folders).lyrics_request);
  // A late outcome for the song no longer applies to the track that plays.
  EXPECT_FALSE(apply_lyrics_outcome(shared, *first.lyrics_request, outcome));

  const auto again = publish_media_reading(shared, song, folders);
  EXPECT_FALSE(again.lyrics_request);
  const auto lyrics = shared.state->lock()->snapshot.lyrics;
  EXPECT_TRUE(lyrics.is_available);
  EXPECT_EQ(lyrics.source, (*folders.cache / "artist - song.lrc").string());
  EXPECT_EQ(service.requests().size(), 1U);
}

}  // namespace
}  // namespace tessarix::media
