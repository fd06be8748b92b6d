// Reading the pairing bodies and replies: the media-type check, the rejection texts with the path
// of the failing value, and the form-encoded `token` query.
#include "records/pairing_records.h"

#include <algorithm>
#include <array>
#include <utility>

#include "records/text_decoding.h"

namespace tessarix::records {
namespace {

// ---- media type -----------------------------------------------------------------------------

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_quoted_value_char(unsigned char c) {
  return c > 31 && c != 127;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Parameters after the ";" at `semicolon`: name=token or name="quoted", separated by ";", with
// spaces allowed before a name and after a closing quote.
bool are_valid_parameters(std::string_view text, std::size_t semicolon) {
  std::size_t i = semicolon + 1;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < text.size() && is_token_char(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size() || text[i] != '=' || i == name_start) return false;
    ++i;
    if (i < text.size() && text[i] == '"') {
      const std::size_t value_start = ++i;
      for (;; ++i) {
        if (i == text.size()) return false;
        if (text[i] == '"' && i > value_start) break;
        if (!is_quoted_value_char(static_cast<unsigned char>(text[i]))) return false;
      }
      ++i;
      while (i < text.size() && text[i] == ' ') ++i;
      if (i == text.size()) return true;
      if (text[i] != ';') return false;
      ++i;
      continue;
    }
    const std::size_t value_start = i;
    while (i < text.size() && is_token_char(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return true;
    if (text[i] != ';' || i == value_start) return false;
    ++i;
  }
  return true;
}

// ---- the path of a failed read ----------------------------------------------------------------

struct PathSegment {
  std::string key;
  std::optional<std::size_t> index;
};

std::string path_text(const std::vector<PathSegment>& path) {
  std::string out;
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (path[k].index) {
      out += '[' + std::to_string(*path[k].index) + ']';
      continue;
    }
    if (k > 0) out += '.';
    out += path[k].key;
  }
  return out;
}

// Errors that the walk below cannot meet itself (it checks syntax only, as a skipped value is
// checked) and that it therefore places by their position.
bool is_placed_by_position(const JsonError& error) {
  if (error.category == JsonError::Category::data) return true;
  static constexpr std::array<std::string_view, 5> kReaderOnly = {
      "recursion limit exceeded", "invalid unicode code point",
      "lone leading surrogate in hex escape", "unexpected end of hex escape",
      "number out of range"};
  return std::find(kReaderOnly.begin(), kReaderOnly.end(), error.message) != kReaderOnly.end();
}

std::size_t byte_offset(std::string_view body, const JsonError& error) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < error.line; ++line) {
    const std::size_t lf = body.find('\n', start);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::min(body.size(), start + error.column);
}

// ---- query text -------------------------------------------------------------------------------

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t good = 1;
    for (; good < length && i + good < bytes.size(); ++good) {
      const unsigned char next = byte(i + good);
      const unsigned char min = good == 1 ? low : 0x80;
      const unsigned char max = good == 1 ? high : 0xBF;
      if (next < min || next > max) break;
    }
    if (good == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

std::string form_decoded(std::string_view text) {
  return utf8_lossy(percent_decoded(text, PlusSign::blank));
}

}  // namespace

std::expected<PairingMetadata, JsonError> read_pairing_metadata(std::string_view bytes) {
  return read_json_bytes<PairingMetadata>(bytes);
}

std::expected<PairingConfirmation, JsonError> read_pairing_confirmation(std::string_view bytes) {
  return read_json_bytes<PairingConfirmation>(bytes);
}

JsonValue endpoints_to_value(const std::vector<ConnectionEndpoint>& endpoints) {
  return to_json_value(endpoints);
}

BodyRead body_within_limit(std::string_view whole, std::size_t limit) {
  if (whole.size() > limit) return std::unexpected(BodyReadError{true, {}});
  return whole;
}

bool is_json_content_type(std::optional<std::string_view> header) {
  if (!header) return false;
  const std::string_view text = *header;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  for (std::size_t i = 0; i < slash; ++i) {
    if (!is_token_char(static_cast<unsigned char>(text[i]))) return false;
  }
  // The subtype runs to the first ";"; its suffix follows its last "+".
  const std::size_t start = slash + 1;
  std::optional<std::size_t> plus;
  std::size_t end = text.size();
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && i > start) {
      plus = i;
      continue;
    }
    if (c == ';' && i > start) {
      end = i;
      break;
    }
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  if (end < text.size() && !are_valid_parameters(text, end)) return false;
  if (lowered(text.substr(0, slash)) != "application") return false;
  const std::string_view subtype = text.substr(start, plus.value_or(end) - start);
  if (lowered(subtype) == "json") return true;
  return plus && lowered(text.substr(*plus + 1, end - *plus - 1)) == "json";
}

// Walks the body again, as a generic value, to name the place of the failure. A syntax error is
// met again by the walk itself at the same byte (the walk checks what every reader checks); the
// others are placed by their position: a wrong type is reported after a scalar or at the opening
// bracket of a container, a missing key after the closing brace, a repeated key after the key,
// the nesting limit just after the bracket that passed it.
std::string json_error_path(std::string_view body, const JsonError& error) {
  if (error.line == 0) return {};
  const bool by_position = is_placed_by_position(error);
  const bool at_opening = error.message == "recursion limit exceeded";
  const bool by_place = by_position && !at_opening;
  const std::size_t target = byte_offset(body, error);

  struct Open {
    bool object = false;
    bool first = true;
    std::size_t next_index = 0;
  };
  JsonCursor c(body);
  std::vector<PathSegment> path;  // names the value being read, or the open container
  std::vector<Open> open;
  std::string scratch;
  for (;;) {
    const int peek = c.peek_after_whitespace();
    if (by_place && target <= c.index()) return path_text(path);
    if (peek == '{' || peek == '[') {
      c.eat();
      if (at_opening && target == c.index()) return path_text(path);
      open.push_back(Open{peek == '{'});
    } else {
      if (!c.skip_value()) return path_text(path);
      if (by_place && target <= c.index()) return path_text(path);
      if (open.empty()) return {};
      path.pop_back();
    }
    // Between values: the next member or element, closing finished containers on the way.
    for (;;) {
      Open& top = open.back();
      if (top.object) {
        auto more = c.has_next_key(top.first);
        if (!more) return path_text(path);
        if (*more) {
          c.eat();
          auto key = c.parse_string(scratch);
          if (!key) return path_text(path);
          std::string key_text(*key);
          if (by_place && target <= c.index()) return path_text(path);
          if (!c.parse_object_colon()) return path_text(path);
          path.push_back(PathSegment{std::move(key_text), std::nullopt});
          break;
        }
        if (!c.end_object()) return path_text(path);
      } else {
        auto more = c.has_next_element(top.first);
        if (!more) return path_text(path);
        if (*more) {
          path.push_back(PathSegment{{}, top.next_index++});
          break;
        }
        if (!c.end_array()) return path_text(path);
      }
      if (by_place && target <= c.index()) return path_text(path);
      open.pop_back();
      if (open.empty()) return {};
      path.pop_back();
    }
  }
}

BodyRejection json_body_rejection(std::string_view body, const JsonError& error) {
  const bool is_data = error.category == JsonError::Category::data;
  std::string text(is_data ? kBodyDataFailure : kBodySyntaxFailure);
  text += ": ";
  if (const std::string path = json_error_path(body, error); !path.empty()) {
    text += path;
    text += ": ";
  }
  text += error.to_string();
  return BodyRejection{static_cast<std::uint16_t>(is_data ? 422 : 400), std::move(text)};
}

BodyRejection body_read_rejection(const BodyReadError& error) {
  std::string text(kBodyBufferFailure);
  text += ": ";
  if (error.length_limit_exceeded) {
    text += kBodyLengthLimitExceeded;
    return BodyRejection{413, std::move(text)};
  }
  text += error.transport_text;
  return BodyRejection{400, std::move(text)};
}

std::expected<TokenQuery, BodyRejection> read_token_query(std::optional<std::string_view> query) {
  TokenQuery out;
  if (!query) return out;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string key = form_decoded(pair.substr(0, equals));
    if (key != "token") continue;
    if (out.token) {
      return std::unexpected(BodyRejection{
          400, std::string(kQueryFailure) + ": " + duplicate_field_error("token").to_string()});
    }
    out.token = form_decoded(equals == std::string_view::npos ? std::string_view{}
                                                              : pair.substr(equals + 1));
  }
  return out;
}

}  // namespace tessarix::records
