// The paired-device registry: the exact file with protected tokens, the keeping of a file that
// did not read at start, revocation and the reset of computer pairings with their side effects in
// order, and the small lookups.
#include "state/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "records/json_writer.h"
#include "records/record.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/pairing.h"
#include "state_fixture.h"

namespace tessarix::state {
namespace {

using platform::StandinDataProtection;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kPhoneToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kComputerToken1 =
    "1111111111111111111111111111111111111111111111111111111111111111";
constexpr std::string_view kComputerToken2 =
    "2222222222222222222222222222222222222222222222222222222222222222";

class RegistryTest : public testing::StateFixture {};

TEST_F(RegistryTest, SavesTheIndentedFileWithProtectedTokensAndNoLiveFields) {
  records::Device device = phone("8a7b2c3d-0000-4000-8000-000000000001");
  device.is_connected = true;
  device.connection_type = "both";
  add_device(std::string(kPhoneToken), device);

  auto data = state().state->lock();
  ASSERT_TRUE(save_paired_devices(state(), *data));
  EXPECT_EQ(paired_devices_file(),
            "[\n"
            "  {\n"
            "    \"token\": \"" +
                StandinDataProtection::marker_form(kPhoneToken) +
                "\",\n"
                "    \"device\": {\n"
                "      \"id\": \"8a7b2c3d-0000-4000-8000-000000000001\",\n"
                "      \"name\": \"Phone\",\n"
                "      \"platform\": \"android\",\n"
                "      \"pairedAt\": \"2024-01-01T00:00:00.000Z\",\n"
                "      \"lastSeenAt\": \"2024-01-01T00:00:00.000Z\"\n"
                "    }\n"
                "  }\n"
                "]");
  EXPECT_THAT(paired_devices_file(), ::testing::Not(HasSubstr(kPhoneToken)));
  // The registry itself keeps the plain token and the live fields.
  EXPECT_EQ(data->registry.at(std::string(kPhoneToken)).connection_type, "both");
}

TEST_F(RegistryTest, TheDesktopDeviceAloneSavesAnEmptyListAndADeviceWithoutLastSeenHasFourKeys) {
  {
    auto data = state().state->lock();
    ASSERT_TRUE(save_paired_devices(state(), *data));
  }
  EXPECT_EQ(paired_devices_file(), "[]");

  records::Device device = phone("d1");
  device.last_seen_at.reset();
  device.platform = "Desktop";  // only the exact word is the desktop's
  add_device(std::string(kPhoneToken), device);
  auto data = state().state->lock();
  ASSERT_TRUE(save_paired_devices(state(), *data));
  auto stored = parse_paired_devices_file(paired_devices_file(), *protection_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].token, kPhoneToken);
  EXPECT_EQ((*stored)[0].device.platform, "Desktop");
  EXPECT_FALSE((*stored)[0].device.last_seen_at);
  EXPECT_EQ(records::to_json_value((*stored)[0].device).as_object()->size(), 4u);
}

TEST_F(RegistryTest, PlainTokensFromAnOlderFileStayPairedAndAreStoredProtectedOnTheNextSave) {
  put(std::string(kPairedDevicesFileName),
      "[{\"token\": \"" + std::string(kPhoneToken) +
          "\", \"device\": {\"id\": \"d1\", \"name\": \"Old\", \"platform\": \"ios\", "
          "\"pairedAt\": \"2023-05-05T00:00:00.000Z\", \"color\": \"red\"}}]");
  auto data = state().state->lock();
  ASSERT_TRUE(data->registry.contains(std::string(kPhoneToken)));
  ASSERT_TRUE(save_paired_devices(state(), *data));
  const std::string saved = paired_devices_file();
  EXPECT_THAT(saved, HasSubstr(StandinDataProtection::marker_form(kPhoneToken)));
  EXPECT_THAT(saved, ::testing::Not(HasSubstr("\"" + std::string(kPhoneToken) + "\"")));
  EXPECT_THAT(saved, ::testing::Not(HasSubstr("color")));
  EXPECT_THAT(testing_support::names_in(folder_.path()),
              ::testing::Not(::testing::Contains(StartsWith("paired-devices.json.corrupt"))));
}

TEST_F(RegistryTest, AProtectFailureFailsTheSaveAndWritesNothingInClear) {
  const std::string before = "[]";
  put(std::string(kPairedDevicesFileName), before);
  add_device(std::string(kPhoneToken), phone("d1"));
  protection_->fail_protect_with(
      platform::ProtectError{platform::ProtectError::Kind::key_unavailable, "no key"});

  auto data = state().state->lock();
  const auto saved = save_paired_devices(state(), *data);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::string(kTokenProtectionFailed) + "no key");
  EXPECT_THAT(saved.error(), ::testing::Not(HasSubstr(kPhoneToken)));
  EXPECT_EQ(paired_devices_file(), before);
  EXPECT_EQ(testing_support::names_in(folder_.path()).count("paired-devices.json"), 1u);
  for (const auto& name : testing_support::names_in(folder_.path())) {
    EXPECT_THAT(file(name), ::testing::Not(HasSubstr(kPhoneToken))) << name;
  }
}

TEST_F(RegistryTest, AFileThatDidNotReadAtStartIsKeptAsideBeforeTheFirstSaveOnly) {
  put(std::string(kPairedDevicesFileName), "{ not a device list");
  {
    auto data = state().state->lock();
    EXPECT_EQ(data->registry.size(), 1u);  // start-up passed over it silently
  }
  add_device(std::string(kPhoneToken), phone("d1"));
  {
    auto data = state().state->lock();
    ASSERT_TRUE(save_paired_devices(state(), *data));
    ASSERT_TRUE(save_paired_devices(state(), *data));
  }
  std::vector<std::string> kept;
  for (const auto& name : testing_support::names_in(folder_.path())) {
    if (name.starts_with("paired-devices.json.corrupt-")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "paired-devices.json.corrupt-20240101T000000Z");
  EXPECT_EQ(file(kept[0]), "{ not a device list");
  EXPECT_TRUE(parse_paired_devices_file(paired_devices_file(), *protection_));
}

// Takes away every variable the configuration folder could come from, and puts them back.
class NoConfigurationFolder {
 public:
  NoConfigurationFolder() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~NoConfigurationFolder() {
    for (std::size_t k = 0; k < kNames.size(); ++k) {
      if (saved_[k]) ::setenv(kNames[k], saved_[k]->c_str(), 1);
    }
  }

 private:
  static constexpr std::array<const char*, 4> kNames = {"TESSARIX_CONFIG_DIR", "XDG_CONFIG_HOME",
                                                        "HOME", "APPDATA"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(RegistryTest, WithoutAConfigurationFolderTheSaveFailsAndPersistGoesOn) {
  add_device(std::string(kPhoneToken), phone("d1"));
  auto data = state().state->lock();
  const NoConfigurationFolder no_folder;
  ASSERT_FALSE(config_dir());
  const auto saved = save_paired_devices(state(), *data);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "configuration directory unavailable");
  persist_device_registry(state(), *data);
  EXPECT_TRUE(data->registry.contains(std::string(kPhoneToken)));
}

TEST_F(RegistryTest, TheMessageFormLeavesAbsentKeysOutAndListsKeysInByteOrder) {
  records::Device full = phone("d1");
  full.is_connected = false;
  full.connection_type = "cable";
  records::Device bare = phone("d2");
  bare.last_seen_at.reset();
  EXPECT_EQ(records::to_compact_text(devices_to_value({full, bare})),
            "[{\"connectionType\":\"cable\",\"id\":\"d1\",\"isConnected\":false,"
            "\"lastSeenAt\":\"2024-01-01T00:00:00.000Z\",\"name\":\"Phone\","
            "\"pairedAt\":\"2024-01-01T00:00:00.000Z\",\"platform\":\"android\"},"
            "{\"id\":\"d2\",\"name\":\"Phone\",\"pairedAt\":\"2024-01-01T00:00:00.000Z\","
            "\"platform\":\"android\"}]");
}

TEST_F(RegistryTest, TouchingAKnownTokenSetsLastSeenWithoutRebuildingTheList) {
  add_device(std::string(kPhoneToken), phone("d1"));
  clock_->advance(std::chrono::milliseconds(1500));
  auto data = state().state->lock();
  EXPECT_TRUE(touch_device_by_token(*data, kPhoneToken, *clock_));
  EXPECT_EQ(data->registry.at(std::string(kPhoneToken)).last_seen_at, "2024-01-01T00:00:01.500Z");
  for (const auto& device : data->snapshot.devices) {
    if (device.id == "d1") {
      EXPECT_EQ(device.last_seen_at, "2024-01-01T00:00:00.000Z");
    }
  }
  EXPECT_FALSE(touch_device_by_token(*data, "unknown", *clock_));
  rebuild_device_list(*data);
  EXPECT_EQ(collect_device_views(data->registry).size(), data->snapshot.devices.size());
}

TEST_F(RegistryTest, RevokingRunsTheDepartureStepsInOrderAndSendsTheTokenOnce) {
  const std::string token(kPhoneToken);
  add_device(token, phone("phone-1"));
  add_device(std::string(kComputerToken1), phone("other", "computer"));
  std::vector<std::string> steps;
  wiring_->departure = DepartureObservers{
      .camera_device_gone =
          [&](const CompanionState&, const std::string& t) {
            // The controller was released before this step.
            EXPECT_FALSE(*state().gamepad->active_token->lock());
            steps.push_back("camera " + t);
          },
      .trackpad_client_mode_off = [&](const CompanionState&,
                                      const std::string& t) { steps.push_back("trackpad " + t); },
      .release_held_input = {},
      .release_remote_keys = {},
      .cable_device_gone = {},
  };
  *state().gamepad->active_token->lock() = token;
  FastLaneSession own_session;
  own_session.owner_token = token;
  FastLaneSession other_session;
  other_session.owner_token = std::string(kComputerToken1);
  state().fast_lane_sessions->lock()->push_back(own_session);
  state().fast_lane_sessions->lock()->push_back(other_session);
  {
    auto data = state().state->lock();
    data->live_transports[token] = TransportCounts{1, 0};
    data->confirmed_pairings["request-id-000001"] =
        ConfirmedPairing{"s", "10.0.0.2", token, phone("phone-1"), clock_->steady_now()};
    data->confirmed_pairings["request-id-000002"] = ConfirmedPairing{
        "s", "10.0.0.3", std::string(kComputerToken1), phone("other"), clock_->steady_now()};
  }
  events();

  EXPECT_TRUE(revoke_device(state(), "phone-1"));

  EXPECT_THAT(steps, ElementsAre("camera " + token, "trackpad " + token));
  EXPECT_THAT(revoked_tokens(), ElementsAre(token));
  const auto fast_lane = *state().fast_lane_sessions->lock();
  ASSERT_EQ(fast_lane.size(), 1u);
  EXPECT_EQ(fast_lane[0].owner_token, kComputerToken1);
  {
    auto data = state().state->lock();
    EXPECT_FALSE(data->registry.contains(token));
    EXPECT_FALSE(data->live_transports.contains(token));
    EXPECT_FALSE(data->confirmed_pairings.contains("request-id-000001"));
    EXPECT_TRUE(data->confirmed_pairings.contains("request-id-000002"));
  }
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], StartsWith("{\"state\":{\"devices\":["));
  EXPECT_THAT(sent[0], HasSubstr("\"type\":\"state.patch\"}"));
  EXPECT_THAT(sent[0], ::testing::Not(HasSubstr("phone-1")));
  EXPECT_EQ(testing::patched_devices(sent[0]).as_array()->size(), 2u);
  EXPECT_THAT(paired_devices_file(), ::testing::Not(HasSubstr("phone-1")));
  EXPECT_THAT(paired_devices_file(), HasSubstr("other"));

  // Gone now; nothing more is sent.
  EXPECT_FALSE(revoke_device(state(), "phone-1"));
  EXPECT_TRUE(revoked_tokens().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(RegistryTest, TheDesktopDeviceIsNeverRevoked) {
  EXPECT_FALSE(revoke_device(state(), "desktop-dev"));
  EXPECT_FALSE(revoke_device(state(), "no-such-id"));
  EXPECT_TRUE(revoked_tokens().empty());
  EXPECT_TRUE(events().empty());
  auto data = state().state->lock();
  EXPECT_TRUE(data->registry.contains(desktop_token()));
}

TEST_F(RegistryTest, ResettingComputerPairingsKeepsPhonesClosesTheSessionAndSaves) {
  add_device(std::string(kPhoneToken), phone("phone-1"));
  add_device(std::string(kComputerToken1), phone("pc-1", "computer"));
  add_device(std::string(kComputerToken2), phone("pc-2", "computer"));
  std::vector<std::string> held;
  wiring_->departure = DepartureObservers{
      .camera_device_gone = {},
      .trackpad_client_mode_off = {},
      .release_held_input = [&](const CompanionState&,
                                const std::string& token) { held.push_back(token); },
      .release_remote_keys = {},
      .cable_device_gone = {},
  };
  start_pairing(state());
  {
    auto data = state().state->lock();
    data->confirmed_pairings["request-id-computer"] = ConfirmedPairing{
        "s", "10.0.0.2", std::string(kComputerToken1), phone("pc-1", "computer"), {}};
  }
  events();

  EXPECT_TRUE(reset_computer_pairings(state()));

  auto revoked = revoked_tokens();
  EXPECT_THAT(revoked, ::testing::UnorderedElementsAre(std::string(kComputerToken1),
                                                       std::string(kComputerToken2)));
  EXPECT_EQ(held, revoked);  // each token's steps run in the same order
  {
    auto data = state().state->lock();
    EXPECT_EQ(data->registry.size(), 2u);
    EXPECT_TRUE(data->registry.contains(std::string(kPhoneToken)));
    EXPECT_FALSE(data->pairing_session);
    EXPECT_TRUE(data->confirmed_pairings.empty());
    EXPECT_EQ(data->snapshot.devices.size(), 2u);
  }
  const auto stored = parse_paired_devices_file(paired_devices_file(), *protection_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].device.id, "phone-1");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(RegistryTest, ResettingOverAnUnreadableFileRemovesInMemoryOnlyAndLeavesTheFile) {
  put(std::string(kPairedDevicesFileName), "garbage");
  add_device(std::string(kComputerToken1), phone("pc-1", "computer"));

  const auto result = reset_computer_pairings(state());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kRegistryUnreadable);
  EXPECT_EQ(paired_devices_file(), "garbage");
  EXPECT_THAT(revoked_tokens(), ElementsAre(std::string(kComputerToken1)));
  auto data = state().state->lock();
  EXPECT_FALSE(data->registry.contains(std::string(kComputerToken1)));
}

TEST(RegistryLookups, ComputersAreCountedByTheExactWord) {
  DeviceRegistry registry;
  registry["a"] = testing::StateFixture::phone("a", "computer");
  registry["b"] = testing::StateFixture::phone("b", "Computer");
  registry["c"] = testing::StateFixture::phone("c", "computers");
  registry["d"] = testing::StateFixture::phone("d", "computer");
  EXPECT_EQ(count_computer_devices(registry), 2u);
  EXPECT_TRUE(is_computer_platform("computer"));
  EXPECT_FALSE(is_computer_platform("Computer"));
  EXPECT_FALSE(is_computer_platform("computers"));
  EXPECT_FALSE(is_computer_platform(std::nullopt));
}

TEST_F(RegistryTest, DeviceIdsAreFoundOnlyUnderAHeldLock) {
  add_device(std::string(kPhoneToken), phone("phone-1"));
  EXPECT_EQ(device_id_for_token(state().state->lock(), kPhoneToken), "phone-1");
  EXPECT_EQ(device_id_for_token(state().state->lock(), "unknown"), std::nullopt);
  EXPECT_EQ(device_id_for_token(std::nullopt, kPhoneToken), std::nullopt);
  // The lock was released by each call.
  EXPECT_EQ(device_id_for_owned_token(state(), kPhoneToken), "phone-1");
  EXPECT_EQ(device_id_for_owned_token(state(), std::nullopt), std::nullopt);
}

TEST(DeviceTokens, AreSixtyFourLowerCaseHexCharactersAndFresh) {
  const std::string first = new_device_token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_device_token());
}

}  // namespace
}  // namespace tessarix::state
