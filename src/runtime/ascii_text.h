// White space as the C locale counts it (space, tab, line feed, carriage return, form feed and
// vertical tab), for texts whose formats know no other: program output, headers, codes, Base64.
#pragma once

#include <string_view>

namespace tessarix::runtime {

constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text without the ASCII white space at either end.
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tessarix::runtime
