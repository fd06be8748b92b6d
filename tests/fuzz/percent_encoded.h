// Every byte of a text as a percent escape, for the targets that check a decoder's round trip.
#pragma once

#include <string>
#include <string_view>

namespace tessarix::fuzzing {

enum class HexCase { upper, lower };

inline std::string percent_encoded(std::string_view text, HexCase hex_case = HexCase::upper) {
  const std::string_view hex = hex_case == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

}  // namespace tessarix::fuzzing
