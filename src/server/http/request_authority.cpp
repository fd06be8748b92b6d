// Building the request authority and the ports derived from it.
#include "server/http/request_authority.h"

#include <algorithm>

namespace tessarix::server {
namespace {

constexpr std::uint16_t kPlainPort = 4177;
constexpr std::uint16_t kSecurePort = 4180;
constexpr unsigned kMaxPort = 65535;

bool is_visible_authority(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint16_t> port_after_last_colon(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return parse_port_text(text.substr(colon + 1));
}

}  // namespace

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > kMaxPort) return std::nullopt;  // leading zeros never overflow: checked per digit
  }
  return static_cast<std::uint16_t>(value);
}

std::string request_authority(std::optional<std::string_view> host_header,
                              std::string_view default_host, std::uint16_t port) {
  std::string host;
  if (host_header && is_visible_authority(*host_header)) host = trimmed(*host_header);
  if (host.empty()) host = default_host;
  bool names_port = false;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    names_port = close != std::string::npos && close + 1 < host.size();
  } else {
    names_port = port_after_last_colon(host).has_value();
  }
  if (!names_port) host += ':' + std::to_string(port);
  return host;
}

std::uint16_t authority_port(std::string_view authority, std::uint16_t fallback) {
  return port_after_last_colon(authority).value_or(fallback);
}

std::uint16_t secure_port_for_authority(std::string_view authority) {
  const auto port = port_after_last_colon(authority);
  if (!port || *port == kPlainPort) return kSecurePort;
  return static_cast<std::uint16_t>(std::min<unsigned>(*port + 3u, kMaxPort));
}

std::string host_with_port(std::string_view authority, std::uint16_t port) {
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close != std::string_view::npos) host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return std::string(host) + ':' + std::to_string(port);
}

}  // namespace tessarix::server
