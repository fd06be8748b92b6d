// The second screen's status as devices and the web interface see it: one session's status as a
// JSON value, and the list of session entries that pairs each status with its device.
#pragma once

#include "records/json_value.h"
#include "records/status_records.h"
#include "second_screen/display_manager.h"
#include "state/companion_state.h"

namespace tessarix::second_screen {

// The 19 keys, in ascending byte order; displayId and deviceModel null when absent.
records::JsonValue second_screen_status_to_json(const records::SecondScreenStatus& status);

// One entry per session, in listing order, with its device looked up in the registry under the
// "state" lock (taken after the table's lock is let go).
records::JsonValue build_second_screen_status(const state::CompanionState& state,
                                              DisplayManager& manager);

// The state's session table; nullptr where the wiring has none.
DisplayManager* display_manager(const state::CompanionState& state);

}  // namespace tessarix::second_screen
