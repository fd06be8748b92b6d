// Client event delivery: which client receives which published event (`should_deliver_to_client`),
// the trackpad-mode switches that change that decision (`enter_trackpad_mode`,
// `leave_trackpad_mode`), and the system-wide trackpad activity deadline both read. Publishing itself is broadcast_json
// (state/broadcast.h); each session writer calls the decision for its own client.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "state/broadcast.h"
#include "state/companion_state.h"

namespace tessarix::state {

// Every trackpad or keyboard input, and every entry into trackpad mode, holds media and metrics
// patches back from trackpad-mode clients for this long.
inline constexpr std::chrono::seconds kTrackpadActivityHold{3};

// Moves the trackpad activity deadline to now + kTrackpadActivityHold on the state's clock.
void note_trackpad_activity(const state::CompanionState& state);

// True while now is before the deadline; a deadline that has passed is cleared here.
bool read_trackpad_activity(const state::CompanionState& state);

// True when the "state" part of a "state.patch" is not empty and every key is "music", "lyrics"
// or "system".
bool is_media_or_metrics_patch(const records::JsonObject& patch_state);

// Whether the client holding `token` receives the published `event_text`: clipboard consent,
// "desktopOnly", "targetToken", the paired-device registry and, for trackpad-mode clients, the
// hold-back of media and metrics patches. Text that is not JSON reaches every registered client.
// Takes the clipboard consent, "state", "trackpad client" and "trackpad activity" locks one after
// the other, never two at once.
bool should_deliver_to_client(const state::CompanionState& state, std::string_view token,
                              std::string_view event_text);
// The same decision from the event's summary (state/broadcast.h): what a session writer calls for
// every event, without reading the text again.
bool should_deliver_to_client(const state::CompanionState& state, const std::string& token,
                              const state::EventSummary& event);

// The token joins the trackpad-client set and trackpad activity is noted; nothing is published.
void enter_trackpad_mode(const state::CompanionState& state, const std::string& token);

// The trackpad worker lets go of the token, the token leaves the set (the deadline is cleared when
// the set becomes empty) and, only when the token was in the set, the client gets one
// "state.snapshot" with its "targetToken" so that it catches up on the patches it was not sent.
void leave_trackpad_mode(const state::CompanionState& state, const std::string& token);

}  // namespace tessarix::state
