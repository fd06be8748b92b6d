// Strict UTF-8 by the table of well-formed byte sequences (Unicode table 3-7), with an ASCII fast
// path; percent-decoding in one loop for its lenient and strict forms.
#include "records/text_decoding.h"

#include <cstring>

namespace tessarix::records {
namespace {

// The length of the well-formed sequence at p[0] (left > 0 bytes available), 0 when there is none.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // shorter forms exist
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // shorter forms exist
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (left <= need) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k <= need; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return need + 1;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::optional<std::string> decoded(std::string_view text, PlusSign plus, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus == PlusSign::blank) {
      out.push_back(' ');
      continue;
    }
    if (c == '%') {
      const bool complete = i + 2 < text.size();
      const int high = complete ? hex_digit_value(text[i + 1]) : -1;
      const int low = complete ? hex_digit_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
      if (strict) return std::nullopt;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = bytes_of(text);
  const auto* end = p + text.size();
  while (p < end) {
    // Most text checked here (tokens, names) is ASCII: eight bytes at a time while no byte has
    // its top bit set.
    if (std::uint64_t eight = 0; static_cast<std::size_t>(end - p) >= sizeof eight) {
      std::memcpy(&eight, p, sizeof eight);
      if ((eight & 0x8080808080808080ull) == 0) {
        p += sizeof eight;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = sequence_length(p, static_cast<std::size_t>(end - p));
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::optional<Utf8Scalar> decode_utf8_scalar(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto* p = bytes_of(text) + at;
  const std::size_t length = sequence_length(p, text.size() - at);
  if (length == 0) return std::nullopt;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = p[0] & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3F);
  return Utf8Scalar{code, length};
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text, PlusSign plus) {
  return *decoded(text, plus, false);
}

std::optional<std::string> strictly_percent_decoded(std::string_view text, PlusSign plus) {
  return decoded(text, plus, true);
}

}  // namespace tessarix::records
