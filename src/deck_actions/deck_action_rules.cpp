// The check of one deck action's fields, the application path normalisation and the absolute
// URL parse that "open_url" needs.
#include "deck_actions/deck_action_rules.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "deck_actions/deck_text.h"
#include "deck_actions/hotkeys.h"
#include "records/text_decoding.h"
#include "state/deck.h"

namespace tessarix::deck_actions {
namespace {

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ws" ||
         scheme == "wss" || scheme == "file";
}

// Characters that may not stand in a domain once it is percent-decoded.
bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && is_ascii_hex(text[at + 1]) &&
        is_ascii_hex(text[at + 2])) {
      decoded.push_back(static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2])));
      at += 2;
      continue;
    }
    decoded.push_back(text[at]);
  }
  return decoded;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal; none when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    unsigned digit = 0;
    if (base == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < base) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return value;  // already too large; the caller refuses it
  }
  return value;
}

std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
  return labels;
}

// A host whose last label is a number is an IPv4 address and must be a valid one.
bool ends_in_number(std::string_view host) {
  const auto labels = split_labels(host);
  const std::string_view last = labels.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (const char c : last.substr(2)) {
      if (!is_ascii_hex(c)) return false;
    }
    return true;
  }
  return false;
}

bool is_valid_ipv4(std::string_view host) {
  const auto labels = split_labels(host);
  if (labels.size() > 4) return false;
  for (std::size_t index = 0; index < labels.size(); ++index) {
    const auto value = ipv4_number(labels[index]);
    if (!value) return false;
    const bool last = index + 1 == labels.size();
    if (!last && *value > 255) return false;
    if (last && *value >= (1ull << (8 * (5 - labels.size())))) return false;
  }
  return true;
}

bool is_valid_ipv6_text(std::string_view inside) {
  if (inside.empty()) return false;
  for (const char c : inside) {
    if (!is_ascii_hex(c) && c != ':' && c != '.') return false;
  }
  return inside.find(':') != std::string_view::npos;
}

bool is_valid_domain(std::string_view encoded) {
  const std::string host = percent_decode(encoded);
  if (host.empty()) return false;
  for (std::size_t at = 0; at < host.size();) {
    const auto scalar = records::decode_utf8_scalar(host, at);
    if (!scalar) return false;
    if (scalar->code < 0x80 && is_forbidden_domain_byte(static_cast<unsigned char>(scalar->code))) {
      return false;
    }
    at += scalar->length;
  }
  if (ends_in_number(host)) return is_valid_ipv4(host);
  return true;
}

bool is_valid_port(std::string_view port) {
  std::uint32_t value = 0;
  for (const char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// The authority of a special URL other than file: userinfo (dropped), host and port.
bool is_valid_special_authority(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (!is_valid_ipv6_text(authority.substr(1, close - 1))) return false;
    const auto rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && is_valid_port(rest.substr(1));
  }
  const auto colon = authority.find(':');
  const auto host = authority.substr(0, colon);
  if (!is_valid_domain(host)) return false;
  return colon == std::string_view::npos || is_valid_port(authority.substr(colon + 1));
}

std::optional<std::string_view> text_at(const records::JsonValue& action, std::string_view key) {
  const records::JsonValue* value = action.get(key);
  const std::string* value_text = value != nullptr ? value->as_text() : nullptr;
  if (value_text == nullptr) return std::nullopt;
  return *value_text;
}

std::expected<void, std::string> check_open_url(const records::JsonValue& action) {
  const auto url = text_at(action, "url");
  if (!url) return failure(kOpenUrlHasNoUrl);
  const auto trimmed = text::trim(*url);
  if (trimmed.empty() || trimmed.size() > kMaxUrlBytes) return failure(kOpenUrlHasNoUrl);
  std::string scheme;
  if (!parse_absolute_url(trimmed, scheme)) return failure(kOpenUrlInvalid);
  if (scheme != "http" && scheme != "https") return failure(kOpenUrlNotHttp);
  return {};
}

std::expected<void, std::string> check_open_app(const records::JsonValue& action) {
  const auto path = text_at(action, "path");
  if (!path) return failure(kOpenAppHasNoValidApplication);
  const std::string normalized = normalize_app_path(*path);
  if (normalized.empty() || normalized.size() > kMaxAppPathBytes) {
    return failure(kOpenAppHasNoValidApplication);
  }
  const records::JsonValue* args = action.get("args");
  const records::JsonArray* entries = args != nullptr ? args->as_array() : nullptr;
  if (entries == nullptr) return {};
  if (entries->size() > kMaxAppArguments) return failure(kApplicationArgumentsInvalid);
  for (const records::JsonValue& entry : *entries) {
    const std::string* argument = entry.as_text();
    if (argument == nullptr || argument->size() > kMaxAppArgumentBytes ||
        argument->find('\0') != std::string::npos) {
      return failure(kApplicationArgumentsInvalid);
    }
  }
  return {};
}

struct TargetField {
  std::string_view key;
  std::string_view label;
};
struct TargetType {
  std::string_view type;
  std::array<TargetField, 2> fields;
  std::size_t field_count;
};
constexpr std::array kTargetTypes = {
    TargetType{"page_switch", {{{"pageId", "page"}, {}}}, 1},
    TargetType{"profile_switch", {{{"profileId", "profile"}, {}}}, 1},
    TargetType{"obs_scene_switch", {{{"sceneName", "OBS scene"}, {}}}, 1},
    TargetType{"obs_mute_toggle", {{{"inputName", "OBS input"}, {}}}, 1},
    TargetType{
        "obs_source_toggle", {{{"sceneName", "OBS scene"}, {"sourceName", "OBS source"}}}, 2},
};

constexpr std::array<std::string_view, 8> kTypesWithoutFields = {
    "obs_record_toggle", "obs_stream_toggle", "volume_up",  "volume_down",
    "volume_mute",       "media_play_pause",  "media_next", "media_previous",
};

}  // namespace

bool parse_absolute_url(std::string_view url, std::string& scheme) {
  // The URL parser drops tabs and line ends anywhere and C0 controls and spaces at the ends.
  std::string cleaned;
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  std::string_view input = cleaned;
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);

  if (input.empty() || !is_ascii_alpha(input.front())) return false;
  std::size_t colon = 1;
  while (colon < input.size() && input[colon] != ':') {
    const char c = input[colon];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    ++colon;
  }
  if (colon == input.size()) return false;  // no scheme, and there is no base to resolve against
  scheme = text::ascii_lowercase(input.substr(0, colon));
  if (!is_special_scheme(scheme) || scheme == "file") return true;

  std::string_view rest = input.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?#");
  return is_valid_special_authority(rest.substr(0, end));
}

std::string normalize_app_path(std::string_view path) {
  std::string_view trimmed = text::trim(path);
  // Only a path that is one quoted word loses its quotes: in a command line whose first and last
  // words are both quoted ("/opt/My App/app" "--name=a b"), the first quote closes before the
  // end, and taking the outer pair away would join the words' quotes the wrong way round.
  if (trimmed.size() > 1 && (trimmed.front() == '\'' || trimmed.front() == '"') &&
      trimmed.find(trimmed.front(), 1) == trimmed.size() - 1) {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  }
  if (trimmed.find('\0') != std::string_view::npos) return {};
  return std::string(text::trim(trimmed));
}

std::expected<void, std::string> check_action_target(const records::JsonValue& action,
                                                     std::string_view key, std::string_view label) {
  const auto target = text_at(action, key);
  if (target) {
    const auto trimmed = text::trim(*target);
    if (!trimmed.empty() && trimmed.size() <= kMaxTargetBytes) return {};
  }
  return std::unexpected(std::string(label) + std::string(kActionHasNoValidTarget));
}

std::expected<void, std::string> validate_deck_action(const records::JsonValue& action) {
  if (!action.is_object()) return failure(kActionHasNoType);
  const auto type = text_at(action, "type");
  if (!type) return failure(kActionHasNoType);
  if (*type == "hotkey") {
    auto parsed = parse_hotkey(action);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return {};
  }
  if (*type == "open_url") return check_open_url(action);
  if (*type == "open_app") return check_open_app(action);
  for (const TargetType& target_type : kTargetTypes) {
    if (target_type.type != *type) continue;
    for (std::size_t index = 0; index < target_type.field_count; ++index) {
      const TargetField& target = target_type.fields[index];
      if (auto checked = check_action_target(action, target.key, target.label); !checked) {
        return checked;
      }
    }
    return {};
  }
  for (const std::string_view field_less : kTypesWithoutFields) {
    if (field_less == *type) return {};
  }
  return std::unexpected(std::string(kUnsupportedDeckAction) + std::string(*type));
}

}  // namespace tessarix::deck_actions
