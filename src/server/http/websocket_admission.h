// Who may hold a live websocket to the companion: the token of GET "/ws" (query "token" first,
// else the bearer value) checked against the paired-device registry, the plain listener's log
// lines and its refusal of linked computers, and POST "/computer/revoke-self" on the TLS listener.
// The HTTP session hands an admitted upgrade to the client session (client_session.h); these
// functions only decide. The bearer value is read by bearer_token (route_responses.h).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/http_router.h"
#include "state/companion_state.h"

namespace tessarix::server {

// The largest websocket message, and so the largest frame, a client may send.
inline constexpr std::size_t kWebsocketMessageLimit = 4 * 1024 * 1024;

inline constexpr std::string_view kWebsocketTarget = "/ws";
inline constexpr std::string_view kWebsocketMissingToken = "websocket rejected: missing token";
inline constexpr std::string_view kWebsocketInvalidToken = "websocket rejected: invalid token";
inline constexpr std::string_view kWebsocketAccepted = "websocket accepted";

// The optional "token" of the request's query (form-decoded); a query that names it twice, or
// that cannot be decoded, is an error (the caller answers 400).
std::expected<std::optional<std::string>, std::string> token_query(std::string_view target);

// True for a GET of "/ws" that asks for a websocket upgrade.
bool is_websocket_upgrade(const HttpRequest& request);

// The decision for a websocket upgrade on the plain listener: the admitted token, or the answer
// (403 for an Origin that is not one of the companion's own pages, check_upgrade_origin_policy,
// without a log line, before anything else; 400 for the query, 401 missing or unknown token, 403
// for a "computer" device),
// with its log line. The admitted device's lastSeenAt moves and the snapshot's device list is
// rebuilt. `peer_is_loopback` as for the routes (server_addresses.h, is_loopback_ip).
std::expected<std::string, HttpResponse> accept_client_websocket(const state::CompanionState& state,
                                                                 const HttpRequest& request,
                                                                 bool peer_is_loopback);
// The same on the TLS listener (check_upgrade_origin_policy with its secure origin): every paired
// token, no platform check, no rebuild, no log line.
std::expected<std::string, HttpResponse> accept_websocket_quiet(const state::CompanionState& state,
                                                                const HttpRequest& request,
                                                                bool peer_is_loopback);

// GET "/ws" that is no upgrade (the upgrades never reach the router): 400 for an unreadable query,
// else 426.
boost::asio::awaitable<HttpResponse> refuse_websocket_without_upgrade(
    const state::CompanionState& state, RouteRequest request);

// POST "/computer/revoke-self": 401 without a good bearer value, 403 unless the token is a paired
// "computer", else the device is removed, saved, its sessions told (revocation channel) and the
// device list broadcast; 204.
boost::asio::awaitable<HttpResponse> handle_computer_revoke_self(const state::CompanionState& state,
                                                                 RouteRequest request);
// Its answers that need no body (401, 403), given before the body would be read.
RouteAdmission check_revoking_computer(const state::CompanionState& state,
                                       const RouteRequestHead& head);

}  // namespace tessarix::server
