// Address decisions of the window. The origin is read the way a browser compares origins: by
// scheme, host and port only, so that a user name, a path or a query can never make a foreign
// page look like the embedded one.
#include "shell/window_navigation.h"

#include <algorithm>
#include <cctype>

#include "shell/desktop_window.h"

namespace tessarix::shell {
namespace {

bool is_scheme_character(char character) {
  return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '+' ||
         character == '-' || character == '.';
}

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](char character) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  });
  return lowered;
}

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (std::isalpha(static_cast<unsigned char>(address.front())) == 0) return {};
  const std::string_view scheme = address.substr(0, colon);
  if (!std::ranges::all_of(scheme, is_scheme_character)) return {};
  return lower_case(scheme);
}

}  // namespace

std::string origin_of(std::string_view address) {
  const std::string scheme = scheme_of(address);
  if (scheme.empty()) return {};
  std::string_view rest = address.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last colon outside an IPv6 literal's brackets.
  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return {};
  std::string origin = scheme + "://" + lower_case(host);
  if (!port.empty()) {
    origin += ':';
    origin += port;
  }
  return origin;
}

NavigationVerdict navigation_verdict(std::string_view address) {
  const std::string origin = origin_of(address);
  if (origin == kShellOrigin) return NavigationVerdict::stay;
  if (origin.empty()) return NavigationVerdict::refuse;
  const std::string scheme = scheme_of(address);
  if (scheme == "http" || scheme == "https") return NavigationVerdict::open_in_browser;
  return NavigationVerdict::refuse;
}

CallOrigin call_origin_of(std::string_view page_address) {
  return origin_of(page_address) == kShellOrigin ? CallOrigin::local : CallOrigin::remote;
}

}  // namespace tessarix::shell
