// The text helpers the deck actions share: trimming Unicode white space at both ends, ASCII
// lower-casing, and the one-character check (scalar values are read by
// records::decode_utf8_scalar). Internal to the deck actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarix::deck_actions::text {

// The Unicode White_Space property (tabs, line ends, spaces, no-break spaces and the like).
bool is_white_space(char32_t code);

// The text without white space at either end; a malformed sequence counts as no white space.
std::string_view trim(std::string_view text);

std::string ascii_lowercase(std::string_view text);

// Exactly one scalar value (valid UTF-8) when the text is one character.
std::optional<char32_t> single_scalar(std::string_view text);

}  // namespace tessarix::deck_actions::text
