// SipHash-1-3, the artwork search and the cover fetch.
#include "media/artwork.h"

#include <cstring>

#include "images/image_codec.h"
#include "media/text_rules.h"
#include "records/fetched_records.h"
#include "state/companion_data.h"

namespace tessarix::media {
namespace {

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotate_left(v1, 13);
    v1 ^= v0;
    v0 = rotate_left(v0, 32);
    v2 += v3;
    v3 = rotate_left(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate_left(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate_left(v1, 17);
    v1 ^= v2;
    v2 = rotate_left(v2, 32);
  }

  void compress(std::uint64_t word) {
    v3 ^= word;
    round();  // one compression round: SipHash-1-3
    v0 ^= word;
  }
};

// The message as one stream: the length prefix, then the bytes.
class SipStream {
 public:
  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      tail_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        state_.compress(tail_);
        tail_ = 0;
      }
    }
  }

  std::uint64_t finish() {
    state_.compress(tail_ | (std::uint64_t{length_ & 0xFF} << 56));
    state_.v2 ^= 0xFF;
    state_.round();
    state_.round();
    state_.round();
    return state_.v0 ^ state_.v1 ^ state_.v2 ^ state_.v3;
  }

 private:
  SipState state_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool is_visible_header_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

bool decodes_as_cover(std::string_view bytes) {
  const images::DecodeLimits limits{
      .max_width = kMaxCoverSide,
      .max_height = kMaxCoverSide,
      .max_rgba_bytes = std::uint64_t{kMaxCoverSide} * kMaxCoverSide * 4};
  return images::decode_image(images::bytes_of(bytes), limits).has_value();
}

}  // namespace

std::uint64_t artwork_hash(std::string_view bytes) {
  const auto count = static_cast<std::uint32_t>(bytes.size());
  const char prefix[4] = {static_cast<char>(count & 0xFF), static_cast<char>((count >> 8) & 0xFF),
                          static_cast<char>((count >> 16) & 0xFF),
                          static_cast<char>((count >> 24) & 0xFF)};
  SipStream stream;
  stream.feed(std::string_view(prefix, 4));
  stream.feed(bytes);
  return stream.finish();
}

std::string artwork_asset_id(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t hash = artwork_hash(bytes);
  std::string id(kArtworkIdPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) id += kHex[(hash >> shift) & 0x0F];
  return id;
}

std::string cache_artwork(state::CompanionData& data, const platform::MediaThumbnail& thumbnail) {
  std::string id = artwork_asset_id(thumbnail.bytes);
  if (!data.icon_assets.contains(id)) {
    data.icon_assets.emplace(id, state::IconAsset{thumbnail.bytes, thumbnail.mime_type});
  }
  return id;
}

std::optional<std::string> build_artwork_search_term(const MediaReading& reading) {
  const auto title = trimmed_or_none(reading.title);
  if (!title) return std::nullopt;
  std::string term = *title;
  for (const auto& part : {trimmed_or_none(reading.artist), trimmed_or_none(reading.album)}) {
    if (part) term += ' ' + *part;
  }
  return term;
}

std::string rewrite_artwork_size(std::string_view address) {
  std::string rewritten(address);
  replace_all(rewritten, "100x100bb", "1200x1200bb");
  replace_all(rewritten, "60x60bb", "1200x1200bb");
  replace_all(rewritten, "30x30bb", "1200x1200bb");
  return rewritten;
}

std::string artwork_search_address(std::string_view base, std::string_view term) {
  return std::string(base) + "/search?" +
         form_encode(
             {{"term", std::string(term)}, {"entity", "song"}, {"media", "music"}, {"limit", "5"}});
}

std::optional<platform::MediaThumbnail> find_track_cover(const MediaReading& reading,
                                                         const MediaServices& services) {
  if (!reading.is_available) return std::nullopt;
  if (reading.thumbnail && reading.thumbnail->bytes.size() >= kLargeArtworkBytes) {
    return std::nullopt;
  }
  const auto term = build_artwork_search_term(reading);
  if (!term) return std::nullopt;
  const auto search =
      fetch_url(artwork_search_address(services.artwork_base, *term), services.search_limits);
  if (!search) return std::nullopt;
  const auto reply = records::parse_artwork_search_response(search->body);
  if (!reply) return std::nullopt;
  // Results without an address are passed over; an address whose image fails gives way to the
  // next result.
  for (const auto& result : reply->results) {
    if (!result.artwork_url_100) continue;
    auto image = fetch_url(rewrite_artwork_size(*result.artwork_url_100), services.image_limits);
    if (!image || image->body.size() < kMinFetchedCoverBytes) continue;
    // The asset is served to devices as an image: anything the decoder refuses is not kept.
    if (!decodes_as_cover(image->body)) continue;
    std::string mime_type = "image/jpeg";
    if (image->content_type && is_visible_header_text(*image->content_type) &&
        image->content_type->starts_with("image/")) {
      mime_type = *image->content_type;
    }
    return platform::MediaThumbnail{.bytes = std::move(image->body), .mime_type = mime_type};
  }
  return std::nullopt;
}

MediaReading with_found_cover(MediaReading reading, std::optional<platform::MediaThumbnail> cover) {
  if (!cover) return reading;
  if (!reading.thumbnail || reading.thumbnail->bytes.size() < cover->bytes.size()) {
    reading.thumbnail = std::move(cover);
  }
  return reading;
}

}  // namespace tessarix::media
