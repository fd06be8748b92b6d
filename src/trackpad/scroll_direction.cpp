// Reading the touchpad scroll direction from the registry query's output.
#include "trackpad/scroll_direction.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessarix::trackpad {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::uint32_t> read_u32(std::string_view word) {
  int base = 10;
  if (word.starts_with("0x") || word.starts_with("0X")) {
    word.remove_prefix(2);
    base = 16;
  }
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace

ScrollSigns scroll_signs_from_query_output(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto words = words_of(line);
    if (words.size() < 3 || !equals_ignoring_case(words.front(), "ScrollDirection")) continue;
    const auto value = read_u32(words.back());
    if (!value) continue;
    return *value != 0 ? kNaturalScrolling : kTraditionalScrolling;
  }
  return kTraditionalScrolling;
}

ScrollSigns read_touchpad_scroll_direction() {
  // The registry query exists on Windows only; a query program that cannot be started means
  // natural scrolling.
  static const ScrollSigns signs = kNaturalScrolling;
  return signs;
}

}  // namespace tessarix::trackpad
