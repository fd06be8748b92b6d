// The routes of paired devices, each asking for a device token: GET "/device/status",
// POST "/trackpad/input", GET "/assets/{asset_id}" and GET "/assets/{asset_id}/blackberry".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.h"
#include "runtime/blocking_pool.h"
#include "server/http/http_router.h"
#include "state/companion_state.h"

namespace tessarix::server {

inline constexpr std::size_t kMaxTrackpadBatch = 16;
inline constexpr std::string_view kAssetCacheControl = "private, max-age=86400";

// Where POST "/trackpad/input" hands its "trackpad.event" messages: the queueing intake of
// server/lanes/trackpad_messages.h in the server, the recording intake in tests.
class TrackpadEventIntake {
 public:
  TrackpadEventIntake() = default;
  TrackpadEventIntake(const TrackpadEventIntake&) = delete;
  TrackpadEventIntake& operator=(const TrackpadEventIntake&) = delete;
  virtual ~TrackpadEventIntake() = default;
  // Whether the message's fields are a trackpad message at all; checked for every message of a
  // batch before any is acted on.
  virtual bool is_valid_message(const records::JsonValue& message) const = 0;
  // Queues one event for `token`; the error text is not shown to the client.
  virtual std::expected<void, std::string> enqueue(const state::CompanionState& state,
                                                   const std::string& token,
                                                   const records::JsonValue& message) = 0;
};

// Accepts any object whose "type" is "trackpad.event" or "trackpad.mode" and keeps every event.
class RecordingTrackpadIntake final : public TrackpadEventIntake {
 public:
  struct Recorded {
    std::string token;
    records::JsonValue message;
  };
  bool is_valid_message(const records::JsonValue& message) const override;
  std::expected<void, std::string> enqueue(const state::CompanionState& state,
                                           const std::string& token,
                                           const records::JsonValue& message) override;
  std::vector<Recorded> recorded() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Recorded> recorded_;
};

boost::asio::awaitable<HttpResponse> get_device_status(const state::CompanionState& state,
                                                       RouteRequest request);
// The POST "/trackpad/input" handler over this intake.
RouteHandler post_trackpad_input(std::shared_ptr<TrackpadEventIntake> intake);
boost::asio::awaitable<HttpResponse> get_asset(const state::CompanionState& state,
                                               RouteRequest request);
// GET "/assets/{asset_id}/blackberry": an asset held in the cache re-encoded as a 96 x 96 PNG
// (deck_actions::render_legacy_asset_png) by a job on the wiring's blocking pool, never on the io
// threads; 404 for an identifier the cache does not hold (icon files are not read here), 415 for
// bytes that are no picture.
boost::asio::awaitable<HttpResponse> get_asset_png(const state::CompanionState& state,
                                                   RouteRequest request);

// The routes' checks of the token before any body is read (Router::route's guard), with the
// answers their handlers would give: the query's 400 rejection, then 401 for a missing or unknown
// token. GET "/device/status" and POST "/trackpad/input" read the query first; the asset routes
// the bearer value first, and GET "/assets/{asset_id}" logs its refusal.
RouteAdmission check_device_token(const state::CompanionState& state, const RouteRequestHead& head);
RouteAdmission check_asset_token(const state::CompanionState& state, const RouteRequestHead& head);
RouteAdmission check_legacy_asset_token(const state::CompanionState& state,
                                        const RouteRequestHead& head);

// An identifier that may name a file of the deck-icons folder (deck_actions::is_icon_file_name):
// "app-icon-" ... ".png" without "/", "\", "..", ":" or a control character.
bool is_app_icon_file_id(std::string_view id);

}  // namespace tessarix::server
