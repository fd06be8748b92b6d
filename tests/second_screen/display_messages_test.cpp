// The second screen's messages through the real dispatcher, as a cable or a LAN client sends
// them, with what goes out on the client event channel; the session list, the departure
// clean-up, the desktop commands' bodies, and the media and metrics cycles resting while a
// session is live.
#include "second_screen/display_messages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <set>

#include "dispatch/dispatcher.h"
#include "media/media_messages.h"
#include "platform/standin/standin_media_session.h"
#include "platform/standin/standin_system_metrics.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/value_text.h"
#include "second_screen/display_modes.h"
#include "second_screen/second_screen_status.h"
#include "second_screen_fixture.h"
#include "server/lanes/trackpad_messages.h"
#include "server/server_state_fixture.h"
#include "state/companion_data.h"
#include "state/departure_hooks.h"
#include "state/registry.h"

namespace tessarix::second_screen {
namespace display_messages_test {

const std::string kTablet(64, 'a');
const std::string kOther(64, 'b');
const std::string kThird(64, 'c');

class SecondScreenMessages : public server::testing::ServerStateTest, public SecondScreenFixture {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    // The program's own wiring of the second screen, over the fixture's manager.
    wire_second_screen(*wiring_, *messages_, manager);
    server::add_trackpad_message_handlers(*messages_);
    wiring_->departure.cable_device_gone = stop_sessions_of_disconnected_device;
    for (const auto& token : {kTablet, kOther, kThird}) pair_device(token, "ios");
  }

  // One dispatch to its end; every event it published, as parsed values.
  std::vector<records::JsonValue> dispatch(const std::string& token, const std::string& text,
                                           bool is_usb = true) {
    auto events = state().events.subscribe();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, server::handle_client_message(state(), token, text, is_usb), boost::asio::use_future);
    io.run();
    done.get();
    return drain(events);
  }

  static std::vector<records::JsonValue> drain(
      runtime::BroadcastReceiver<records::ClientEvent>& events) {
    std::vector<records::JsonValue> published;
    for (auto received = events.try_receive(); received.message; received = events.try_receive()) {
      published.push_back(*records::parse_json_value_text(received.message->text));
    }
    return published;
  }

  static std::string text_at(const records::JsonValue& value, std::string_view key) {
    const auto* member = value.get(key);
    return member == nullptr ? "<absent>" : records::to_compact_text(*member);
  }
};

TEST_F(SecondScreenMessages, ControlOverTheLanIsRefusedAndStartsNothing) {
  for (const char* action : {"start", "stop"}) {
    const auto published = dispatch(
        kTablet, fmt::format(R"({{"type":"display.control","action":"{}"}})", action), false);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(records::to_compact_text(published[0]),
              R"({"active":false,"error":"usb_required","message":"Second Screen supports USB )"
              R"(connections only.","targetToken":")" +
                  kTablet + R"(","type":"display.status"})");
  }
  EXPECT_EQ(second_screen_session_count(*manager), 0u);
  EXPECT_TRUE(displays->take_requests().empty());
}

TEST_F(SecondScreenMessages, StartStopRefreshAndPositionOverACable) {
  struct Step {
    std::string message;
    // What the sender hears (compared key by key), and whether the list follows.
    std::vector<std::pair<std::string, std::string>> reply;
    bool lists_sessions;
  };
  const std::vector<Step> steps = {
      {R"({"type":"display.control","action":"start"})",
       {{"active", "true"}, {"targetToken", '"' + kTablet + '"'}},
       true},
      {R"({"type":"display.control","action":"Stop"})", {}, false},
      {R"({"type":"display.control","action":"refresh"})", {}, false},
      {R"({"type":"display.control","action":"position","arrangement":"left"})",
       {{"action", R"("position")"}, {"originX", "-2388"}, {"originY", "0"}, {"active", "true"}},
       true},
      {R"({"type":"display.control","action":"position","arrangement":"left","originY":300,"originX":12.5})",
       {{"originX", "-2388"}, {"originY", "300"}},
       true},
      {R"({"type":"display.control","action":"stop"})",
       {{"active", "false"}, {"state", "<absent>"}},
       true},
      {R"({"type":"display.control","action":"position"})", {}, false},
  };
  for (const auto& step : steps) {
    const auto published = dispatch(kTablet, step.message);
    const std::size_t expected = (step.reply.empty() ? 0 : 1) + (step.lists_sessions ? 1 : 0);
    ASSERT_EQ(published.size(), expected) << step.message;
    if (!step.reply.empty()) {
      for (const auto& [key, value] : step.reply) {
        EXPECT_EQ(text_at(published[0], key), value) << step.message << " " << key;
      }
    }
    if (step.lists_sessions) {
      EXPECT_EQ(text_at(published.back(), "desktopOnly"), "true") << step.message;
      EXPECT_EQ(text_at(published.back(), "maxDisplays"), "2");
    }
  }
  EXPECT_EQ(second_screen_session_count(*manager), 0u);
}

TEST_F(SecondScreenMessages, AStartWithoutKeysAsksForATabletAndTheSessionIsListed) {
  const auto published = dispatch(kTablet, R"({"type":"display.control","action":"start"})");
  ASSERT_EQ(published.size(), 2u);
  const auto* state = published[0].get("state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(text_at(*state, "width"), "2388");
  EXPECT_EQ(text_at(*state, "height"), "1668");
  EXPECT_EQ(text_at(*state, "framerate"), "60");
  EXPECT_EQ(text_at(*state, "scaleFactor"), "2.0");
  EXPECT_EQ(text_at(*state, "deviceModel"), "null");

  const auto& list = published[1];
  EXPECT_EQ(text_at(list, "active"), "true");
  EXPECT_EQ(text_at(list, "usbOnly"), "true");
  const auto* sessions = list.get("sessions")->as_array();
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(text_at((*sessions)[0], "sessionId"), '"' + kTablet + '"');
  EXPECT_EQ(text_at((*sessions)[0], "deviceName"), R"("Phone")");
  EXPECT_EQ(text_at((*sessions)[0], "platform"), R"("ios")");
}

TEST_F(SecondScreenMessages, RefusedStartsCarryTheirCode) {
  ASSERT_EQ(dispatch(kTablet, R"({"type":"display.control","action":"start"})").size(), 2u);
  ASSERT_EQ(dispatch(kOther, R"({"type":"display.control","action":"start"})").size(), 2u);
  const auto limit = dispatch(kThird, R"({"type":"display.control","action":"start"})");
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(text_at(limit[0], "error"), R"("display_limit_reached")");
  EXPECT_EQ(text_at(limit[0], "message"),
            R"("Tessarix supports up to 2 simultaneous USB displays")");
  EXPECT_EQ(text_at(limit[0], "active"), "false");

  displays->script([](auto& model) { model = computer_without_driver(); });
  stop_all_second_screens(*manager);
  const auto failed = dispatch(kThird, R"({"type":"display.control","action":"start"})");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(text_at(failed[0], "error"), R"("display_start_failed")");
  EXPECT_EQ(text_at(failed[0], "message"), '"' + std::string(kExtendedNeedsDriver) + '"');
}

TEST_F(SecondScreenMessages, TheStartRequestReadsDefaultsOrientationAndArrangement) {
  const auto request = [](const std::string& text) {
    return read_start_request(*records::parse_json_value_text(text)->as_object());
  };
  const auto plain = request(R"({"type":"display.control"})");
  EXPECT_EQ(plain.width, 2388u);
  EXPECT_EQ(plain.height, 1668u);
  EXPECT_EQ(plain.scale_factor, 2.0);
  EXPECT_EQ(plain.framerate, 60u);
  EXPECT_FALSE(plain.origin_x);
  EXPECT_FALSE(plain.orientation);

  const auto landscape = request(R"({"width":1668,"height":2388,"orientation":"landscape"})");
  EXPECT_EQ(landscape.width, 2388u);
  const auto portrait = request(R"({"width":1668,"height":2388,"orientation":"portrait"})");
  EXPECT_EQ(portrait.width, 1668u);
  const auto wrong_types = request(R"({"width":"800","height":-5,"framerate":29.97})");
  EXPECT_EQ(wrong_types.width, 2388u);
  EXPECT_EQ(wrong_types.height, 1668u);
  EXPECT_EQ(wrong_types.framerate, 60u);

  const auto left = request(R"({"arrangement":"left"})");
  EXPECT_EQ(left.origin_x, -1194);
  EXPECT_EQ(left.origin_y, 0);
  const auto above = request(R"({"arrangement":"above","originX":100})");
  EXPECT_EQ(above.origin_x, 100);
  EXPECT_EQ(above.origin_y, -834);
  const auto only_x = request(R"({"originX":100})");
  EXPECT_EQ(only_x.origin_x, 100);
  EXPECT_FALSE(only_x.origin_y);
}

TEST_F(SecondScreenMessages, ADeviceAsksForItsStatus) {
  auto published = dispatch(kTablet, R"({"type":"display.status"})");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(records::to_compact_text(published[0]),
            R"({"active":false,"state":null,"targetToken":")" + kTablet +
                R"(","type":"display.status","usbOnly":true})");
  (void)dispatch(kTablet, R"({"type":"display.control","action":"start"})");
  published = dispatch(kTablet, R"({"type":"display.status"})", false);
  EXPECT_EQ(text_at(published[0], "active"), "true");
}

TEST_F(SecondScreenMessages, AccessoryModeIsAskedOverTheLanOnlyAndLastsNinetySeconds) {
  const auto cable = dispatch(kTablet, R"({"type":"display.usb.request"})");
  ASSERT_EQ(cable.size(), 1u);
  EXPECT_EQ(text_at(cable[0], "code"), R"("unknown_message")");
  EXPECT_FALSE(state().accessory_request->lock()->has_value());

  EXPECT_TRUE(dispatch(kTablet, R"({"type":"display.usb.request"})", false).empty());
  const auto deadline = **state().accessory_request->lock();
  EXPECT_EQ(deadline - clock_->steady_now(), std::chrono::seconds(90));
}

TEST_F(SecondScreenMessages, TouchInputReachesTheSessionOverACableOnly) {
  (void)dispatch(kTablet,
                 R"({"type":"display.control","action":"start","width":1280,"height":800})");
  (void)injector->take();
  const std::string touch =
      R"({"type":"touch.input","action":"down","seq":4,"touches":[{"x":1,"y":0},{"x":0,"y":0}]})";
  (void)dispatch(kTablet, touch, false);
  EXPECT_TRUE(injector->take().empty());
  (void)dispatch(kTablet, touch);
  const auto injected = injector->take();
  ASSERT_EQ(injected.size(), 2u);
  EXPECT_EQ(std::get<platform::RecordedCursorPlacement>(injected[0]).point,
            (platform::ScreenPoint{3199, 0}));
  EXPECT_EQ(std::get<platform::MouseInputSpec>(injected[1]).flags, platform::kMouseLeftDown);
  EXPECT_EQ(find_second_screen_status(*manager, kTablet)->touch_events_processed, 1u);
}

TEST_F(SecondScreenMessages, ALostCableEndsTheSessionAndClosesTheBinaryRoute) {
  (void)dispatch(kTablet, R"({"type":"display.control","action":"start"})");
  auto route = state::route_binary_frame(state(), kTablet);
  auto events = state().events.subscribe();
  state::stop_cable_bound_sessions(state(), kTablet);
  const auto published = drain(events);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(records::to_compact_text(published[0]),
            R"({"active":false,"reason":"usb_disconnected","targetToken":")" + kTablet +
                R"(","type":"display.status"})");
  EXPECT_EQ(text_at(published[1], "active"), "false");
  EXPECT_EQ(route.try_receive().status, runtime::ReceiveStatus::closed);
  EXPECT_EQ(second_screen_session_count(*manager), 0u);

  // Without a session nothing is announced.
  state::stop_cable_bound_sessions(state(), kTablet);
  EXPECT_TRUE(drain(events).empty());
}

TEST_F(SecondScreenMessages, TheDesktopStopsAndReconfiguresSessions) {
  (void)dispatch(kTablet, R"({"type":"display.control","action":"start"})");
  auto events = state().events.subscribe();
  const auto reconfigured =
      configure_second_screen_mode_from_desktop(state(), *manager, kTablet, "mirror");
  ASSERT_TRUE(reconfigured) << reconfigured.error();
  auto published = drain(events);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(text_at(published[0], "active"), "true");
  EXPECT_EQ(text_at(*published[0].get("state"), "displayMode"), R"("mirror")");
  EXPECT_EQ(configure_second_screen_mode_from_desktop(state(), *manager, kOther, "mirror").error(),
            "Second Screen session is no longer active");
  EXPECT_TRUE(drain(events).empty());

  // The second stop finds the session gone already: the device and the window are told all the
  // same, and the answer is the list as it stands.
  for (int stop = 0; stop < 2; ++stop) {
    SCOPED_TRACE(stop);
    EXPECT_EQ(records::to_compact_text(stop_second_screen_from_desktop(state(), *manager, kTablet)),
              "[]");
    published = drain(events);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(records::to_compact_text(published[0]),
              R"({"active":false,"reason":"stopped_from_desktop","targetToken":")" + kTablet +
                  R"(","type":"display.status"})");
    EXPECT_EQ(text_at(published[1], "desktopOnly"), "true");
    EXPECT_EQ(text_at(published[1], "sessions"), "[]");
  }
}

TEST_F(SecondScreenMessages, MediaAndMetricsRestWhileASessionIsLive) {
  auto media_session = std::make_shared<platform::StandinMediaSession>();
  platform::NowPlaying playing;
  playing.title = "Song";
  playing.is_playing = true;
  media_session->set_now_playing(playing);
  wiring_->platform.media_session = media_session;
  auto metrics = std::make_shared<platform::StandinSystemMetrics>(platform::StandinMetricsModel{
      .processor = std::nullopt,
      .memory = platform::MemoryReading{.total_bytes = 1'000, .available_bytes = 500},
      .interfaces = {},
      .sensors = {},
      .battery = std::nullopt,
      .script = {}});
  media::MetricsSlot slot{.source = metrics, .sampler = std::nullopt};
  boost::asio::io_context io;
  // The server's own context for its media tasks; only the lookups a new track starts are sent
  // to the discard port, where they end at once.
  auto context = server::media_task_context(io.get_executor(), pool_, state());
  context.services = media::MediaServices{.lyrics_base = "http://127.0.0.1:9",
                                          .artwork_base = "http://127.0.0.1:9"};
  // One media cycle and one metrics cycle, with the lookups they start, to their end; the parts
  // of every patch they published.
  const auto run_cycles = [&] {
    auto events = state().events.subscribe();
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          co_await media::run_media_cycle(context, state());
          (void)co_await media::run_metrics_cycle(context, state(), slot);
        },
        boost::asio::detached);
    io.run();
    io.restart();
    std::set<std::string> parts;
    for (const auto& message : drain(events)) {
      EXPECT_EQ(text_at(message, "type"), R"("state.patch")");
      const auto* patch = message.get("state");
      if (patch == nullptr || patch->as_object() == nullptr) continue;
      for (const auto& [part, value] : *patch->as_object()) parts.insert(part);
    }
    return parts;
  };

  ASSERT_EQ(dispatch(kTablet, R"({"type":"display.control","action":"start"})").size(), 2u);
  ASSERT_EQ(second_screen_session_count(*manager), 1u);
  for (int cycle = 0; cycle < 2; ++cycle) EXPECT_TRUE(run_cycles().empty()) << cycle;
  EXPECT_EQ(media_session->reads(), 0);
  EXPECT_EQ(metrics->script_runs(), 0);  // no sample was taken

  ASSERT_EQ(dispatch(kTablet, R"({"type":"display.control","action":"stop"})").size(), 2u);
  const auto parts = run_cycles();
  EXPECT_TRUE(parts.contains("music")) << parts.size();
  EXPECT_TRUE(parts.contains("system")) << parts.size();
  EXPECT_GT(media_session->reads(), 0);
  EXPECT_EQ(metrics->script_runs(), 1);
}

TEST(SecondScreenStatusForm, NineteenKeysInByteOrderAsTheRecordWriterWritesThem) {
  const records::SecondScreenStatus status{.is_active = true,
                                           .display_id = 101,
                                           .origin_x = -1280,
                                           .origin_y = 0,
                                           .width = 2388,
                                           .height = 1668,
                                           .logical_width = 1194,
                                           .logical_height = 834,
                                           .scale_factor = 2.0,
                                           .framerate = 60,
                                           .orientation = "landscape",
                                           .display_mode = "extended",
                                           .can_extend = true,
                                           .device_model = std::nullopt,
                                           .frames_captured = 0,
                                           .touch_events_processed = 3,
                                           .scroll_events_processed = 1,
                                           .last_pressure = 0.5,
                                           .is_mouse_down = false};
  const std::string text = records::to_compact_text(second_screen_status_to_json(status));
  EXPECT_EQ(text,
            R"({"canExtend":true,"deviceModel":null,"displayId":101,"displayMode":"extended",)"
            R"("framerate":60,"framesCaptured":0,"height":1668,"isActive":true,)"
            R"("isMouseDown":false,"lastPressure":0.5,"logicalHeight":834,"logicalWidth":1194,)"
            R"("orientation":"landscape","originX":-1280,"originY":0,"scaleFactor":2.0,)"
            R"("scrollEventsProcessed":1,"touchEventsProcessed":3,"width":2388})");
  EXPECT_EQ(text, records::to_json_value_text(status));
}

TEST(SecondScreenEntries, AnUnregisteredSessionIsAUsbDisplay) {
  state::CompanionData data;
  records::SecondScreenStatus status;
  status.device_model = "Pixel Tablet";
  const auto entries = state::display_session_entries(
      {{"t1", std::nullopt, {}}, {"t2", status.device_model, status}}, data);
  const auto& list = *entries.as_array();
  EXPECT_EQ(records::to_compact_text(list[0].get("deviceId") ? *list[0].get("deviceId")
                                                             : records::JsonValue()),
            "null");
  EXPECT_EQ(records::to_compact_text(*list[0].get("deviceName")), R"("USB display")");
  EXPECT_EQ(records::to_compact_text(*list[0].get("platform")), "null");
  EXPECT_EQ(records::to_compact_text(*list[1].get("deviceName")), R"("Pixel Tablet")");
}

}  // namespace display_messages_test
}  // namespace tessarix::second_screen
