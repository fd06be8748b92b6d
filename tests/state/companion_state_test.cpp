// The companion state as a whole: construction and its stops, what it reads from the
// configuration folder at start, the clipboard consent, metrics and the process-wide slots.
#include "state/companion_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/standin/standin_data_protection.h"
#include "records/json_writer.h"
#include "records/record.h"
#include "runtime/clock.h"
#include "state/companion_data.h"
#include "state/stored_state.h"
#include "state/timestamp.h"
#include "test_files.h"

namespace tessarix::state {
namespace {

using platform::StandinDataProtection;

class CompanionStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", folder_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
  }

  CompanionStateOptions options() {
    return CompanionStateOptions{
        .clock = clock_, .data_protection = protection_, .trackpad_handler = {}};
  }

  CompanionStart start() {
    auto started = try_new_companion_state(options());
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return std::move(*started);
  }

  void write(const std::string& name, const std::string& contents) {
    testing_support::put_file(folder_.path() / name, contents);
  }
  std::string read(const std::string& name) {
    return testing_support::contents_of(folder_.path() / name);
  }

  testing_support::TempFolder folder_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<StandinDataProtection> protection_ = std::make_shared<StandinDataProtection>();
};

bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(CompanionStateTest, EachStartMakesAFreshDesktopTokenAndOneDesktopDevice) {
  auto first = start();
  auto second = start();
  EXPECT_EQ(first.desktop_token.size(), 64u);
  EXPECT_TRUE(is_lower_hex(first.desktop_token));
  EXPECT_NE(first.desktop_token, second.desktop_token);

  auto data = first.state.state->lock();
  ASSERT_EQ(data->registry.size(), 1u);
  const records::Device& desktop = data->registry.at(first.desktop_token);
  EXPECT_EQ(desktop.id, "desktop-dev");
  EXPECT_EQ(desktop.name, "Desktop UI");
  EXPECT_EQ(desktop.platform, "desktop");
  EXPECT_EQ(desktop.paired_at, "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(desktop.is_connected, true);
  EXPECT_FALSE(desktop.connection_type);
  ASSERT_EQ(data->snapshot.devices.size(), 1u);
  EXPECT_EQ(data->snapshot.devices[0], desktop);
  EXPECT_EQ(data->snapshot.desktop_platform, "windows");
  EXPECT_EQ(data->snapshot.system.updated_at, "2024-01-01T00:00:00.000Z");
}

TEST_F(CompanionStateTest, WithoutConfigurationFolderTheStartStops) {
  ::unsetenv("TESSARIX_CONFIG_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto started = try_new_companion_state(options());
  ASSERT_FALSE(started);
  EXPECT_EQ(
      started.error(),
      "failed to initialize the Tessarix transport identity: configuration directory unavailable");
  EXPECT_EXIT(
      new_companion_state(options()), ::testing::ExitedWithCode(1),
      "failed to initialize the Tessarix transport identity: configuration directory unavailable");
}

struct ConsentCase {
  const char* contents;  // nullptr: no file
  bool expected;
};

class ClipboardConsentAtStart : public CompanionStateTest,
                                public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(ClipboardConsentAtStart, OnlyABooleanTrueTurnsSharingOn) {
  if (GetParam().contents != nullptr) write("privacy.json", GetParam().contents);
  auto started = start();
  EXPECT_EQ(is_clipboard_sharing_enabled(*started.state.clipboard), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(CompanionState, ClipboardConsentAtStart,
                         ::testing::Values(ConsentCase{R"({"clipboardSharing": true})", true},
                                           ConsentCase{R"({"clipboardSharing": false})", false},
                                           ConsentCase{R"({"clipboardSharing": "true"})", false},
                                           ConsentCase{R"({"clipboardSharing": 1})", false},
                                           ConsentCase{"[true]", false}, ConsentCase{"", false},
                                           ConsentCase{"{", false}, ConsentCase{nullptr, false}));

TEST_F(CompanionStateTest, ClipboardSharingCommand) {
  auto started = start();
  ClipboardBridge& bridge = *started.state.clipboard;
  *bridge.current->lock() = ClipboardItem{"secret"};

  auto on = set_clipboard_sharing_enabled(bridge, true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(*on);
  EXPECT_TRUE(is_clipboard_sharing_enabled(bridge));
  EXPECT_EQ(read("privacy.json"), R"({"clipboardSharing":true})");
  EXPECT_FALSE(*bridge.current->lock()) << "changing the consent clears the shared item";

  // privacy.json cannot be written when the configuration folder is a regular file.
  const auto blocked = folder_.path() / "blocked";
  std::ofstream(blocked) << "x";
  ::setenv("TESSARIX_CONFIG_DIR", (blocked / "inner").c_str(), 1);
  auto off = set_clipboard_sharing_enabled(bridge, false);
  EXPECT_FALSE(off);
  EXPECT_FALSE(is_clipboard_sharing_enabled(bridge))
      << "switching off takes effect even when unsaved";
  auto on_again = set_clipboard_sharing_enabled(bridge, true);
  EXPECT_FALSE(on_again);
  EXPECT_FALSE(is_clipboard_sharing_enabled(bridge)) << "switching on needs the file to hold true";

  ::unsetenv("TESSARIX_CONFIG_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto no_folder = set_clipboard_sharing_enabled(bridge, true);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "configuration directory unavailable");
}

class UnreadablePairedDevices : public CompanionStateTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadablePairedDevices, StartWithTheDesktopDeviceAloneAndLeaveTheFile) {
  write("paired-devices.json", GetParam());
  auto started = start();
  EXPECT_EQ(started.state.state->lock()->registry.size(), 1u);
  EXPECT_EQ(read("paired-devices.json"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(CompanionState, UnreadablePairedDevices,
                         ::testing::Values("[]", "not json", "{}", R"([{"token":"t"}])"));

TEST_F(CompanionStateTest, PairedDevicesLoadWithProtectedAndPlainTokens) {
  const std::string protected_token = StandinDataProtection::marker_form(std::string(64, 'a'));
  write("paired-devices.json", R"([
  {"token": ")" + protected_token +
                                   R"(", "device": {"id": "one", "name": "Phone", "platform": "ios",
   "pairedAt": "2024-01-01T00:00:00.000Z", "isConnected": true}},
  {"token": "plain-token", "device": ["two", "Tablet", "android", "2024-01-02T00:00:00.000Z", null, null, null]}
])");
  auto started = start();
  auto data = started.state.state->lock();
  ASSERT_EQ(data->registry.size(), 3u);
  EXPECT_EQ(data->registry.at(std::string(64, 'a')).id, "one");
  EXPECT_EQ(data->registry.at("plain-token").platform, "android");
  EXPECT_EQ(data->snapshot.devices.size(), 3u);
}

TEST_F(CompanionStateTest, ApplicationIconsAtStart) {
  std::filesystem::create_directories(folder_.path() / "deck-icons");
  const std::string png = "\x89PNG\r\n\x1a\n";
  auto icon = [&](const std::string& name, std::string bytes) {
    std::ofstream(folder_.path() / "deck-icons" / name, std::ios::binary) << bytes;
  };
  icon("app-icon-largest.png", png + std::string(kMaxIconBytes - png.size(), 'x'));
  icon("app-icon-too-large.png", png + std::string(kMaxIconBytes - png.size() + 1, 'x'));
  icon("app-icon-not-png.png", "GIF89a");
  icon("other.png", png);
  std::filesystem::create_directories(folder_.path() / "deck-icons" / "app-icon-folder.png");

  auto started = start();
  auto data = started.state.state->lock();
  ASSERT_EQ(data->icon_assets.size(), 1u);
  EXPECT_EQ(data->icon_assets.begin()->first, "app-icon-largest.png");
  EXPECT_EQ(data->icon_assets.begin()->second.content_type, "image/png");
}

TEST_F(CompanionStateTest, MetricsRoundToOneDecimalAndCountTheTimeStamp) {
  auto started = start();
  auto data = started.state.state->lock();
  MetricsSample sample;
  sample.cpu_percent = 12.25f;
  sample.memory_percent = 12.24f;
  sample.cpu_temperature_celsius = 40.06f;
  EXPECT_TRUE(store_system_metrics(*data, sample, *clock_));
  EXPECT_EQ(data->snapshot.system.cpu_percent, 12.3f);
  EXPECT_EQ(data->snapshot.system.memory_percent, 12.2f);
  EXPECT_EQ(data->snapshot.system.cpu_temperature_celsius, 40.1f);
  EXPECT_FALSE(data->snapshot.system.gpu_temperature_celsius) << "absent stays absent, never 0";
  EXPECT_FALSE(store_system_metrics(*data, sample, *clock_))
      << "same values in the same millisecond";
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(store_system_metrics(*data, sample, *clock_)) << "a later time stamp is a change";
  EXPECT_EQ(
      records::to_compact_text(records::to_json_value(data->snapshot.system)),
      R"({"cpuPercent":12.300000190734863,"cpuTemperatureCelsius":40.099998474121094,)"
      R"("memoryPercent":12.199999809265137,"memoryTotalBytes":0,"memoryUsedBytes":0,)"
      R"("networkRxBytesPerSec":0,"networkTxBytesPerSec":0,"updatedAt":"2024-01-01T00:00:00.001Z"})");
}

TEST_F(CompanionStateTest, CameraSourceDevice) {
  auto started = start();
  EXPECT_FALSE(camera_source_device(started.state));
  *started.state.camera_source->lock() = "unknown";
  EXPECT_FALSE(camera_source_device(started.state));
  *started.state.camera_source->lock() = started.desktop_token;
  EXPECT_EQ(camera_source_device(started.state), "desktop-dev");
}

TEST_F(CompanionStateTest, BroadcastBeforeSubscribingIsLost) {
  auto started = start();
  EXPECT_EQ(started.state.events.send(records::client_event_of_text("early")), 0u);
  auto receiver = started.state.events.subscribe();
  EXPECT_EQ(receiver.try_receive().status, runtime::ReceiveStatus::empty);
  // A copy of the bundle shares the same channel.
  CompanionState copy = started.state;
  EXPECT_EQ(copy.events.send(records::client_event_of_text("late")), 1u);
  auto got = receiver.try_receive();
  ASSERT_EQ(got.status, runtime::ReceiveStatus::message);
  EXPECT_EQ(got.message->text, "late");
}

class RecordingRelay : public ComputerEventRelay {
 public:
  void attach_events(runtime::BroadcastSender<records::ClientEvent> events) override {
    events_ = std::move(events);
  }
  std::expected<void, std::string> accept_linked_computer_hello(const LinkedComputerHello&,
                                                                const std::string&,
                                                                const std::string&) override {
    return {};
  }
  void drop_inbound_computer(const std::string&, const std::string&) override {}
  std::optional<runtime::BroadcastSender<records::ClientEvent>> events_;
};

TEST_F(CompanionStateTest, ComputerRelayGetsItsOwnSenderAndReplacesTheSlot) {
  auto started = start();
  EXPECT_FALSE(*started.state.computer_control->lock());
  auto first = std::make_shared<RecordingRelay>();
  register_computer_event_relay(started.state, first);
  ASSERT_TRUE(first->events_);
  auto receiver = started.state.events.subscribe();
  first->events_->send(records::client_event_of_text("from relay"));
  EXPECT_EQ(receiver.try_receive().message->text, "from relay");

  auto second = std::make_shared<RecordingRelay>();
  register_computer_event_relay(started.state, second);
  EXPECT_EQ(started.state.computer_control->lock()->get(), second.get());
  EXPECT_EQ(first.use_count(), 1) << "the slot released the relay it replaced";
}

TEST_F(CompanionStateTest, DisplayFramesReachTheDeviceSessionOnly) {
  auto started = start();
  const auto deliver = [&](const std::string& token, BinaryFrame frame) {
    send_binary_to_client(started.state, token, std::make_shared<const BinaryFrame>(frame));
  };
  // A frame for a token nobody subscribed for yet is lost; afterwards every subscriber gets it.
  deliver("device-token", BinaryFrame{9});
  auto first = route_binary_frame(started.state, "device-token");
  auto second = route_binary_frame(started.state, "device-token");
  deliver("device-token", BinaryFrame{1, 2, 3});
  deliver("other-token", BinaryFrame{4});
  for (auto* frames : {&first, &second}) {
    auto frame = frames->try_receive();
    ASSERT_EQ(frame.status, runtime::ReceiveStatus::message);
    EXPECT_EQ(*frame.message, (BinaryFrame{1, 2, 3}));
    EXPECT_EQ(frames->try_receive().status, runtime::ReceiveStatus::empty);
  }
  EXPECT_EQ(started.state.binary_routes->lock()->size(), 1U);
}

TEST_F(CompanionStateTest, ABinaryRouteKeepsTheLastSixtyFourFrames) {
  auto started = start();
  auto frames = route_binary_frame(started.state, "device-token");
  for (std::uint8_t n = 0; n < 70; ++n) {
    send_binary_to_client(started.state, "device-token",
                          std::make_shared<const BinaryFrame>(BinaryFrame{n}));
  }
  EXPECT_EQ(frames.try_receive().status, runtime::ReceiveStatus::lagged);
  auto oldest = frames.try_receive();
  ASSERT_EQ(oldest.status, runtime::ReceiveStatus::message);
  EXPECT_EQ(*oldest.message, (BinaryFrame{6}));
}

TEST_F(CompanionStateTest, LocksCarryTheirNames) {
  auto started = start();
  EXPECT_EQ(started.state.state->name(), "state");
  EXPECT_EQ(started.state.binary_routes->name(), "binary route");
  EXPECT_EQ(started.state.trackpad_clients->name(), "trackpad client");
  EXPECT_EQ(started.state.trackpad_activity->name(), "trackpad activity");
  EXPECT_EQ(started.state.accessory_request->name(), "Android AOA request");
  EXPECT_EQ(started.state.fast_lane_sessions->name(), "fast lane");
  EXPECT_EQ(started.state.computer_control->name(), "computer control");
  EXPECT_EQ(started.state.clipboard->consent->name(), "clipboard consent");
  EXPECT_EQ(started.state.clipboard->current->name(), "clipboard state");
  EXPECT_EQ(started.state.gamepad->record->name(), "gamepad state");
  EXPECT_EQ(started.state.gamepad->active_token->name(), "gamepad active token");
}

TEST(Timestamp, TextForm) {
  using namespace std::chrono;
  runtime::ManualClock clock;
  clock.set_system(sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms);
  EXPECT_EQ(timestamp_text(clock), "2024-02-29T23:59:59.999Z");
  clock.set_system(sys_days{1970y / 1 / 1} + 1500us);
  EXPECT_EQ(timestamp_text(clock), "1970-01-01T00:00:00.001Z");
}

}  // namespace
}  // namespace tessarix::state
