// Standard base64 (the "+" and "/" alphabet, "=" padding) for the authentication text and the
// scene names carried inside request identifiers, and the UTF-8 check of decoded names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarix::obs {

std::string encode_base64(std::string_view bytes);
// Only the canonical form is taken: length a multiple of 4, padding only at the end, and no
// leftover bits set in the last character. Anything else is none.
std::optional<std::string> decode_base64(std::string_view text);
bool is_valid_utf8(std::string_view bytes);

}  // namespace tessarix::obs
