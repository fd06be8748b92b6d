// UTF-8 trimming and the small text steps of the deck actions.
#include "deck_actions/deck_text.h"

#include "records/text_decoding.h"

namespace tessarix::deck_actions::text {

bool is_white_space(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
         code == 0x202F || code == 0x205F || code == 0x3000;
}

namespace {

// The length of the white-space scalar that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const auto scalar = records::decode_utf8_scalar(text, end - length);
    if (scalar && scalar->length == length) return is_white_space(scalar->code) ? length : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (const auto scalar = records::decode_utf8_scalar(text, begin)) {
    if (!is_white_space(scalar->code)) break;
    begin += scalar->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::optional<char32_t> single_scalar(std::string_view text) {
  const auto scalar = records::decode_utf8_scalar(text, 0);
  if (!scalar || scalar->length != text.size()) return std::nullopt;
  return scalar->code;
}

}  // namespace tessarix::deck_actions::text
