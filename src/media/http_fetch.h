// Outgoing HTTP for the media capability (the lyrics service, the artwork search and the covers
// it names): one GET with libcurl under a connect time limit, a total time limit and a body size
// cap, plus the service addresses, which are settings so that tests point them at local servers.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarix::media {

inline constexpr std::string_view kMediaUserAgent = "Quillmarsh/0.1";

struct FetchLimits {
  std::chrono::milliseconds connect_time;
  std::chrono::milliseconds total_time;
  std::size_t max_body_bytes;
};

// A lyrics reply is a few kilobytes of JSON; a long song with word tags stays far below 1 MiB.
inline constexpr FetchLimits kLyricsFetchLimits{std::chrono::seconds(4), std::chrono::seconds(10),
                                                1024 * 1024};
// Five search results are about 10 KB.
inline constexpr FetchLimits kArtworkSearchLimits{std::chrono::seconds(4), std::chrono::seconds(10),
                                                  1024 * 1024};
// A 1200 x 1200 cover is a few hundred kilobytes; the cap leaves room for lossless ones.
inline constexpr FetchLimits kArtworkImageLimits{std::chrono::seconds(4), std::chrono::seconds(15),
                                                 8 * 1024 * 1024};

struct FetchResponse {
  long status = 0;
  std::string body;
  std::optional<std::string> content_type;  // the header's value as sent
};

enum class FetchFailure : std::uint8_t {
  bad_address,  // not an http or https address curl accepts
  timed_out,    // the connect or the total time limit ran out
  too_large,    // the body (or its announced length) passed the cap
  failed,       // any other network failure
};

struct FetchError {
  FetchFailure failure = FetchFailure::failed;
  std::string message;  // curl's own text
};

// One GET with the User-Agent "Quillmarsh/0.1", http and https only, at most three redirects
// (within the same protocols), no compressed bodies. Blocking. Any HTTP status is a response.
std::expected<FetchResponse, FetchError> fetch_url(const std::string& address,
                                                   const FetchLimits& limits);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%XX".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Where the two outside services are: scheme, host and optional port, without a final "/".
struct MediaServices {
  std::string lyrics_base = "https://lrclib.net";
  std::string artwork_base = "https://itunes.apple.com";
  FetchLimits lyrics_limits = kLyricsFetchLimits;
  FetchLimits search_limits = kArtworkSearchLimits;
  FetchLimits image_limits = kArtworkImageLimits;
};

// TESSARIX_LYRICS_SERVICE and TESSARIX_ARTWORK_SERVICE override the two defaults when set and
// not empty; read on every call.
MediaServices media_services_from_environment();

}  // namespace tessarix::media
