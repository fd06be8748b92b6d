// Token selection and the admission decisions of both "/ws" routes, and computer self-revocation.
#include "server/http/websocket_admission.h"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "records/text_decoding.h"
#include "runtime/log.h"
#include "server/http/origin_policy.h"
#include "server/http/route_responses.h"
#include "state/broadcast.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/departure_hooks.h"
#include "state/registry.h"
#include "state/snapshot.h"
#include "state/workers.h"

namespace tessarix::server {
namespace {

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte.
std::expected<std::string, std::string> form_decoded(std::string_view text) {
  auto decoded = records::strictly_percent_decoded(text, records::PlusSign::blank);
  if (!decoded) return std::unexpected(std::string("bad percent escape"));
  return std::move(*decoded);
}

std::string_view path_of(std::string_view target) {
  return target.substr(0, std::min(target.find('?'), target.size()));
}

// The token is the credential; the Origin is looked at first all the same, so that a browser
// page of another site cannot open a websocket with a token it learnt (nor move that device's
// lastSeenAt). A phone app sends no Origin, and the Host it names the desktop by is not judged.
bool is_upgrade_origin_allowed(const HttpRequest& request, bool peer_is_loopback, bool secure) {
  const std::string_view target(request.target().data(), request.target().size());
  return check_upgrade_origin_policy(request.base(), target_authority(target), peer_is_loopback,
                                     secure);
}

// The query token wins whenever it is present, even empty; only then is the header tried.
std::expected<std::optional<std::string>, HttpResponse> chosen_token(const HttpRequest& request) {
  auto query = token_query(request.target());
  if (!query) return std::unexpected(status_response(http::status::bad_request));
  if (*query) return std::move(*query);
  return bearer_token(request);
}

// The registered device of the token after touching it; none for an unknown token.
std::optional<records::Device> touch_device(state::CompanionData& data, std::string_view token,
                                            const runtime::Clock& clock) {
  if (!state::touch_device_by_token(data, token, clock)) return std::nullopt;
  return data.registry.find(std::string(token))->second;
}

// Takes a computer's own pairing out of the registry under the state lock, in a plain function so
// that no guard is alive at a coroutine's co_return (g++ 12); the device list after it, or none
// when the token names no paired computer.
std::optional<std::vector<records::Device>> remove_revoking_computer(
    const state::CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  const auto found = data->registry.find(token);
  if (found == data->registry.end() || !state::is_computer_platform(found->second.platform)) {
    return std::nullopt;
  }
  data->registry.erase(found);
  data->live_transports.erase(token);
  std::erase_if(data->confirmed_pairings,
                [&](const auto& entry) { return entry.second.token == token; });
  state::rebuild_device_list(*data);
  state::persist_device_registry(state, *data);
  return data->snapshot.devices;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> token_query(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return std::optional<std::string>{};
  std::string_view rest = target.substr(mark + 1);
  std::optional<std::string> token;
  while (!rest.empty()) {
    const auto end = std::min(rest.find('&'), rest.size());
    const std::string_view pair = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
    if (pair.empty()) continue;
    const auto equals = std::min(pair.find('='), pair.size());
    auto name = form_decoded(pair.substr(0, equals));
    auto value = form_decoded(equals < pair.size() ? pair.substr(equals + 1) : std::string_view{});
    if (!name || !value) return std::unexpected(std::string("unreadable query"));
    if (*name != "token") continue;
    if (token) return std::unexpected(std::string("duplicate field `token`"));
    token = std::move(*value);
  }
  return token;
}

bool is_websocket_upgrade(const HttpRequest& request) {
  return request.method() == http::verb::get && path_of(request.target()) == kWebsocketTarget &&
         boost::beast::websocket::is_upgrade(request);
}

std::expected<std::string, HttpResponse> accept_client_websocket(const state::CompanionState& state,
                                                                 const HttpRequest& request,
                                                                 bool peer_is_loopback) {
  if (!is_upgrade_origin_allowed(request, peer_is_loopback, false)) {
    return std::unexpected(status_response(http::status::forbidden));
  }
  auto token = chosen_token(request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!*token) {
    runtime::log(kWebsocketMissingToken);
    return std::unexpected(status_response(http::status::unauthorized));
  }
  enum class Verdict { unknown, computer, admitted };
  const Verdict verdict = [&] {
    auto data = state.state->lock();
    const auto device = touch_device(*data, **token, *state.clock);
    if (!device) return Verdict::unknown;
    // A linked computer comes through the TLS listener only; its lastSeenAt still moved.
    if (state::is_computer_platform(device->platform)) return Verdict::computer;
    state::rebuild_device_list(*data);
    return Verdict::admitted;
  }();
  if (verdict == Verdict::unknown) {
    runtime::log(kWebsocketInvalidToken);
    return std::unexpected(status_response(http::status::unauthorized));
  }
  if (verdict == Verdict::computer) {
    return std::unexpected(status_response(http::status::forbidden));
  }
  runtime::log(kWebsocketAccepted);
  return std::move(**token);
}

std::expected<std::string, HttpResponse> accept_websocket_quiet(const state::CompanionState& state,
                                                                const HttpRequest& request,
                                                                bool peer_is_loopback) {
  if (!is_upgrade_origin_allowed(request, peer_is_loopback, true)) {
    return std::unexpected(status_response(http::status::forbidden));
  }
  auto token = chosen_token(request);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!*token) return std::unexpected(status_response(http::status::unauthorized));
  auto data = state.state->lock();
  if (!state::touch_device_by_token(*data, **token, *state.clock)) {
    return std::unexpected(status_response(http::status::unauthorized));
  }
  return std::move(**token);
}

boost::asio::awaitable<HttpResponse> refuse_websocket_without_upgrade(
    const state::CompanionState& /*state*/, RouteRequest request) {
  if (!token_query(request.request.target())) co_return status_response(http::status::bad_request);
  co_return status_response(http::status::upgrade_required);
}

RouteAdmission check_revoking_computer(const state::CompanionState& state,
                                       const RouteRequestHead& head) {
  const auto token = bearer_token(head.request);
  if (!token) return {status_response(http::status::unauthorized)};
  if (!state::is_paired_computer(state, *token)) return {status_response(http::status::forbidden)};
  return {std::nullopt, true};
}

boost::asio::awaitable<HttpResponse> handle_computer_revoke_self(const state::CompanionState& state,
                                                                 RouteRequest request) {
  const auto token = bearer_token(request.request);
  if (!token) co_return status_response(http::status::unauthorized);

  const auto devices = remove_revoking_computer(state, *token);
  if (!devices) co_return status_response(http::status::forbidden);
  if (state.gamepad) state::release_virtual_controller(*state.gamepad, *token);
  state::leave_trackpad_mode(state, *token);
  state::release_held_input_for(state, *token);
  state::remove_fast_lane_sessions(state, *token);
  (void)state.revocations.send(*token);
  state::broadcast_json(state, state::devices_patch_message(*devices));
  co_return status_response(http::status::no_content);
}

}  // namespace tessarix::server
