// A companion state for the registry, pairing and connection tests: a fresh configuration folder,
// a ManualClock, the data-protection and network-interface stand-ins, and receivers on both
// broadcast channels subscribed before anything happens.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/standin/standin_data_protection.h"
#include "platform/standin/standin_network_interfaces.h"
#include "records/json_reader.h"
#include "runtime/clock.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/departure_hooks.h"
#include "state/stored_state.h"
#include "state/wiring.h"
#include "test_files.h"

namespace tessarix::state::testing {

class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", folder_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
  }

  // Builds the state once; a test that prepares files first calls it after writing them.
  CompanionState& start() {
    if (!start_) {
      auto started =
          try_new_companion_state(CompanionStateOptions{.clock = clock_,
                                                        .data_protection = protection_,
                                                        .trackpad_handler = {},
                                                        .network_interfaces = interfaces_,
                                                        .wiring = wiring_});
      EXPECT_TRUE(started) << (started ? "" : started.error());
      start_ = std::make_unique<CompanionStart>(std::move(*started));
      events_ = std::make_unique<runtime::BroadcastReceiver<records::ClientEvent>>(
          start_->state.events.subscribe());
      revocations_ = std::make_unique<runtime::BroadcastReceiver<std::string>>(
          start_->state.revocations.subscribe());
    }
    return start_->state;
  }
  CompanionState& state() { return start(); }
  const std::string& desktop_token() {
    start();
    return start_->desktop_token;
  }

  // Puts a device straight into the registry (and the snapshot's list), as pairing would.
  void add_device(const std::string& token, records::Device device) {
    auto data = state().state->lock();
    data->registry.insert_or_assign(token, std::move(device));
    data->snapshot.devices.clear();
    for (const auto& [key, value] : data->registry) data->snapshot.devices.push_back(value);
  }

 public:
  static records::Device phone(std::string id, std::string platform = "android") {
    return records::Device{std::move(id),
                           "Phone",
                           std::move(platform),
                           "2024-01-01T00:00:00.000Z",
                           "2024-01-01T00:00:00.000Z",
                           std::nullopt,
                           std::nullopt};
  }

  // The texts of the events, or the revoked tokens, waiting for the receiver.
  template <typename Message>
  static std::vector<std::string> drain(runtime::BroadcastReceiver<Message>& receiver) {
    std::vector<std::string> texts;
    for (;;) {
      auto received = receiver.try_receive();
      if (received.status != runtime::ReceiveStatus::message) return texts;
      texts.push_back(text_of(*received.message));
    }
  }
  static const std::string& text_of(const std::string& token) { return token; }
  static const std::string& text_of(const records::ClientEvent& event) { return event.text; }

 protected:
  std::vector<std::string> events() {
    start();
    return drain(*events_);
  }
  std::vector<std::string> revoked_tokens() {
    start();
    return drain(*revocations_);
  }

  std::string file(const std::string& name) {
    return testing_support::contents_of(folder_.path() / name);
  }
  void put(const std::string& name, const std::string& contents) {
    testing_support::put_file(folder_.path() / name, contents);
  }
  std::string paired_devices_file() { return file(std::string(kPairedDevicesFileName)); }

  testing_support::TempFolder folder_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::StandinDataProtection> protection_ =
      std::make_shared<platform::StandinDataProtection>();
  std::shared_ptr<platform::StandinNetworkInterfaces> interfaces_ =
      std::make_shared<platform::StandinNetworkInterfaces>();
  // No observers until a test sets the ones it watches, before it starts what runs them.
  std::shared_ptr<Wiring> wiring_ = std::make_shared<Wiring>();

 private:
  std::unique_ptr<CompanionStart> start_;
  std::unique_ptr<runtime::BroadcastReceiver<records::ClientEvent>> events_;
  std::unique_ptr<runtime::BroadcastReceiver<std::string>> revocations_;
};

// The "devices" list of a "state.patch" text, or an empty value when the text is none.
inline records::JsonValue patched_devices(const std::string& text) {
  auto value = records::parse_json_value_text(text);
  if (!value) return {};
  const records::JsonValue* state = value->get("state");
  if (state == nullptr || state->get("devices") == nullptr) return {};
  return *state->get("devices");
}

}  // namespace tessarix::state::testing
