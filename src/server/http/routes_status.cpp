// The handlers of the device routes.
#include "server/http/routes_status.h"

#include <boost/beast/http/field.hpp>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "deck_actions/deck_icons.h"
#include "images/image_codec.h"
#include "records/record.h"
#include "runtime/log.h"
#include "core/server_runtime.h"
#include "server/http/origin_policy.h"
#include "server/http/request_authority.h"
#include "server/http/route_responses.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/pairing.h"
#include "state/stored_state.h"
#include "state/timestamp.h"
#include "state/wiring.h"

namespace tessarix::server {
namespace {

using boost::asio::awaitable;
using records::JsonObject;
using records::JsonValue;

std::string authority_of(const state::CompanionState& state, const HttpRequest& request) {
  const auto host = header_value(request, http::field::host);
  const std::string composed = request_authority(host, "", state::kHttpPort);
  // An unusable Host header leaves only ":4177": then the default host is worth listing.
  if (composed.starts_with(':')) {
    return request_authority(std::nullopt, state::endpoint_host_text(state), state::kHttpPort);
  }
  return composed;
}

// The token by the route's order; none when neither source gives one, or the query is refused.
std::expected<std::optional<std::string>, records::BodyRejection> token_of(
    const HttpRequestHead& request, bool query_first) {
  auto query = records::read_token_query(query_of(request));
  if (!query) return std::unexpected(query.error());
  auto bearer = bearer_token(request);
  if (query_first) return query->token ? query->token : bearer;
  return bearer ? bearer : query->token;
}

// Sets lastSeenAt in memory for a known token and answers its device.
std::optional<records::Device> touch_device(const state::CompanionState& state,
                                            const std::string& token) {
  auto data = state.state->lock();
  auto* device = find_device(*data, token);
  if (!device) return std::nullopt;
  device->last_seen_at = state::timestamp_text(*state.clock);
  return *device;
}

bool is_header_value(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte == 0x7F)) return false;
  }
  return true;
}

std::string asset_id_of(const PathParameters& path) {
  const auto found = path.find("asset_id");
  return found == path.end() ? std::string() : found->second;
}

std::string asset_id_of(const RouteRequest& request) {
  return asset_id_of(request.path);
}

void log_unauthorized_asset(const std::string& id) {
  runtime::log_line("[asset] unauthorized request for " + runtime::log_escaped(id));
}

// The device-token check of a route's head: the query's rejection, then 401 for no token or one
// the registry does not hold. Nothing is touched: the handler refreshes lastSeenAt itself once the
// body has been read.
RouteAdmission device_token_admission(const state::CompanionState& state,
                                      const RouteRequestHead& head, bool query_first,
                                      bool logs_asset) {
  const auto token = token_of(head.request, query_first);
  if (!token) return {rejection_response(token.error())};
  const bool known = [&] {
    if (!*token) return false;
    auto data = state.state->lock();
    return find_device(*data, **token) != nullptr;
  }();
  if (known) return {std::nullopt, true};
  if (logs_asset) log_unauthorized_asset(asset_id_of(head.path));
  return {status_response(http::status::unauthorized)};
}

}  // namespace

bool RecordingTrackpadIntake::is_valid_message(const JsonValue& message) const {
  const auto* type = message.get("type");
  const auto* text = type ? type->as_text() : nullptr;
  return message.is_object() && text && (*text == "trackpad.event" || *text == "trackpad.mode");
}

std::expected<void, std::string> RecordingTrackpadIntake::enqueue(const state::CompanionState&,
                                                                  const std::string& token,
                                                                  const JsonValue& message) {
  std::lock_guard lock(mutex_);
  recorded_.push_back({token, message});
  return {};
}

std::vector<RecordingTrackpadIntake::Recorded> RecordingTrackpadIntake::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

RouteAdmission check_device_token(const state::CompanionState& state,
                                  const RouteRequestHead& head) {
  return device_token_admission(state, head, true, false);
}

RouteAdmission check_asset_token(const state::CompanionState& state, const RouteRequestHead& head) {
  return device_token_admission(state, head, false, true);
}

RouteAdmission check_legacy_asset_token(const state::CompanionState& state,
                                        const RouteRequestHead& head) {
  return device_token_admission(state, head, false, false);
}

bool is_app_icon_file_id(std::string_view id) {
  return deck_actions::is_icon_file_name(id);
}

awaitable<HttpResponse> get_device_status(const state::CompanionState& state,
                                          RouteRequest request) {
  const auto token = token_of(request.request, true);
  if (!token) co_return rejection_response(token.error());
  if (!*token) co_return status_response(http::status::unauthorized);
  const auto device = touch_device(state, **token);
  if (!device) co_return status_response(http::status::unauthorized);
  const std::string authority = authority_of(state, request.request);
  auto reply = JsonObject::from_unsorted({
      {"device", records::to_json_value(*device)},
      {"endpoints", records::endpoints_to_value(state::connection_endpoints(state))},
      {"ok", JsonValue(true)},
      {"trackpadUdp", JsonValue(host_with_port(authority, state::kTrackpadUdpPort))},
      {"ws", JsonValue("ws://" + authority + "/ws")},
  });
  co_return json_value_response(http::status::ok, JsonValue(std::move(reply)));
}

RouteHandler post_trackpad_input(std::shared_ptr<TrackpadEventIntake> intake) {
  return [intake = std::move(intake)](const state::CompanionState& state,
                                      RouteRequest request) -> awaitable<HttpResponse> {
    const auto query = records::read_token_query(query_of(request.request));
    if (!query) co_return rejection_response(query.error());
    const auto body =
        records::body_within_limit(request.request.body(), records::kTrackpadInputBodyLimit);
    auto batch = records::extract_trackpad_input_batch(
        header_value(request.request, http::field::content_type), body);
    if (!batch) co_return rejection_response(batch.error());
    auto token = query->token ? query->token : bearer_token(request.request);
    if (!token || !touch_device(state, *token)) {
      co_return status_response(http::status::unauthorized);
    }
    const auto& events = batch->events;
    if (events.empty() || events.size() > kMaxTrackpadBatch) {
      co_return status_response(http::status::bad_request);
    }
    for (const auto& message : events) {
      if (!intake->is_valid_message(message)) co_return status_response(http::status::bad_request);
    }
    for (const auto& message : events) {
      const auto* type = message.get("type");
      const auto* text = type ? type->as_text() : nullptr;
      if (text && *text == "trackpad.mode") {
        const auto* active = message.get("active");
        const bool on = active && active->as_bool() && *active->as_bool();
        if (on) {
          state::enter_trackpad_mode(state, *token);
        } else {
          state::leave_trackpad_mode(state, *token);
        }
      } else if (text && *text == "trackpad.event") {
        state::note_trackpad_activity(state);
        if (!intake->enqueue(state, *token, message)) {
          co_return status_response(http::status::bad_request);
        }
      } else {
        co_return status_response(http::status::bad_request);
      }
    }
    co_return status_response(http::status::no_content);
  };
}

namespace {

// The interface draws icons from this route into a canvas and exports the result again, which a
// browser allows only for a CORS-approved image. Only the desktop window's own origins are echoed
// (the origin check has already refused them from other peers), so no other page can read assets.
void allow_desktop_origin(const HttpRequest& request, HttpResponse& response) {
  // Always: a cached answer without the header must not be reused for an image that needs it.
  response.set(http::field::vary, "Origin");
  const auto origin = header_value(request, http::field::origin);
  if (!origin) return;
  for (const auto allowed : kDesktopWebViewOrigins) {
    if (*origin != allowed) continue;
    response.set(http::field::access_control_allow_origin, allowed);
    return;
  }
}

// The asset routes do all their work without waiting, so they are plain functions: a coroutine of
// g++ 12 with early returns under a held lock destroyed its locals twice.
HttpResponse asset_response(const state::CompanionState& state, const RouteRequest& request) {
  const std::string id = asset_id_of(request);
  const auto token = token_of(request.request, false);
  if (!token) return rejection_response(token.error());
  std::optional<state::IconAsset> asset;
  {
    auto data = state.state->lock();
    if (!*token || !find_device(*data, **token)) {
      log_unauthorized_asset(id);
      return status_response(http::status::unauthorized);
    }
    if (const auto found = data->icon_assets.find(id); found != data->icon_assets.end()) {
      asset = found->second;
    } else if (auto bytes = deck_actions::read_icon_file(id)) {
      // The name rules and the no-link rule are read_icon_file's; the lock stays held for it.
      asset = state::IconAsset{std::move(*bytes), std::string(deck_actions::kIconContentType)};
      data->icon_assets[id] = *asset;
    }
  }
  if (!asset) {
    runtime::log_line("[asset] asset not found for " + runtime::log_escaped(id));
    return json_value_response(
        http::status::not_found,
        JsonValue(JsonObject::from_unsorted({{"error", JsonValue("asset_not_found")}})));
  }
  if (!is_header_value(asset->content_type)) {
    return status_response(http::status::internal_server_error);
  }
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, asset->content_type);
  response.set(http::field::cache_control, kAssetCacheControl);
  allow_desktop_origin(request.request, response);
  response.body() = std::move(asset->bytes);
  response.prepare_payload();
  return response;
}

// What the legacy route found under the lock: either its answer (401, 404) or a copy of the
// asset's bytes to convert once the lock is released.
struct LegacyAssetLookup {
  std::optional<HttpResponse> answer;
  std::string bytes;
};

LegacyAssetLookup legacy_asset_lookup(const state::CompanionState& state,
                                      const RouteRequest& request) {
  const std::string id = asset_id_of(request);
  const auto token = token_of(request.request, false);
  if (!token) return {rejection_response(token.error()), {}};
  auto data = state.state->lock();
  if (!*token || !find_device(*data, **token)) {
    return {status_response(http::status::unauthorized), {}};
  }
  // Only the cache: an icon file reaches it through GET "/assets/{asset_id}" first.
  const auto found = data->icon_assets.find(id);
  if (found == data->icon_assets.end()) return {status_response(http::status::not_found), {}};
  return {std::nullopt, found->second.bytes};
}

using LegacyPng = std::optional<std::vector<std::uint8_t>>;

// The conversion as a blocking job. A job that throws (an allocation failing on a large canvas)
// counts as no result rather than escaping into the pool's thread.
LegacyPng convert_legacy_asset(const std::string& bytes) {
  try {
    return deck_actions::render_legacy_asset_png(images::bytes_of(bytes));
  } catch (...) {
    return std::nullopt;
  }
}

HttpResponse legacy_asset_response(LegacyAssetLookup lookup, LegacyPng png) {
  if (lookup.answer) return std::move(*lookup.answer);
  if (!png) return status_response(http::status::unsupported_media_type);
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, deck_actions::kIconContentType);
  response.set(http::field::cache_control, kAssetCacheControl);
  response.body().assign(png->begin(), png->end());
  response.prepare_payload();
  return response;
}

// The lock is taken and released inside the plain lookup; the coroutine itself holds no guard,
// awaits one named job, and ends in a single co_return (g++ 12 destroyed the locals of the
// earlier forms twice).
awaitable<HttpResponse> legacy_asset_png(runtime::BlockingPool& blocking,
                                         const state::CompanionState& state, RouteRequest request) {
  LegacyAssetLookup lookup = legacy_asset_lookup(state, request);
  LegacyPng png;
  if (!lookup.answer) {
    auto job = [bytes = std::move(lookup.bytes)] { return convert_legacy_asset(bytes); };
    png = co_await run_blocking(blocking, std::move(job));
  }
  co_return legacy_asset_response(std::move(lookup), std::move(png));
}

}  // namespace

awaitable<HttpResponse> get_asset(const state::CompanionState& state, RouteRequest request) {
  co_return asset_response(state, request);
}

awaitable<HttpResponse> get_asset_png(const state::CompanionState& state, RouteRequest request) {
  return legacy_asset_png(state::blocking_pool(*state.wiring), state, std::move(request));
}

}  // namespace tessarix::server
