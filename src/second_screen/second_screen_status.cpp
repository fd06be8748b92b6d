// Status values and session entries of the second screen.
#include "second_screen/second_screen_status.h"

#include <utility>

#include "records/record.h"
#include "state/registry.h"
#include "state/wiring.h"

namespace tessarix::second_screen {

records::JsonValue second_screen_status_to_json(const records::SecondScreenStatus& status) {
  return records::to_json_value(status);
}

records::JsonValue build_second_screen_status(const state::CompanionState& state,
                                              DisplayManager& manager) {
  std::vector<state::DisplaySessionRecord> records;
  for (auto& listed : list_display_sessions(manager)) {
    auto name = listed.status.device_model;
    records.push_back({std::move(listed.key), std::move(name), std::move(listed.status)});
  }
  auto data = state.state->lock();
  return state::display_session_entries(std::move(records), *data);
}

DisplayManager* display_manager(const state::CompanionState& state) {
  return state.wiring ? state.wiring->displays.get() : nullptr;
}

}  // namespace tessarix::second_screen
