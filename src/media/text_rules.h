// The text rules the media capability shares: Unicode white space (the White_Space property),
// trimming, splitting into words, and the lower-cased, blank-collapsed form of a track's names
// that lookup keys and lyrics file names are made of. UTF-8 in, UTF-8 out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::media {

// The White_Space characters: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. Answers the byte length of the white-space character
// that starts `text`, 0 when it does not start with one (invalid UTF-8 is never white space).
std::size_t white_space_length_at(std::string_view text);

std::string_view trim_white_space(std::string_view text);

// The words between runs of white space; never an empty word.
std::vector<std::string_view> split_words(std::string_view text);

// Full Unicode lower-casing, every run of white space replaced by one blank, none at either end.
std::string normalize_lookup_text(std::string_view text);

// Trimmed; none when absent or empty after trimming.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text);

}  // namespace tessarix::media
