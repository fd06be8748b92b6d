// The small rules of text and numbers the second screen and its video share: ASCII case folding
// (the words of modes, settings and adapter names), trimming ASCII white space (tokens and what
// a controller printed), and 32-bit desktop coordinates that saturate instead of overflowing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessarix::second_screen {

std::string ascii_lowered(std::string_view text);
std::string ascii_uppered(std::string_view text);
// Without spaces, tabs, line ends, form feeds and vertical tabs at either end.
std::string_view trimmed(std::string_view text);

std::int32_t saturating_add(std::int32_t a, std::int32_t b);
// round(value) (halves away from zero) as a 32-bit integer, saturating; not-a-number gives 0.
std::int32_t saturating_round(double value);

}  // namespace tessarix::second_screen
