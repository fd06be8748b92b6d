// Track covers: the asset ids artwork is stored under (SipHash-1-3 of the bytes), the search in
// the artwork service for a larger cover than the session's thumbnail, and fetching that cover.
// A fetched cover is only kept when the bounded image decoder reads it as a picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/http_fetch.h"
#include "media/now_playing.h"
#include "state/companion_state.h"

namespace tessarix::media {

inline constexpr std::string_view kArtworkIdPrefix = "artwork-";
// A session thumbnail this large needs no search.
inline constexpr std::size_t kLargeArtworkBytes = 120'000;
// Covers smaller than this are placeholders, not pictures worth showing.
inline constexpr std::size_t kMinFetchedCoverBytes = 8'000;
// What a fetched cover may decode to; the service's largest rendition is 1200 x 1200.
inline constexpr std::uint32_t kMaxCoverSide = 4096;

// SipHash-1-3 under two zero keys of the little-endian 32-bit length followed by the bytes.
std::uint64_t artwork_hash(std::string_view bytes);
// "artwork-" and the hash as 16 lower-case hexadecimal digits.
std::string artwork_asset_id(std::string_view bytes);

// Stores the cover in the asset store under its id unless the id is there already (the lock is
// held by the caller). Answers the id.
std::string cache_artwork(state::CompanionData& data, const platform::MediaThumbnail& thumbnail);

// Trimmed title, artist and album (each present and not blank) joined by one blank; none
// without a title.
std::optional<std::string> build_artwork_search_term(const MediaReading& reading);

// "100x100bb", then "60x60bb", then "30x30bb" become "1200x1200bb" wherever they occur.
std::string rewrite_artwork_size(std::string_view address);

// The search address: <base>/search?term=...&entity=song&media=music&limit=5.
std::string artwork_search_address(std::string_view base, std::string_view term);

// Searches the artwork service and fetches the large cover of the first result whose image comes
// back as a picture of at least kMinFetchedCoverBytes. Blocking. None on
// every failure (search, reply, no address, image failure, too small, not a picture).
std::optional<platform::MediaThumbnail> find_track_cover(const MediaReading& reading,
                                                         const MediaServices& services);

// The reading to publish after a lookup: the cover replaces the thumbnail when it has more bytes.
MediaReading with_found_cover(MediaReading reading, std::optional<platform::MediaThumbnail> cover);

}  // namespace tessarix::media
