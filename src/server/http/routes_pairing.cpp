// The handlers of the discovery and pairing routes.
#include "server/http/routes_pairing.h"

#include <boost/beast/http/field.hpp>

#include "records/json_value.h"
#include "records/record.h"
#include "core/server_addresses.h"
#include "server/http/landing_page.h"
#include "server/http/origin_policy.h"
#include "server/http/request_authority.h"
#include "server/http/route_responses.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/pairing.h"
#include "transport_security/transport_identity.h"

namespace tessarix::server {
namespace {

using boost::asio::awaitable;
using records::JsonObject;
using records::JsonValue;

constexpr std::string_view kPlatformWord = "windows";

bool is_visible_field(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::string fingerprint_of(const state::CompanionState& state) {
  return state.transport_identity ? state.transport_identity->fingerprint() : std::string();
}

// The request's authority, falling back on the default host only when the Host header is unusable:
// listing the interfaces for the default host costs more than the whole rest of the reply.
std::string authority_of(const state::CompanionState& state, const HttpRequest& request) {
  const auto host = header_value(request, http::field::host);
  const bool usable =
      host && is_visible_field(*host) && host->find_first_not_of(" \t") != std::string_view::npos;
  return request_authority(host, usable ? std::string() : state::endpoint_host_text(state),
                           state::kHttpPort);
}

}  // namespace

awaitable<HttpResponse> get_discovery_info(const state::CompanionState& state,
                                           RouteRequest request) {
  if (const auto accept = header_value(request.request, http::field::accept);
      accept && is_visible_field(*accept) && accept->find("text/html") != std::string_view::npos) {
    HttpResponse redirect = status_response(http::status::temporary_redirect);
    redirect.set(http::field::location, "/web");
    co_return redirect;
  }
  const std::string authority = authority_of(state, request.request);
  const std::string secure = host_with_port(authority, secure_port_for_authority(authority));
  const auto endpoints = state::connection_endpoints(state);
  auto document = JsonObject::from_unsorted({
      {"certificateSha256", JsonValue(fingerprint_of(state))},
      {"desktopId", JsonValue(state::desktop_id())},
      {"desktopName", JsonValue(state::desktop_display_name())},
      {"endpoints", records::endpoints_to_value(endpoints)},
      {"ok", JsonValue(true)},
      {"port", JsonValue(authority_port(authority, state::kHttpPort))},
      {"secureTrackpadUdp", JsonValue(host_with_port(authority, state::kSecureTrackpadUdpPort))},
      {"secureUrl", JsonValue("https://" + secure)},
      {"secureWs", JsonValue("wss://" + secure + "/ws")},
      {"service", JsonValue("quillmarsh-desktop")},
      {"trackpadUdp", JsonValue(host_with_port(authority, state::kTrackpadUdpPort))},
      {"transportProtocolVersion", JsonValue(state::kTransportProtocolVersion)},
      {"ws", JsonValue("ws://" + authority + "/ws")},
  });
  co_return json_value_response(http::status::ok, JsonValue(std::move(document)));
}

awaitable<HttpResponse> get_connection_endpoints(const state::CompanionState& state,
                                                 RouteRequest /*request*/) {
  auto list = JsonObject::from_unsorted({
      {"endpoints", records::endpoints_to_value(state::connection_endpoints(state))},
      {"ok", JsonValue(true)},
  });
  co_return json_value_response(http::status::ok, JsonValue(std::move(list)));
}

// The whole answer under the state lock, in a plain function: a coroutine never holds a guard
// across a co_return (g++ 12 destroyed such locals twice).
HttpResponse pairing_info_response(const state::CompanionState& state,
                                   const RouteRequest& request) {
  const auto host = header_value(request.request, http::field::host);
  auto data = state.state->lock();
  const auto session = state::current_pairing_session(*data, *state.clock);
  if (!session) {
    return json_value_response(
        http::status::locked,
        JsonValue(JsonObject::from_unsorted({{"error", JsonValue("pairing_closed")}})));
  }
  const std::string authority = authority_of(state, request.request);
  const auto info = state::pairing_info(*session, host, authority, fingerprint_of(state),
                                        state::connection_endpoints(state));
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = records::to_compact_json(info);
  response.prepare_payload();
  return response;
}

awaitable<HttpResponse> get_pairing_info(const state::CompanionState& state, RouteRequest request) {
  co_return pairing_info_response(state, request);
}

awaitable<HttpResponse> post_pair_confirm(const state::CompanionState& state,
                                          RouteRequest request) {
  const auto body = records::body_within_limit(request.request.body(), records::kDefaultBodyLimit);
  auto confirm = records::extract_confirm_pairing_request(
      header_value(request.request, http::field::content_type), body);
  if (!confirm) co_return rejection_response(confirm.error());
  auto reply = state::confirm_pairing(state, request.peer.address(), *confirm);
  co_return json_value_response(static_cast<http::status>(reply.status), reply.body);
}

RouteAdmission check_landing_page_request(const state::CompanionState& /*state*/,
                                          const RouteRequestHead& head) {
  if (!is_loopback_ip(head.peer.address())) return {status_response(http::status::forbidden)};
  // Any page the desktop's browser shows could otherwise load the PIN with an image or a frame
  // (no Origin is sent for those) and pair itself.
  if (is_made_by_another_site(head.request)) return {status_response(http::status::forbidden)};
  return {};
}

awaitable<HttpResponse> serve_web_page(const state::CompanionState& state, RouteRequest request) {
  if (!is_loopback_ip(request.peer.address())) {
    co_return status_response(http::status::forbidden);
  }
  const std::string name = state::desktop_display_name();
  state::PairingSession session;
  {
    auto data = state.state->lock();
    session =
        data->pairing_session ? *data->pairing_session : state::open_pairing_session(state, *data);
  }
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.body() = landing_page_html(LandingPageValues{
      .desktop_name = name,
      .platform = kPlatformWord,
      .pin = session.pin,
      .expires_at = session.expires_at,
  });
  response.prepare_payload();
  co_return response;
}

}  // namespace tessarix::server
