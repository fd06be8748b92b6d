// The text decodings that readers of outside text share: strict UTF-8 (checking a whole text or
// reading one scalar value) and percent-decoding of URL parts and form bodies. What a caller does
// with a malformed text (refuse it, replace it, keep it) stays with the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarix::records {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
inline bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// One scalar value and the length of its encoding in bytes.
struct Utf8Scalar {
  char32_t code = 0;
  std::size_t length = 0;
};
// The scalar value whose encoding starts at byte `at`; none past the end or where the bytes there
// start no strict UTF-8 sequence.
std::optional<Utf8Scalar> decode_utf8_scalar(std::string_view text, std::size_t at);

// The value of a hexadecimal digit of either case; -1 for any other byte.
int hex_digit_value(char c);

// Whether "+" stands for itself (URL paths and hosts) or for a blank (form bodies and queries).
enum class PlusSign : std::uint8_t { kept, blank };

// "%XX" as its byte; a "%" without two hexadecimal digits after it stays as it is.
std::string percent_decoded(std::string_view text, PlusSign plus = PlusSign::kept);
// The same, but none when a "%" lacks its two hexadecimal digits.
std::optional<std::string> strictly_percent_decoded(std::string_view text,
                                                    PlusSign plus = PlusSign::kept);

}  // namespace tessarix::records
