// The LRC reader: time tags, word tags (<mm:ss.xx> inside a line), sorting and line ends.
#include "media/synced_lyrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "media/text_rules.h"
#include "runtime/saturating.h"

namespace tessarix::media {
namespace {

using runtime::kMaxU64;
using runtime::saturating_add;
using runtime::saturating_mul;

// An optional "+" and one or more ASCII digits, nothing else, fitting in 64 bits.
std::optional<std::uint64_t> read_minutes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal floating-point number that is finite and has its sign bit clear.
std::optional<double> read_seconds(std::string_view text) {
  // from_chars takes no "+"; a second sign after it is no number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // The parenthesised not-a-number form is no decimal notation; it would be refused below anyway.
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || std::signbit(value)) return std::nullopt;
  return value;
}

std::uint64_t milliseconds_of(std::uint64_t minutes, double seconds) {
  const double rounded = std::round(seconds * 1000.0);  // halves away from zero
  // 2^64 is exactly representable; anything from there up saturates.
  const std::uint64_t second_part =
      rounded >= 18446744073709551616.0 ? kMaxU64 : static_cast<std::uint64_t>(rounded);
  return saturating_add(saturating_mul(minutes, 60'000), second_part);
}

// Reads the tags that follow each other from the start of the line; `rest` is left after them.
std::vector<std::uint64_t> read_time_tags(std::string_view& rest) {
  std::vector<std::uint64_t> times;
  while (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']', 1);
    if (close == std::string_view::npos) break;
    const std::string_view tag = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    const std::size_t colon = tag.find(':');
    if (colon == std::string_view::npos) continue;  // metadata such as [offset]
    const auto minutes = read_minutes(tag.substr(0, colon));
    if (!minutes) continue;
    const auto seconds = read_seconds(tag.substr(colon + 1));
    if (!seconds) continue;
    times.push_back(milliseconds_of(*minutes, *seconds));
  }
  return times;
}

std::string line_text(std::string_view rest) {
  if (rest.find('<') == std::string_view::npos) return std::string(trim_white_space(rest));
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = rest.find('<', at);
    if (open == std::string_view::npos) {
      collapse_whitespace(rest.substr(at), pieces);
      break;
    }
    collapse_whitespace(rest.substr(at, open - at), pieces);
    const std::size_t close = rest.find('>', open);
    if (close == std::string_view::npos) break;  // an unclosed word tag drops the rest
    at = close + 1;
  }
  std::string joined;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  if (joined.empty()) return std::string(trim_white_space(rest));
  return joined;
}

}  // namespace

void collapse_whitespace(std::string_view piece, std::vector<std::string>& pieces) {
  std::string joined;
  for (const std::string_view word : split_words(piece)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (!joined.empty()) pieces.push_back(std::move(joined));
}

std::optional<std::vector<records::LyricLine>> parse_synced_lyrics(std::string_view text) {
  std::vector<records::LyricLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;

    std::string_view rest = trim_white_space(line);
    if (rest.empty()) continue;
    const std::vector<std::uint64_t> times = read_time_tags(rest);
    if (times.empty()) continue;
    std::string words = line_text(rest);
    if (words.empty()) continue;
    for (const std::uint64_t time : times) {
      lines.push_back(records::LyricLine{.start_ms = time, .end_ms = std::nullopt, .text = words});
    }
  }

  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  const auto duplicate = std::unique(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return a.start_ms == b.start_ms && a.text == b.text;
  });
  lines.erase(duplicate, lines.end());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::uint64_t next_start = lines[i + 1].start_ms;
    lines[i].end_ms = next_start == 0 ? 0 : next_start - 1;
  }
  if (lines.empty()) return std::nullopt;
  return lines;
}

}  // namespace tessarix::media
