// The request origin check that wraps the shared HTTP routes and the 404 fallback: a request must
// name the companion by a local-network address or a local name, and an Origin it carries must be
// the companion's own page origin (or, from this computer, one of the desktop window's origins).
// A refused request is answered 403 with an empty body before its handler runs.
#pragma once

#include <array>
#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/http/http_router.h"

namespace tessarix::server {

// The origins under which the desktop window shows the web interface; accepted from a loopback
// peer only.
inline constexpr std::array<std::string_view, 3> kDesktopWebViewOrigins = {
    "tessarix://localhost", "http://tessarix.localhost", "https://tessarix.localhost"};

// A URL host as the browser normalises it: an IPv4 address, an IPv6 address (eight pieces), or a
// lower-case ASCII name.
struct Ipv4Host {
  std::uint32_t address = 0;
};
struct Ipv6Host {
  std::array<std::uint16_t, 8> pieces{};
};
struct NameHost {
  std::string name;
};
using UrlHost = std::variant<Ipv4Host, Ipv6Host, NameHost>;

// The host of the URL "http://" + `host_text`, by the browser's rules for special URLs (IPv4
// number forms such as "127.1" and "0x7f.0.0.1", bracketed IPv6, names lower-cased). None when the
// URL does not parse, or has a user name, a password, a path other than "/", a query or a
// fragment: the text may carry a port and nothing else.
std::optional<UrlHost> parse_host_text(std::string_view host_text);

// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16; ::1, fc00::/7, fe80::/10; "localhost" and
// names ending in ".local".
bool is_allowed_host(const UrlHost& host);

// The authority of an absolute request target ("http://host:port/path"); none for an
// origin-form target and for an empty authority.
std::optional<std::string_view> target_authority(std::string_view target);

// Whether a browser says that a page of another site made the request: a Sec-Fetch-Site line
// other than "none" (the user's own navigation) and "same-origin" (a page of this origin, a
// reload), or more than one such line. "same-site" counts as another site: every port of this
// computer is the same site. Clients that send no fetch metadata (the apps, curl, older
// browsers) pass; the Origin of a cross-origin fetch is the origin check's.
bool is_made_by_another_site(const http::fields& headers);

// True to let the request pass.
bool check_request_origin_policy(const http::fields& headers,
                                 std::optional<std::string_view> request_authority,
                                 bool peer_is_loopback);

// The one check of a websocket upgrade of GET "/ws" besides its token, judged before the token:
// an upgrade without an Origin passes, whatever its Host; one whose Origin is present must come
// from one of the companion's own pages, under the routes' rules. A browser page of another site
// is refused 403, also one that reached the companion under a name of its own (DNS rebinding),
// since the companion serves its pages under local hosts only. On the TLS listener (`secure`) the
// origin of the connection itself, "https://" and the host text, passes as well: clients that
// derive their Origin from the wss:// URL they open send that one. On both listeners
// "ws://" or "wss://" and the host text the request names passes whatever that host is, as an
// upgrade without an Origin does: native websocket libraries send the URL they opened, and no
// browser page sends either form.
bool check_upgrade_origin_policy(const http::fields& headers,
                                 std::optional<std::string_view> request_authority,
                                 bool peer_is_loopback, bool secure);

// The router's guard: 403 with an empty body for a refused request, decided before its body is
// read.
RouteAdmission check_request_origin_head(const state::CompanionState& state,
                                         const RouteRequestHead& head);
// The same as a layer: 403 for a refused request, else the wrapped answer.
RouteHandler check_request_origin(RouteHandler inner);

}  // namespace tessarix::server
