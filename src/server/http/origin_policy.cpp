// The host parser of the origin check (the browser's URL host rules, kept to what a Host header
// can carry) and the check itself.
#include "server/http/origin_policy.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "records/text_decoding.h"
#include "core/server_addresses.h"

namespace tessarix::server {
namespace {

using boost::asio::awaitable;

bool is_visible(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F || c == '%') return true;
  constexpr std::string_view kForbidden = "#/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// One IPv4 number: "0x" hexadecimal, a leading "0" octal, else decimal. Values past 2^32 are held
// at 2^32, which every range check refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = records::hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), 1ull << 32);
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// The browser's IPv6 parser: hexadecimal pieces, one "::" compression, a dotted IPv4 tail.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return std::nullopt;
    i = 2;
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return std::nullopt;
    if (input[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && i < input.size() && records::hex_digit_value(input[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(records::hex_digit_value(input[i]));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      i -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (i < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[i] == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (i >= input.size() || input[i] < '0' || input[i] > '9') return std::nullopt;
        while (i < input.size() && input[i] >= '0' && input[i] <= '9') {
          const unsigned digit = static_cast<unsigned>(input[i] - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= input.size()) return std::nullopt;
    } else if (i < input.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::optional<UrlHost> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    const auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    return Ipv6Host{*pieces};
  }
  std::string domain = records::percent_decoded(input);
  for (char& c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    // Names outside ASCII would need the international-name mapping; a local name never does.
    if (byte >= 0x80 || is_forbidden_domain_byte(byte)) return std::nullopt;
    c = static_cast<char>(std::tolower(byte));
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) {
    const auto address = parse_ipv4(domain);
    if (!address) return std::nullopt;
    return Ipv4Host{*address};
  }
  return NameHost{std::move(domain)};
}

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == network;
}

}  // namespace

std::optional<UrlHost> parse_host_text(std::string_view host_text) {
  // The URL parser drops tabs and line breaks anywhere and trims blanks and controls at the end.
  std::string text;
  for (const char c : host_text) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  std::string_view rest = text;
  // After "http://" further slashes (either kind) are skipped before the authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos && rest.substr(end) != "/" && rest.substr(end) != "\\") {
    return std::nullopt;
  }
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    if (userinfo.find_first_not_of(':') != std::string_view::npos) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const auto host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 65536u);
    }
    if (value > 65535) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return parse_host(host);
}

bool is_allowed_host(const UrlHost& host) {
  if (const auto* v4 = std::get_if<Ipv4Host>(&host)) {
    const auto a = v4->address;
    return in_v4(a, 0x0A000000, 8) || in_v4(a, 0x7F000000, 8) || in_v4(a, 0xA9FE0000, 16) ||
           in_v4(a, 0xAC100000, 12) || in_v4(a, 0xC0A80000, 16);
  }
  if (const auto* v6 = std::get_if<Ipv6Host>(&host)) {
    const auto& p = v6->pieces;
    const bool loopback =
        std::all_of(p.begin(), p.begin() + 7, [](auto x) { return x == 0; }) && p[7] == 1;
    return loopback || (p[0] & 0xFE00) == 0xFC00 || (p[0] & 0xFFC0) == 0xFE80;
  }
  const auto& name = std::get<NameHost>(host).name;
  return name == "localhost" || name.ends_with(".local");
}

std::optional<std::string_view> target_authority(std::string_view target) {
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || target.starts_with('/')) return std::nullopt;
  auto rest = target.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return std::nullopt;
  return rest;
}

namespace {

// The host text the request names the companion by: the absolute target's authority, else the
// Host line. None when there is neither, when the Host line holds a byte no header may, or when
// the two disagree.
std::optional<std::string_view> request_host_text(
    const http::fields& headers, std::optional<std::string_view> request_authority) {
  std::optional<std::string_view> host_header;
  if (const auto found = headers.find(http::field::host); found != headers.end()) {
    host_header = std::string_view(found->value().data(), found->value().size());
  }
  if (host_header && !is_visible(*host_header)) return std::nullopt;
  if (request_authority && host_header &&
      !equal_ignoring_ascii_case(*request_authority, *host_header)) {
    return std::nullopt;
  }
  return request_authority ? request_authority : host_header;
}

// Whether `origin` is "scheme://" + `host_text` for one of `schemes`, byte for byte: same case,
// same port text.
bool is_origin_of(std::string_view origin, std::string_view host_text,
                  std::initializer_list<std::string_view> schemes) {
  return std::ranges::any_of(schemes, [&](std::string_view scheme) {
    return origin.size() == scheme.size() + 3 + host_text.size() && origin.starts_with(scheme) &&
           origin.substr(scheme.size(), 3) == "://" && origin.ends_with(host_text);
  });
}

std::optional<std::string_view> origin_of(const http::fields& headers) {
  const auto found = headers.find(http::field::origin);
  if (found == headers.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

// The policy, with the schemes whose "scheme://" + host text counts as the companion's own origin.
bool origin_policy_allows(const http::fields& headers,
                          std::optional<std::string_view> request_authority, bool peer_is_loopback,
                          std::initializer_list<std::string_view> own_schemes) {
  const auto host_text = request_host_text(headers, request_authority);
  if (!host_text) return false;
  const auto host = parse_host_text(*host_text);
  if (!host || !is_allowed_host(*host)) return false;

  const auto origin = origin_of(headers);
  if (!origin) return true;
  if (!is_visible(*origin)) return false;
  if (peer_is_loopback && std::find(kDesktopWebViewOrigins.begin(), kDesktopWebViewOrigins.end(),
                                    *origin) != kDesktopWebViewOrigins.end()) {
    return true;
  }
  return is_origin_of(*origin, *host_text, own_schemes);
}

}  // namespace

bool is_made_by_another_site(const http::fields& headers) {
  if (headers.count(http::field::sec_fetch_site) > 1) return true;
  const auto found = headers.find(http::field::sec_fetch_site);
  if (found == headers.end()) return false;
  const std::string_view site(found->value().data(), found->value().size());
  return site != "none" && site != "same-origin";
}

bool check_request_origin_policy(const http::fields& headers,
                                 std::optional<std::string_view> request_authority,
                                 bool peer_is_loopback) {
  return origin_policy_allows(headers, request_authority, peer_is_loopback, {"http"});
}

bool check_upgrade_origin_policy(const http::fields& headers,
                                 std::optional<std::string_view> request_authority,
                                 bool peer_is_loopback, bool secure) {
  // A phone app sends no Origin: its token alone decides, whatever name or address it reached the
  // desktop by (a VPN address, a public one, a host name).
  const auto origin = origin_of(headers);
  if (!origin) return true;
  // Native websocket libraries send the URL they opened as the Origin, "ws://" or "wss://" and the
  // host they connected to. No browser page can send either (its Origin is the page's own), so
  // for the Host the request names it counts like no Origin at all, whatever that Host is.
  if (const auto host_text = request_host_text(headers, request_authority);
      host_text && !host_text->empty() && is_origin_of(*origin, *host_text, {"ws", "wss"})) {
    return true;
  }
  if (secure) {
    return origin_policy_allows(headers, request_authority, peer_is_loopback, {"http", "https"});
  }
  return origin_policy_allows(headers, request_authority, peer_is_loopback, {"http"});
}

RouteAdmission check_request_origin_head(const state::CompanionState& /*state*/,
                                         const RouteRequestHead& head) {
  const bool loopback = is_loopback_ip(head.peer.address());
  const std::string_view target(head.request.target().data(), head.request.target().size());
  const auto authority = head.authority ? head.authority : target_authority(target);
  if (check_request_origin_policy(head.request, authority, loopback)) return {};
  return {status_response(http::status::forbidden)};
}

RouteHandler check_request_origin(RouteHandler inner) {
  return [inner = std::move(inner)](const state::CompanionState& state,
                                    RouteRequest request) -> awaitable<HttpResponse> {
    const std::optional<std::string_view> authority =
        request.authority ? std::optional<std::string_view>(*request.authority) : std::nullopt;
    auto refusal = check_request_origin_head(state, RouteRequestHead{request.request, request.peer,
                                                                     request.path, authority})
                       .refusal;
    if (refusal) co_return std::move(*refusal);
    co_return co_await inner(state, std::move(request));
  };
}

}  // namespace tessarix::server
