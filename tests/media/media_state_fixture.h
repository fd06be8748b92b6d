// A companion state for the media tests: a private configuration folder, a ManualClock and the
// data protection stand-in, plus a subscription that collects the published messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/standin/standin_data_protection.h"
#include "records/json_reader.h"
#include "runtime/clock.h"
#include "state/companion_state.h"
#include "test_files.h"

namespace tessarix::media::testing {

class MediaState {
 public:
  explicit MediaState(const std::filesystem::path& folder) {
    ::setenv("TESSARIX_CONFIG_DIR", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data-home").c_str(), 1);
    state::CompanionStateOptions options;
    options.clock = clock;
    options.data_protection = std::make_shared<platform::StandinDataProtection>();
    options.trackpad_handler = [](state::TrackpadCommand&&) {};  // no worker thread
    auto started = state::try_new_companion_state(std::move(options));
    if (!started) throw std::runtime_error(started.error());
    shared = std::make_unique<state::CompanionState>(std::move(started->state));
    events = std::make_unique<runtime::BroadcastReceiver<records::ClientEvent>>(
        shared->events.subscribe());
  }

  // Every message published since the last call, parsed.
  std::vector<records::JsonValue> published() {
    std::vector<records::JsonValue> messages;
    while (true) {
      const auto received = events->try_receive();
      if (received.status == runtime::ReceiveStatus::empty ||
          received.status == runtime::ReceiveStatus::closed) {
        break;
      }
      if (!received.message) continue;
      if (auto value = records::parse_json_value_text(received.message->text)) {
        messages.push_back(std::move(*value));
      }
    }
    return messages;
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::unique_ptr<state::CompanionState> shared;
  std::unique_ptr<runtime::BroadcastReceiver<records::ClientEvent>> events;
};

}  // namespace tessarix::media::testing
