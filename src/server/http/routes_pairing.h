// The discovery, endpoint and pairing routes: GET "/" (the discovery document, browsers sent on
// to "/web"), GET "/connection/endpoints", GET "/pair" (the open session without its PIN),
// POST "/pair/confirm" and GET "/web" (the landing page, for this computer only). None of them
// asks for a device token.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "server/http/http_router.h"
#include "state/companion_state.h"

namespace tessarix::server {

boost::asio::awaitable<HttpResponse> get_discovery_info(const state::CompanionState& state,
                                                        RouteRequest request);
boost::asio::awaitable<HttpResponse> get_connection_endpoints(const state::CompanionState& state,
                                                              RouteRequest request);
boost::asio::awaitable<HttpResponse> get_pairing_info(const state::CompanionState& state,
                                                      RouteRequest request);
boost::asio::awaitable<HttpResponse> post_pair_confirm(const state::CompanionState& state,
                                                       RouteRequest request);
boost::asio::awaitable<HttpResponse> serve_web_page(const state::CompanionState& state,
                                                    RouteRequest request);
// GET "/web" shows the PIN to this computer's own browser only: 403, before any body is read, for
// any other peer and for a request that a page of another site made (is_made_by_another_site).
RouteAdmission check_landing_page_request(const state::CompanionState& state,
                                          const RouteRequestHead& head);

}  // namespace tessarix::server
