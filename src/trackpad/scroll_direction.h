// The default direction of scrolling: the Windows user's precision-touchpad setting as the
// "reg.exe query" output shows it, read once per process.
#pragma once

#include <string_view>

namespace tessarix::trackpad {

// Per-axis multipliers of scroll input: natural scrolling is (1, -1), the other way (-1, 1).
struct ScrollSigns {
  double x = 1;
  double y = -1;
  friend bool operator==(const ScrollSigns&, const ScrollSigns&) = default;
};

inline constexpr ScrollSigns kNaturalScrolling{1, -1};
inline constexpr ScrollSigns kTraditionalScrolling{-1, 1};

// The decision taken from the query's standard output: the first line of at least three words
// whose first word is "ScrollDirection" (any case) and whose last word reads as an unsigned
// 32-bit number (hexadecimal after "0x"), natural when that number is not 0. No such line: not
// natural.
ScrollSigns scroll_signs_from_query_output(std::string_view output);

// Runs the query on first use and keeps the answer. Where the query program cannot be started
// (every desktop but Windows) scrolling is natural.
ScrollSigns read_touchpad_scroll_direction();

}  // namespace tessarix::trackpad
