// The trackpad's client messages ("trackpad.event", "trackpad.mode", "touch.input") over
// websockets and cables, the check of each message of a POST "/trackpad/input" batch, and the
// intake that batch reaches. The intake itself (state::note_trackpad_activity,
// enqueue_trackpad_event) is the one every road of trackpad input ends in (state/client_events.h,
// trackpad_lane.h).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "dispatch/dispatcher.h"
#include "server/http/routes_status.h"
#include "state/wiring.h"

namespace tessarix::trackpad {
class SystemGestureWorker;
}  // namespace tessarix::trackpad

namespace tessarix::server {

inline constexpr std::string_view kTrackpadEventFailed = "trackpad.event failed: ";

// One element of a POST batch: a "trackpad.mode" with a boolean "active", or a "trackpad.event"
// that the batch road admits (trackpad::admit_trackpad_json_event: motion within ±10000, "dt" in
// (0, 0.25], at most 5 fingers, a known button or gesture). "reset" is not admitted here.
bool is_valid_trackpad_message(const records::JsonValue& message);

// The POST route's intake: the batch check above, and every event queued for the worker.
std::shared_ptr<TrackpadEventIntake> make_trackpad_intake();

// Puts the three message handlers into the table.
void add_trackpad_message_handlers(MessageTable& table);

// The departure step that ends a departed device's trackpad mode (its held button is let go of
// by the worker's reset).
void end_trackpad_mode_of(const state::CompanionState& state, const std::string& token);

// How the trackpad's system gestures reach `gestures`: through the remote keys' check of the key
// word (deck_actions::forward_system_space_key).
state::SystemKeyForwarder trackpad_system_key_forwarder(
    std::shared_ptr<trackpad::SystemGestureWorker> gestures);

}  // namespace tessarix::server
