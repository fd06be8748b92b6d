// Standard base64 (the "+" and "/" alphabet, "=" padding) for the authentication text and the
// scene names carried inside request identifiers (their UTF-8 check is records::is_valid_utf8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarix::obs {

std::string encode_base64(std::string_view bytes);
// Only the canonical form is taken: length a multiple of 4, padding only at the end, and no
// leftover bits set in the last character. Anything else is none.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tessarix::obs
