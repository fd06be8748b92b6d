// The connection status: the connectionType transitions and their "state.patch" broadcasts, the
// registration released exactly once whatever way it goes, and the releases that change nothing.
#include "state/device_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records/json_writer.h"
#include "state/companion_data.h"
#include "state_fixture.h"

namespace tessarix::state {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kToken =
    "abababababababababababababababababababababababababababababababab";

class DeviceConnectionTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    add_device(std::string(kToken), phone("phone-1"));
    wiring_->departure = DepartureObservers{
        .camera_device_gone = {},
        .trackpad_client_mode_off = {},
        .release_held_input = {},
        .release_remote_keys = {},
        .cable_device_gone = [this](const CompanionState&,
                                    const std::string& token) { cable_gone_.push_back(token); },
    };
    events();
  }

  records::Device device() {
    auto data = state().state->lock();
    return data->registry.at(std::string(kToken));
  }
  std::optional<TransportCounts> counts() {
    auto data = state().state->lock();
    const auto found = data->live_transports.find(std::string(kToken));
    if (found == data->live_transports.end()) return std::nullopt;
    return found->second;
  }
  // The phone's entry in each broadcast device list, as compact text.
  std::vector<std::string> broadcast_phone_entries() {
    std::vector<std::string> entries;
    for (const auto& text : events()) {
      const records::JsonValue devices = testing::patched_devices(text);
      EXPECT_TRUE(devices.is_array()) << text;
      if (!devices.is_array()) continue;
      for (const auto& entry : *devices.as_array()) {
        if (*entry.get("id")->as_text() == "phone-1") {
          records::JsonObject shown = *entry.as_object();
          shown.erase("lastSeenAt");
          shown.erase("pairedAt");
          shown.erase("name");
          entries.push_back(records::to_compact_text(records::JsonValue(shown)));
        }
      }
    }
    return entries;
  }

  std::vector<std::string> cable_gone_;
};

TEST_F(DeviceConnectionTest, NetworkAndCableGiveBothAndEachCloseBroadcastsTheNewType) {
  DeviceConnection network = update_device_connection(state(), std::string(kToken), false);
  DeviceConnection cable = update_device_connection(state(), std::string(kToken), true);
  EXPECT_EQ(device().connection_type, "both");
  EXPECT_EQ(device().is_connected, true);

  set_device_connected(std::move(cable));
  EXPECT_EQ(device().connection_type, "network");
  EXPECT_THAT(cable_gone_, ElementsAre(std::string(kToken)));

  set_device_connected(std::move(network));
  EXPECT_EQ(device().is_connected, false);
  EXPECT_FALSE(device().connection_type);
  EXPECT_FALSE(counts());

  EXPECT_THAT(
      broadcast_phone_entries(),
      ElementsAre(
          R"({"connectionType":"network","id":"phone-1","isConnected":true,"platform":"android"})",
          R"({"connectionType":"both","id":"phone-1","isConnected":true,"platform":"android"})",
          R"({"connectionType":"network","id":"phone-1","isConnected":true,"platform":"android"})",
          R"({"id":"phone-1","isConnected":false,"platform":"android"})"));
  EXPECT_THAT(cable_gone_, ElementsAre(std::string(kToken)));  // a network close never ends them
}

TEST_F(DeviceConnectionTest, ClosingOneOfTwoNetworkSessionsOnlyMarksTheDeviceSeen) {
  DeviceConnection first = update_device_connection(state(), std::string(kToken), false);
  DeviceConnection second = update_device_connection(state(), std::string(kToken), false);
  events();
  clock_->advance(std::chrono::seconds(7));

  first.reset();

  EXPECT_EQ(device().connection_type, "network");
  EXPECT_EQ(device().last_seen_at, "2024-01-01T00:00:07.000Z");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(counts(), (TransportCounts{1, 0}));
}

TEST_F(DeviceConnectionTest, ARegistrationIsReleasedExactlyOnceWhicheverWayItGoes) {
  {
    DeviceConnection original = update_device_connection(state(), std::string(kToken), false);
    DeviceConnection moved(std::move(original));
    EXPECT_FALSE(original.holds_connection());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.holds_connection());
    original.reset();  // a moved-from registration releases nothing
    EXPECT_EQ(counts(), (TransportCounts{1, 0}));
  }
  EXPECT_FALSE(counts());

  DeviceConnection first = update_device_connection(state(), std::string(kToken), false);
  DeviceConnection second = update_device_connection(state(), std::string(kToken), true);
  EXPECT_EQ(counts(), (TransportCounts{1, 1}));
  first = std::move(second);  // releases the network registration, keeps the cable one
  EXPECT_EQ(counts(), (TransportCounts{0, 1}));
  first.reset();
  first.reset();
  EXPECT_FALSE(counts());
  set_device_connected(std::move(first));
  EXPECT_FALSE(counts());
  EXPECT_THAT(cable_gone_, ElementsAre(std::string(kToken)));
}

TEST_F(DeviceConnectionTest, AReleaseAfterRevocationChangesNothing) {
  DeviceConnection connection = update_device_connection(state(), std::string(kToken), true);
  {
    auto data = state().state->lock();
    data->registry.erase(std::string(kToken));
    data->live_transports.erase(std::string(kToken));
  }
  events();
  connection.reset();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(cable_gone_.empty());
}

TEST_F(DeviceConnectionTest, AnUnregisteredTokenIsCountedButChangesNoDevice) {
  DeviceConnection connection = update_device_connection(state(), "not-paired", false);
  {
    auto data = state().state->lock();
    EXPECT_EQ(data->live_transports.at("not-paired"), (TransportCounts{1, 0}));
  }
  connection.reset();
  EXPECT_TRUE(events().empty());
  auto data = state().state->lock();
  EXPECT_FALSE(data->live_transports.contains("not-paired"));
}

TEST_F(DeviceConnectionTest, ACableReleaseWhoseCounterWasAlreadyZeroEndsNoSecondScreen) {
  DeviceConnection network = update_device_connection(state(), std::string(kToken), false);
  DeviceConnection cable = update_device_connection(state(), std::string(kToken), true);
  {
    auto data = state().state->lock();
    data->live_transports.at(std::string(kToken)).cable = 0;
  }
  cable.reset();
  EXPECT_TRUE(cable_gone_.empty());
  EXPECT_EQ(counts(), (TransportCounts{1, 0}));
}

TEST_F(DeviceConnectionTest, AnAbsentConnectedFlagChangesOnlyWhenTheDeviceConnects) {
  auto data = state().state->lock();
  records::Device& phone_device = data->registry.at(std::string(kToken));
  ASSERT_FALSE(phone_device.is_connected);
  EXPECT_FALSE(update_connection_type(*data, kToken, *clock_));
  EXPECT_EQ(phone_device.is_connected, false);
  EXPECT_EQ(phone_device.last_seen_at, "2024-01-01T00:00:00.000Z");  // not connected: not seen

  data->live_transports[std::string(kToken)] = TransportCounts{0, 2};
  clock_->advance(std::chrono::seconds(1));
  EXPECT_TRUE(update_connection_type(*data, kToken, *clock_));
  EXPECT_EQ(phone_device.connection_type, "cable");
  EXPECT_EQ(phone_device.last_seen_at, "2024-01-01T00:00:01.000Z");
  EXPECT_EQ(data->snapshot.devices.size(), data->registry.size());
  EXPECT_FALSE(update_connection_type(*data, kToken, *clock_));
  EXPECT_FALSE(update_connection_type(*data, "unknown", *clock_));
}

}  // namespace
}  // namespace tessarix::state
