// A companion state for the server tests: a private configuration folder, a ManualClock, the
// data protection stand-in, the trackpad worker's commands collected on a channel, and a wiring
// of the test's own: the dispatcher's stand-ins, a small blocking pool and the platform's
// stand-ins. A test changes the wiring (wiring_) before it starts what reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/recording_shell_opener.h"
#include "platform/standin/standin_clipboard.h"
#include "platform/standin/standin_data_protection.h"
#include "platform/standin/standin_media_session.h"
#include "records/device_records.h"
#include "runtime/blocking_pool.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "dispatch/dispatcher.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/wiring.h"
#include "state/workers.h"
#include "test_files.h"

namespace tessarix::server::testing {

class ServerStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
    auto [sender, receiver] = runtime::make_channel<std::string>();
    ended_trackpad_clients_ =
        std::make_unique<runtime::ChannelReceiver<std::string>>(std::move(receiver));
    wiring_->messages = messages_;
    wiring_->blocking = &pool_;
    wiring_->platform = state::PlatformFacilities{
        .input_injector = injector_,
        .gamepad_bus = std::make_shared<platform::RecordingGamepadBus>(),
        .media_session = std::make_shared<platform::StandinMediaSession>(),
        .shell_opener = std::make_shared<platform::RecordingShellOpener>(),
        .clipboard = std::make_shared<platform::StandinClipboard>(),
        .usb_bus = nullptr,
        .displays = nullptr,
        .virtual_camera = nullptr,
    };
    state::CompanionStateOptions options;
    options.wiring = wiring_;
    options.clock = clock_;
    options.data_protection = std::make_shared<platform::StandinDataProtection>();
    options.trackpad_handler = [sender](state::TrackpadCommand&& command) {
      // Events (POST "/trackpad/input" queues them) are not what these tests look at.
      if (const auto* ended = std::get_if<state::EndTrackpadClient>(&command)) {
        (void)sender.send(ended->token);
      }
    };
    auto started = state::try_new_companion_state(std::move(options));
    ASSERT_TRUE(started) << started.error();
    state_ = std::make_unique<state::CompanionState>(std::move(started->state));
    desktop_token_ = std::move(started->desktop_token);
  }

  state::CompanionState& state() { return *state_; }

  // Pairs a device under `token` directly in the registry.
  void pair_device(const std::string& token, const std::string& platform = "android") {
    auto data = state_->state->lock();
    data->registry[token] = records::Device{.id = "id-" + token.substr(0, 4),
                                            .name = "Phone",
                                            .platform = platform,
                                            .paired_at = "2024-01-01T00:00:00.000Z",
                                            .last_seen_at = std::nullopt,
                                            .is_connected = std::nullopt,
                                            .connection_type = std::nullopt};
  }

  // Before the state: the pool joins its jobs after the state's copies in the fixture are gone.
  tessarix::runtime::BlockingPool pool_{2};
  std::shared_ptr<platform::RecordingInputInjector> injector_ =
      std::make_shared<platform::RecordingInputInjector>();
  std::shared_ptr<MessageTable> messages_ = std::make_shared<MessageTable>();
  std::shared_ptr<state::Wiring> wiring_ = std::make_shared<state::Wiring>();
  testing_support::TempFolder folder_{"server"};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::unique_ptr<runtime::ChannelReceiver<std::string>> ended_trackpad_clients_;
  std::unique_ptr<state::CompanionState> state_;
  std::string desktop_token_;
};

}  // namespace tessarix::server::testing
