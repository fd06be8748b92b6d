// White space, trimming and the lookup form of track names (lower-casing through GLib, which
// carries the full Unicode case tables).
#include "media/text_rules.h"

#include <glib.h>

#include <cstdint>
#include <memory>

namespace tessarix::media {
namespace {

bool is_white_space_code_point(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The character that ends at the end of `text`: its byte length when it is white space.
std::size_t white_space_length_before_end(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (white_space_length_at(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

}  // namespace

std::size_t white_space_length_at(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = byte(0);
  if (first < 0x80) return is_white_space_code_point(first) ? 1 : 0;
  // Only two- and three-byte characters hold white space beyond ASCII.
  if ((first & 0xE0) == 0xC0 && text.size() >= 2 && (byte(1) & 0xC0) == 0x80) {
    const std::uint32_t c = ((first & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    return c >= 0x80 && is_white_space_code_point(c) ? 2 : 0;
  }
  if ((first & 0xF0) == 0xE0 && text.size() >= 3 && (byte(1) & 0xC0) == 0x80 &&
      (byte(2) & 0xC0) == 0x80) {
    const std::uint32_t c = ((first & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    return c >= 0x800 && is_white_space_code_point(c) ? 3 : 0;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (const std::size_t length = white_space_length_at(text)) text.remove_prefix(length);
  while (const std::size_t length = white_space_length_before_end(text)) {
    text.remove_suffix(length);
  }
  return text;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = white_space_length_at(text.substr(at));
    if (length == 0) {
      ++at;
      continue;
    }
    if (at > start) words.push_back(text.substr(start, at - start));
    at += length;
    start = at;
  }
  if (at > start) words.push_back(text.substr(start, at - start));
  return words;
}

std::string normalize_lookup_text(std::string_view text) {
  std::string lowered;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    const std::unique_ptr<gchar, decltype(&g_free)> down(
        g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), &g_free);
    lowered = down ? std::string(down.get()) : std::string(text);
  } else {
    // Not UTF-8 (a track name never is, but any program can set one): ASCII rules only.
    lowered = std::string(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::string joined;
  for (const std::string_view word : split_words(lowered)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tessarix::media
