// Artwork ids, the search term and address rules, and the cover search against a local service.
#include "media/artwork.h"

#include <gtest/gtest.h>

#include <random>

#include "images/image_codec.h"
#include "local_http_service.h"
#include "state/companion_data.h"

namespace tessarix::media {
namespace {

using testing_support::LocalHttpService;

std::string bytes_range(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// A PNG of noise: it does not compress, so its size follows its side.
std::string noise_png(std::uint32_t side) {
  images::DecodedImage image{.width = side, .height = side, .rgba = {}};
  std::mt19937 random(side);
  for (std::uint32_t i = 0; i < side * side * 4; ++i) {
    image.rgba.push_back(static_cast<std::uint8_t>(random()));
  }
  const auto png = images::encode_png(image);
  return std::string(png->begin(), png->end());
}

TEST(ArtworkIds, AreSipHash13OfTheLengthAndTheBytes) {
  // Reference values from CPython's siphash13 with a zero key (PYTHONHASHSEED=0).
  EXPECT_EQ(artwork_asset_id(""), "artwork-cc2247b79ac48af0");
  EXPECT_EQ(artwork_asset_id("abcd"), "artwork-e0d75d7d4d26c4c8");
  EXPECT_EQ(artwork_asset_id(bytes_range(200)), "artwork-b152840ee47f1480");
}

TEST(ArtworkIds, EqualCoversAreStoredOnce) {
  state::CompanionData data;
  const platform::MediaThumbnail cover{.bytes = "cover", .mime_type = "image/png"};
  const std::string id = cache_artwork(data, cover);
  EXPECT_EQ(cache_artwork(data, {.bytes = "cover", .mime_type = "image/gif"}), id);
  ASSERT_EQ(data.icon_assets.size(), 1U);
  EXPECT_EQ(data.icon_assets.at(id).content_type, "image/png");
}

TEST(ArtworkSearchTerm, JoinsTrimmedParts) {
  MediaReading reading;
  reading.title = "  Song ";
  reading.album = "Best Of";
  EXPECT_EQ(build_artwork_search_term(reading), "Song Best Of");
  reading.artist = " ";
  EXPECT_EQ(build_artwork_search_term(reading), "Song Best Of");
  reading.title.reset();
  EXPECT_EQ(build_artwork_search_term(reading), std::nullopt);
}

TEST(ArtworkAddress, RewritesEverySizeToken) {
  EXPECT_EQ(rewrite_artwork_size("https://x/a/100x100bb.jpg"), "https://x/a/1200x1200bb.jpg");
  EXPECT_EQ(rewrite_artwork_size("60x60bb/60x60bb.jpg"), "1200x1200bb/1200x1200bb.jpg");
  EXPECT_EQ(rewrite_artwork_size("30x30bb"), "1200x1200bb");
  EXPECT_EQ(rewrite_artwork_size("https://x/plain.jpg"), "https://x/plain.jpg");
  EXPECT_EQ(artwork_search_address("http://h", "A & B"),
            "http://h/search?term=A+%26+B&entity=song&media=music&limit=5");
}

TEST(FoundCover, ReplacesOnlyASmallerThumbnail) {
  MediaReading reading;
  reading.thumbnail = platform::MediaThumbnail{std::string(100'000, 'a'), "image/png"};
  const platform::MediaThumbnail smaller{std::string(50'000, 'b'), "image/jpeg"};
  EXPECT_EQ(with_found_cover(reading, smaller).thumbnail, reading.thumbnail);
  const platform::MediaThumbnail larger{std::string(150'000, 'c'), "image/jpeg"};
  EXPECT_EQ(with_found_cover(reading, larger).thumbnail, larger);
  EXPECT_EQ(with_found_cover(reading, std::nullopt).thumbnail, reading.thumbnail);
}

class CoverSearch : public ::testing::Test {
 protected:
  LocalHttpService service;
  MediaServices services{.lyrics_base = service.base(), .artwork_base = service.base()};
  MediaReading reading = [] {
    MediaReading r;
    r.is_available = true;
    r.title = "Song";
    r.artist = "Band";
    return r;
  }();

  void search_answers(const std::vector<std::string>& art_paths) {
    std::string results;
    for (const auto& path : art_paths) {
      if (!results.empty()) results += ',';
      results += path.empty() ? std::string(R"({"trackName": "none"})")
                              : R"({"artworkUrl100": ")" + service.base() + "/art/" + path + "\"}";
    }
    service.serve("search/Song Band.json", R"({"resultCount": 1, "results": [)" + results + "]}");
  }
};

TEST_F(CoverSearch, FetchesTheLargeRenditionOfTheFirstUsableResult) {
  const std::string cover = noise_png(64);
  ASSERT_GE(cover.size(), kMinFetchedCoverBytes);
  service.serve("art/a/1200x1200bb.png", cover);
  search_answers({"", "a/100x100bb.png"});
  const auto found = find_track_cover(reading, services);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bytes, cover);
  EXPECT_EQ(found->mime_type, "image/png");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0], "/search?term=Song+Band&entity=song&media=music&limit=5");
  EXPECT_EQ(requests[1], "/art/a/1200x1200bb.png");
}

TEST_F(CoverSearch, ABrokenResultGivesWayToTheNext) {
  service.serve("art/tiny/1200x1200bb.png", noise_png(4));  // a picture, but under 8,000 bytes
  service.serve("art/text/1200x1200bb.jpg", std::string(9'000, 'x'));  // large, no picture
  service.serve("art/good/1200x1200bb.jpg", noise_png(64));
  search_answers(
      {"missing/100x100bb.png", "tiny/100x100bb.png", "text/100x100bb.jpg", "good/100x100bb.jpg"});
  const auto found = find_track_cover(reading, services);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mime_type, "image/jpeg");  // no Content-Type header
}

TEST_F(CoverSearch, AnHtmlContentTypeIsStoredAsJpeg) {
  service.serve("art/h/1200x1200bb.html", noise_png(64));
  search_answers({"h/100x100bb.html"});
  const auto found = find_track_cover(reading, services);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mime_type, "image/jpeg");
}

TEST_F(CoverSearch, OversizedCoversAreRefused) {
  services.image_limits.max_body_bytes = 10'000;
  service.serve("art/big/1200x1200bb.png", noise_png(128));
  search_answers({"big/100x100bb.png"});
  EXPECT_FALSE(find_track_cover(reading, services));
}

TEST_F(CoverSearch, NoSearchWhenTheThumbnailIsLargeOrThereIsNoTitle) {
  reading.thumbnail = platform::MediaThumbnail{std::string(kLargeArtworkBytes, 'a'), "image/png"};
  EXPECT_FALSE(find_track_cover(reading, services));
  reading.thumbnail.reset();
  reading.title.reset();
  EXPECT_FALSE(find_track_cover(reading, services));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(CoverSearch, AnEmptyOrBrokenReplyFindsNothing) {
  EXPECT_FALSE(find_track_cover(reading, services));  // {"results": []}
  service.serve("search/Song Band.json", "not json");
  EXPECT_FALSE(find_track_cover(reading, services));
}

}  // namespace
}  // namespace tessarix::media
