// The trackpad's client messages ("trackpad.event", "trackpad.mode", "touch.input") over
// websockets and cables, the check of each message of a POST "/trackpad/input" batch, and the
// intake that batch reaches. The intake itself (state::note_trackpad_activity,
// enqueue_trackpad_event) is the one every road of trackpad input ends in (state/client_events.h,
// trackpad_lane.h).
#pragma once

#include <memory>
#include <string_view>

#include "records/json_value.h"
#include "server/http/routes_status.h"

namespace tessarix::server {

inline constexpr std::string_view kTrackpadEventFailed = "trackpad.event failed: ";

// One element of a POST batch: a "trackpad.mode" with a boolean "active", or a "trackpad.event"
// that the batch road admits (trackpad::admit_trackpad_json_event: motion within ±10000, "dt" in
// (0, 0.25], at most 5 fingers, a known button or gesture). "reset" is not admitted here.
bool is_valid_trackpad_message(const records::JsonValue& message);

// The POST route's intake: the batch check above, and every event queued for the worker.
std::shared_ptr<TrackpadEventIntake> make_trackpad_intake();

// Installs the three message handlers over the dispatcher's stand-ins; ties the trackpad's
// system gestures to the remote keys' forwarder (and that forwarder to the system-gesture
// worker); and fills the departure step that ends a departed device's trackpad mode (its held
// button is let go of by the worker's reset). Once, at start.
void install_trackpad_message_handlers();

}  // namespace tessarix::server
