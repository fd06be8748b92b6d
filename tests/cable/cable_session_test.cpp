// The cable session end to end: the real cable channels, the real dispatcher over its stand-in
// handlers and a real companion state on a ManualClock. The test plays the phone (the inbound
// channel's sending end, the send queue's receiving end) and steps the clock; the session runs on
// an io_context that the test polls, so every step is seen in a fixed order. The camera cases add
// a real camera without a decoder to the wiring, to see what the phone's media frames reach.
#include "cable/cable_session.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cable/cable_status.h"
#include "camera/camera.h"
#include "camera/camera_messages.h"
#include "camera/camera_source.h"
#include "dispatch/dispatcher_stubs.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/media_frame.h"
#include "server/server_state_fixture.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/pairing.h"
#include "state/registry.h"
#include "state/snapshot.h"

namespace tessarix::cable {
namespace {

using namespace std::chrono_literals;

const std::string kToken = std::string(64, 'a');
const std::string kOtherToken = std::string(64, 'b');

std::string hello(const std::string& token, bool heartbeat = false) {
  std::string text = R"({"type":"client.hello","deviceName":"Pixel")";
  if (!token.empty()) text += R"(,"token":")" + token + '"';
  if (heartbeat) text += R"(,"cableHeartbeat":true)";
  return text + "}";
}

std::string type_of(const std::string& text) {
  auto parsed = records::parse_json_value_text(text);
  if (!parsed || parsed->get("type") == nullptr || parsed->get("type")->as_text() == nullptr) {
    return "<binary>";
  }
  return *parsed->get("type")->as_text();
}

class CableSessionTest : public server::testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    // The wiring the state holds is this object: the session reads the status through it.
    wiring_->cable_status = status_;
    wiring_->departure.cable_device_gone = [this](const state::CompanionState&,
                                                  const std::string& token) {
      cable_bound_stops_.push_back(token);
    };
    (void)server::take_recorded_dispatches();
    ::unsetenv(std::string(kInputDiagnosticsVariable).c_str());
  }
  void TearDown() override {
    // The phone goes away: the session ends and lets go of the state before the fixture does.
    phone_out_.reset();
    phone_in_.reset();
    settle();
  }

  void start(const std::string& platform, std::size_t send_capacity = kIosSendQueueCapacity) {
    auto [inbound_sender, inbound_receiver] = make_cable_channel(kInboundFrameCapacity);
    auto [outbound_sender, outbound_receiver] = make_cable_channel(send_capacity);
    phone_out_.emplace(std::move(inbound_sender));
    phone_in_.emplace(std::move(outbound_receiver));
    auto session = [](state::CompanionState state, CableReceiver inbound, CableSender outbound,
                      std::string on, std::shared_ptr<ClockNudge> nudge,
                      std::shared_ptr<bool> ended) -> boost::asio::awaitable<void> {
      co_await run_cable_session(std::move(state), std::move(inbound), std::move(outbound),
                                 std::move(on), std::move(nudge));
      *ended = true;
    };
    ended_ = std::make_shared<bool>(false);
    boost::asio::co_spawn(io_,
                          session(state(), std::move(inbound_receiver), std::move(outbound_sender),
                                  platform, nudge_, ended_),
                          boost::asio::detached);
    settle();
  }

  // Runs everything that is ready, the session's zero-length waits included.
  void settle() {
    for (int pass = 0; pass < 4; ++pass) {
      io_.restart();
      io_.poll();
    }
  }
  void step(std::chrono::nanoseconds by) {
    clock_->advance(by);
    nudge_->nudge();
    settle();
  }
  void phone_sends(const std::string& payload) {
    std::string copy = payload;
    ASSERT_TRUE(phone_out_->try_send(copy));
    settle();
  }
  // Everything the session has queued for the phone since the last look.
  std::vector<std::string> heard() {
    std::vector<std::string> texts;
    while (auto payload = phone_in_->try_receive()) texts.push_back(std::move(*payload));
    return texts;
  }
  std::vector<std::string> heard_types() {
    std::vector<std::string> types;
    for (const auto& text : heard()) types.push_back(type_of(text));
    return types;
  }
  // Pairs the known phone and lets it authenticate, dropping what it heard.
  void authenticate(const std::string& platform, bool heartbeat = false) {
    pair_device(kToken, platform);
    start(platform);
    phone_sends(hello(kToken, heartbeat));
    ASSERT_FALSE(*ended_);
    (void)heard();
    (void)server::take_recorded_dispatches();
  }
  bool connected_over_cable() {
    auto data = state().state->lock();
    const auto& device = data->registry.at(kToken);
    return device.is_connected.value_or(false);
  }

  boost::asio::io_context io_;
  std::shared_ptr<CableStatus> status_ = std::make_shared<CableStatus>();
  std::shared_ptr<ClockNudge> nudge_ = std::make_shared<ClockNudge>();
  std::optional<CableSender> phone_out_;
  std::optional<CableReceiver> phone_in_;
  std::shared_ptr<bool> ended_;
  std::vector<std::string> cable_bound_stops_;
};

TEST_F(CableSessionTest, WaitsSixSecondsForAHelloAndEndsSilentlyWithoutOne) {
  start("ios");
  step(5999ms);
  EXPECT_FALSE(*ended_);
  step(1ms);
  EXPECT_TRUE(*ended_);
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(status_->snapshot().ios_active_connections, 0u);
}

TEST_F(CableSessionTest, AFirstMessageThatIsNoHelloEndsItSilently) {
  pair_device(kToken);
  for (const std::string& first :
       {R"({"type":"device.heartbeat","token":")" + kToken + R"("})", std::string("not json"),
        std::string(R"(["client.hello"])"), std::string(R"({"type":"client.hello "})")}) {
    start("android");
    phone_sends(first);
    EXPECT_TRUE(*ended_) << first;
    EXPECT_TRUE(heard().empty()) << first;
  }
  EXPECT_TRUE(server::take_recorded_dispatches().empty());
}

TEST_F(CableSessionTest, AKnownTokenGetsTheSnapshotThenKeepalivesAndIsCounted) {
  pair_device(kToken, "ios");
  // The snapshot of the moment the phone authenticated, before its connection is counted.
  const std::string snapshot = state::cable_snapshot_text(state());
  start("ios");
  phone_sends(hello(kToken));
  ASSERT_FALSE(*ended_);
  const auto texts = heard();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], snapshot);
  // The ticker's first tick comes at once; an iOS cable never gets "transport.ready".
  EXPECT_EQ(texts[1], kTransportKeepaliveText);
  EXPECT_EQ(status_->snapshot().ios_active_connections, 1u);
  EXPECT_TRUE(connected_over_cable());

  // The hello itself went to the dispatcher, marked as coming over USB.
  const auto dispatched = server::take_recorded_dispatches();
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].type, "client.hello");
  EXPECT_TRUE(dispatched[0].is_usb);

  step(1999ms);
  EXPECT_TRUE(heard().empty());
  step(1ms);
  EXPECT_EQ(heard_types(), std::vector<std::string>{"transport.keepalive"});
  // Ticks missed while nobody looked are not made up.
  step(7s);
  EXPECT_EQ(heard_types(), std::vector<std::string>{"transport.keepalive"});

  // The phone leaves: the count and the connection follow.
  phone_out_.reset();
  settle();
  EXPECT_TRUE(*ended_);
  EXPECT_EQ(status_->snapshot().ios_active_connections, 0u);
  EXPECT_FALSE(connected_over_cable());
}

// The offer names the port where this companion's fast lane listens, which the server's start
// records in the state: a moved base port moves it too.
TEST_F(CableSessionTest, TheOfferNamesTheFastLanePortOfTheState) {
  state().fast_lane_port->store(5005);
  pair_device(kToken, "android");
  start("android", kAndroidSendQueueCapacity);
  phone_sends(hello(kToken));
  const auto texts = heard();
  ASSERT_GE(texts.size(), 2u);
  auto ready = records::parse_json_value_text(texts[1]);
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready->get("fastLane")->get("port")->as_u64(), 5005u);
}

TEST_F(CableSessionTest, AnAndroidCableGetsTransportReadyAfterTheSnapshotAndAgainAfter1500s) {
  pair_device(kToken, "android");
  start("android", kAndroidSendQueueCapacity);
  phone_sends(hello(kToken));
  const auto texts = heard();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(type_of(texts[0]), "state.snapshot");
  auto ready = records::parse_json_value_text(texts[1]);
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready->get("type")->as_text(), "transport.ready");
  EXPECT_EQ(*ready->get("reliable")->as_text(), "usb");
  EXPECT_EQ(*ready->get("fastLane")->get("port")->as_u64(), 4181u);
  EXPECT_EQ(type_of(texts[2]), "transport.keepalive");
  // The offer's session belongs to this cable's own client id.
  std::string client_id;
  {
    auto sessions = state().fast_lane_sessions->lock();
    ASSERT_EQ(sessions->size(), 1u);
    client_id = sessions->front().connection_id;
    EXPECT_EQ(sessions->front().owner_token, kToken);
  }
  EXPECT_TRUE(client_id.starts_with("cable-")) << client_id;
  EXPECT_EQ(client_id.size(), 6u + 36u);

  for (int tick = 0; tick < 749; ++tick) {
    step(2s);
    ASSERT_EQ(heard_types(), std::vector<std::string>{"transport.keepalive"});
  }
  step(2s);  // 1,500 s since the first offer
  EXPECT_EQ(heard_types(), (std::vector<std::string>{"transport.ready", "transport.keepalive"}));
  EXPECT_EQ(state().fast_lane_sessions->lock()->size(), 2u);

  // Its end takes the offers of its client id with it.
  phone_out_.reset();
  settle();
  EXPECT_TRUE(*ended_);
  EXPECT_TRUE(state().fast_lane_sessions->lock()->empty());
}

TEST_F(CableSessionTest, AnUnknownTokenIsToldItIsRevoked) {
  start("ios");
  phone_sends(hello(kOtherToken));
  EXPECT_TRUE(*ended_);
  EXPECT_EQ(heard(), std::vector<std::string>{std::string(kCableDeviceRevokedText)});
}

TEST_F(CableSessionTest, WithoutATokenItWaitsForPairingWithKeepalivesForAtMostSixtySeconds) {
  for (const std::string& token : {std::string(), std::string(R"("")")}) {
    start("android");
    phone_sends(token.empty() ? R"({"type":"client.hello"})"
                              : R"({"type":"client.hello","token":""})");
    EXPECT_EQ(heard_types(),
              (std::vector<std::string>{"usb.pairing_required", "transport.keepalive"}));
    for (int tick = 0; tick < 29; ++tick) {
      step(2s);
      EXPECT_EQ(heard_types(), std::vector<std::string>{"transport.keepalive"});
    }
    step(1999ms);
    EXPECT_FALSE(*ended_);
    step(1ms);
    EXPECT_TRUE(*ended_);
    EXPECT_TRUE(heard().empty());
  }
}

TEST_F(CableSessionTest, PairsOverTheCableOnceTheDesktopOpensPairing) {
  start("android");
  // A name that is no text counts as absent.
  phone_sends(R"({"type":"client.hello","deviceName":5,"cableHeartbeat":true})");
  (void)heard();
  step(1s);
  (void)state::start_pairing(state());
  // A frame from the phone puts the next attempt 400 ms off.
  step(300ms);
  phone_sends(R"({"type":"device.heartbeat"})");
  step(399ms);
  EXPECT_TRUE(heard().empty());
  step(1ms);
  const auto texts = heard();
  ASSERT_GE(texts.size(), 3u);
  auto paired = records::parse_json_value_text(texts[0]);
  ASSERT_TRUE(paired);
  EXPECT_EQ(*paired->get("type")->as_text(), "usb.paired");
  const std::string token = *paired->get("token")->as_text();
  EXPECT_EQ(*paired->get("device")->get("name")->as_text(), "USB Device");
  EXPECT_EQ(*paired->get("device")->get("platform")->as_text(), "android");
  EXPECT_EQ(type_of(texts[1]), "state.snapshot");
  EXPECT_EQ(type_of(texts[2]), "transport.ready");
  EXPECT_TRUE(state::is_still_paired(state(), token));
  EXPECT_EQ(status_->snapshot().android_active_connections, 1u);
  // The dispatcher heard the hello under the new token.
  const auto dispatched = server::take_recorded_dispatches();
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].token, token);
}

TEST_F(CableSessionTest, BroadcastsReachThePhoneThroughTheDeliveryRules) {
  authenticate("ios");
  state::broadcast_json(state(), records::JsonValue(records::JsonObject{
                                     {"type", records::JsonValue("state.patch")},
                                     {"state", records::JsonValue(records::JsonObject{})}}));
  state::broadcast_json(state(), records::JsonValue(records::JsonObject{
                                     {"type", records::JsonValue("pairing.success")},
                                     {"targetToken", records::JsonValue(kOtherToken)}}));
  state::broadcast_json(state(), records::JsonValue(records::JsonObject{
                                     {"type", records::JsonValue("error")},
                                     {"targetToken", records::JsonValue(kToken)}}));
  settle();
  EXPECT_EQ(heard(),
            (std::vector<std::string>{R"({"state":{},"type":"state.patch"})",
                                      R"({"targetToken":")" + kToken + R"(","type":"error"})"}));
}

TEST_F(CableSessionTest, RevocationSendsDeviceRevokedAndEndsIt) {
  authenticate("android");
  ASSERT_TRUE(state::revoke_device(state(), "id-" + kToken.substr(0, 4)));
  settle();
  const auto types = heard_types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "device.revoked");
  EXPECT_TRUE(*ended_);
  EXPECT_EQ(status_->snapshot().android_active_connections, 0u);
}

TEST_F(CableSessionTest, FallingAnEventChannelBehindEndsIt) {
  authenticate("ios");
  for (std::size_t n = 0; n < state::kClientEventCapacity + 1; ++n) {
    state::broadcast_json(
        state(), records::JsonValue(records::JsonObject{{"type", records::JsonValue("state.patch")},
                                                        {"n", records::JsonValue(n)}}));
  }
  settle();
  EXPECT_TRUE(*ended_);
  EXPECT_TRUE(heard().empty());
}

TEST_F(CableSessionTest, OnlyAHeartbeatPhoneIsClosedAfterTenSilentSeconds) {
  authenticate("ios", true);
  step(8s);
  // Text that is not JSON reaches the dispatcher but is no sign of life.
  phone_sends("not json");
  step(1999ms);
  EXPECT_FALSE(*ended_);
  step(1ms);
  EXPECT_TRUE(*ended_);

  // Without cableHeartbeat a silent phone stays.
  phone_out_.reset();
  settle();
  authenticate("ios", false);
  step(60s);
  for (int tick = 0; tick < 10; ++tick) step(2s);
  EXPECT_FALSE(*ended_);
}

TEST_F(CableSessionTest, AnyJsonMessageKeepsAHeartbeatPhoneAlive) {
  authenticate("android", true);
  for (int round = 0; round < 5; ++round) {
    step(8s);
    phone_sends(R"({"type":"device.heartbeat"})");
  }
  step(9s);
  EXPECT_FALSE(*ended_);
  const auto dispatched = server::take_recorded_dispatches();
  ASSERT_EQ(dispatched.size(), 5u);
  EXPECT_TRUE(dispatched.back().is_usb);
}

TEST_F(CableSessionTest, AssetRequestsAreAnsweredFromTheAssetStoreOnly) {
  {
    auto data = state().state->lock();
    data->icon_assets["app-icon-0123456789abcdef01234567.png"] =
        state::IconAsset{std::string("\x89PNG\r\n", 6), "image/png"};
  }
  authenticate("ios");
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"type":"asset.request","assetId":"app-icon-0123456789abcdef01234567.png"})",
       R"({"assetId":"app-icon-0123456789abcdef01234567.png","contentType":"image/png",)"
       R"("data":"iVBORw0K","type":"asset.response"})"},
      {R"({"type":"asset.request","assetId":"missing.png"})",
       R"({"assetId":"missing.png","error":"not_found","type":"asset.response"})"},
      // An id is never a path, and one that is no text is the empty id.
      {R"({"type":"asset.request","assetId":"../../../../etc/hostname"})",
       R"({"assetId":"../../../../etc/hostname","error":"not_found","type":"asset.response"})"},
      {R"({"type":"asset.request","assetId":7})",
       R"({"assetId":"","error":"not_found","type":"asset.response"})"},
  };
  for (const auto& c : cases) {
    phone_sends(c.request);
    EXPECT_EQ(heard(), std::vector<std::string>{c.answer}) << c.request;
  }
  EXPECT_TRUE(server::take_recorded_dispatches().empty()) << "asset requests go no further";
}

TEST_F(CableSessionTest, ASecondHelloWithTheSameTokenResendsTheSnapshotAndAnotherEndsIt) {
  authenticate("android");
  phone_sends(hello(kToken));
  EXPECT_EQ(heard_types(), (std::vector<std::string>{"state.snapshot", "transport.ready"}));
  EXPECT_EQ(cable_bound_stops_, std::vector<std::string>{kToken});
  EXPECT_EQ(server::take_recorded_dispatches().size(), 1u);
  EXPECT_FALSE(*ended_);

  pair_device(kOtherToken, "android");
  phone_sends(hello(kOtherToken));
  EXPECT_TRUE(*ended_);
  EXPECT_TRUE(heard().empty());
}

TEST_F(CableSessionTest, BinaryRouteFramesGoOutExceptStaleSpeakerAudio) {
  authenticate("android");
  auto speaker = [&](std::chrono::microseconds age, std::uint32_t sequence) {
    const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                           clock_->system_now().time_since_epoch()) -
                       age;
    const std::string frame =
        records::build_media_frame({.kind = 6,
                                    .flags = 0,
                                    .frame_bits = 0,
                                    .payload_length = 2,
                                    .sequence = sequence,
                                    .timestamp_us = static_cast<std::uint64_t>(stamp.count())},
                                   "pc");
    state::send_binary_to_client(
        state(), kToken, std::make_shared<const state::BinaryFrame>(frame.begin(), frame.end()));
    return frame;
  };
  (void)speaker(61ms, 1);
  const std::string fresh = speaker(60ms, 2);
  settle();
  EXPECT_EQ(heard(), std::vector<std::string>{fresh});
}

TEST_F(CableSessionTest, DiagnosticsCountTrackpadEventsUntilTheNextTick) {
  ::setenv(std::string(kInputDiagnosticsVariable).c_str(), "1", 1);
  authenticate("ios");
  for (const char* event : {"move", "move", "click", "move", "wave"}) {
    phone_sends(std::string(R"({"type":"trackpad.event","event":")") + event + R"("})");
  }
  // Counted trackpad events still go to the dispatcher.
  EXPECT_EQ(server::take_recorded_dispatches().size(), 5u);
  ::testing::internal::CaptureStderr();
  step(2s);
  step(2s);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, "[tessarix-usb-input] move=3 click=1 scroll=0 button=0 contact=0\n");
}

// ---- the phone's camera over the cable ------------------------------------------------------

// An H.264 unit without an IDR slice: the intake counts it and, waiting for a keyframe, queues
// nothing, so no decoder is ever needed.
const std::string kDeltaUnit("\x00\x00\x00\x01\x41\x9a\x02", 7);
// One microphone packet: 48 kHz, one channel of 16-bit samples, session 7, one sample.
const std::string kMicrophonePacket("\x00\x00\xbb\x80\x01\x01\x00\x00\x00\x00\x00\x07\x11\x11", 14);

std::string media_frame(std::uint8_t kind, const std::string& payload, std::uint32_t sequence = 1) {
  return records::build_media_frame({.kind = kind,
                                     .flags = 0,
                                     .frame_bits = 0,
                                     .payload_length = static_cast<std::uint32_t>(payload.size()),
                                     .sequence = sequence,
                                     .timestamp_us = 0},
                                    payload);
}

std::string keyframe_request(const std::string& token) {
  return R"({"action":"keyframe","targetToken":")" + token + R"(","type":"camera.control"})";
}

// The same session with a camera of its own in the wiring: no decoder, no virtual camera, no
// bridge, so what the intake and the microphone took is all there is to see.
class CableSessionCameraTest : public CableSessionTest {
 protected:
  void SetUp() override {
    CableSessionTest::SetUp();
    camera::CameraFacilities facilities;
    facilities.clock = clock_;
    camera_ = std::make_shared<camera::Camera>(std::move(facilities));
    wiring_->camera = camera_;
    wiring_->camera_frame = camera::take_camera_media_frame;
  }

  // `token` holds the camera source, confirmed, and the intake owes it a keyframe.
  void make_source(const std::string& token) {
    (void)camera::clear_camera_source(state(), *camera_, kToken);
    (void)camera::clear_camera_source(state(), *camera_, kOtherToken);
    ASSERT_TRUE(camera::set_camera_source(state(), *camera_, token));
    ASSERT_TRUE(camera::update_camera_source(state(), *camera_, token));
    camera_->keyframe_requested.store(true);
  }
  std::uint64_t video_units() { return camera_->publisher().lock()->encoded_packets_received; }
  std::uint64_t microphone_packets() { return camera_->audio().microphone_counts().queued; }
  // What the phone heard besides the ticker's keepalives.
  std::vector<std::string> heard_besides_keepalives() {
    std::vector<std::string> texts;
    for (auto& text : heard()) {
      if (text != kTransportKeepaliveText) texts.push_back(std::move(text));
    }
    return texts;
  }

  std::shared_ptr<camera::Camera> camera_;
};

TEST_F(CableSessionCameraTest, CameraVideoAndMicrophoneReachTheCameraFromItsSourceOnly) {
  pair_device(kOtherToken, "ios");
  authenticate("android");
  struct Case {
    std::string name;
    bool phone_is_source;
    std::uint8_t kind;
    std::string payload;
    std::uint64_t video_units;
    std::uint64_t microphone_packets;
    bool keyframe_asked;
  };
  const std::vector<Case> cases = {
      {"video of the source", true, 1, kDeltaUnit, 1, 0, true},
      {"video while another phone is the source", false, 1, kDeltaUnit, 0, 0, false},
      {"microphone of the source", true, 2, kMicrophonePacket, 0, 1, false},
      {"microphone while another phone is the source", false, 2, kMicrophonePacket, 0, 0, false},
      // Kinds that no phone sends the camera carry nothing to it, whatever their payload.
      {"screen video", true, 3, kDeltaUnit, 0, 0, false},
      {"kind 5", true, 5, kDeltaUnit, 0, 0, false},
      {"speaker audio", true, 6, kMicrophonePacket, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_source(c.phone_is_source ? kToken : kOtherToken);
    const auto units_before = video_units();
    const auto packets_before = microphone_packets();
    phone_sends(media_frame(c.kind, c.payload));
    EXPECT_EQ(video_units() - units_before, c.video_units);
    EXPECT_EQ(microphone_packets() - packets_before, c.microphone_packets);
    EXPECT_EQ(heard_besides_keepalives(), c.keyframe_asked
                                              ? std::vector<std::string>{keyframe_request(kToken)}
                                              : std::vector<std::string>{});
    EXPECT_FALSE(*ended_);
  }
  // Media frames are never messages for the dispatcher.
  EXPECT_TRUE(server::take_recorded_dispatches().empty());
}

TEST_F(CableSessionCameraTest, FramesOfATokenThatLeftTheRegistryAreDropped) {
  authenticate("ios");
  make_source(kToken);
  // Unpaired where the session has not heard of it yet (no revocation was published).
  state().state->lock()->registry.erase(kToken);
  phone_sends(media_frame(1, kDeltaUnit));
  phone_sends(media_frame(2, kMicrophonePacket));
  EXPECT_EQ(video_units(), 0u);
  EXPECT_EQ(microphone_packets(), 0u);
  EXPECT_TRUE(heard_besides_keepalives().empty());
  EXPECT_FALSE(*ended_);
}

TEST_F(CableSessionCameraTest, AMalformedMediaFrameIsDroppedYetKeepsAHeartbeatPhoneAlive) {
  authenticate("ios", true);
  make_source(kToken);
  const std::string good = media_frame(1, kDeltaUnit);
  const auto with_byte = [&](std::size_t at, char value) {
    std::string frame = good;
    frame[at] = value;
    return frame;
  };
  struct Case {
    std::string name;
    std::string frame;
  };
  const std::vector<Case> cases = {
      {"the magic alone", "TXMP"},
      {"a header one byte short", good.substr(0, records::kMediaFrameHeaderSize - 1)},
      {"kind 7", with_byte(4, 7)},
      {"flags 5", with_byte(5, 5)},
      {"a payload shorter than its length", good.substr(0, good.size() - 1)},
  };
  // Each arrives 8 s after the one before: a frame that did not count as input would let the
  // 10 s heartbeat close the session before the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    step(8s);
    phone_sends(c.frame);
    EXPECT_FALSE(*ended_);
    EXPECT_TRUE(heard_besides_keepalives().empty());
  }
  EXPECT_EQ(video_units(), 0u);
  EXPECT_TRUE(server::take_recorded_dispatches().empty());

  // The session went on: the next good frame is taken.
  step(8s);
  phone_sends(good);
  EXPECT_EQ(video_units(), 1u);
  EXPECT_EQ(heard_besides_keepalives(), std::vector<std::string>{keyframe_request(kToken)});
}

// ---- the phone's touches over the cable -----------------------------------------------------

// What reached the wiring's touch taker: the sender and the batch as compact JSON.
struct TakenTouch {
  std::string token;
  std::string batch;
  bool operator==(const TakenTouch&) const = default;
};

class CableSessionTouchTest : public CableSessionTest {
 protected:
  void SetUp() override {
    CableSessionTest::SetUp();
    wiring_->touch_batch = [this](const state::CompanionState&, const std::string& token,
                                  const records::JsonObject& batch) {
      taken_.push_back({token, records::to_compact_text(records::JsonValue(batch))});
    };
  }
  std::vector<TakenTouch> taken_;
};

TEST_F(CableSessionTouchTest, ATouchBatchFrameReachesTheTouchTakerAsItsObjectOnly) {
  authenticate("android");
  const std::string batch = R"({"action":"down","x":0.25,"y":0.5})";
  struct Case {
    const char* name;
    std::string payload;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a batch object", batch, true}, {"an array", R"([{"action":"down"}])", false},
      {"a number", "7", false},        {"no JSON", "{\"action\":", false},
      {"no payload", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    taken_.clear();
    phone_sends(media_frame(4, c.payload));
    EXPECT_EQ(taken_.size(), c.taken ? 1u : 0u);
    EXPECT_FALSE(*ended_);
  }
  phone_sends(media_frame(4, batch));
  EXPECT_EQ(taken_, (std::vector<TakenTouch>{{kToken, batch}}));
  // Touches are no client message: the dispatcher hears nothing of them.
  EXPECT_TRUE(server::take_recorded_dispatches().empty());

  // Unpaired where the session has not heard of it yet: its touches go nowhere.
  taken_.clear();
  state().state->lock()->registry.erase(kToken);
  phone_sends(media_frame(4, batch));
  EXPECT_TRUE(taken_.empty());
}

TEST_F(CableSessionTest, MediaFramesWithoutATakerInTheWiringAreDropped) {
  authenticate("android");
  ASSERT_FALSE(wiring_->touch_batch);
  ASSERT_FALSE(wiring_->camera_frame);
  phone_sends(media_frame(4, R"({"action":"down","x":0.5,"y":0.5})"));
  phone_sends(media_frame(1, kDeltaUnit));
  EXPECT_FALSE(*ended_);
  EXPECT_TRUE(server::take_recorded_dispatches().empty());
}

}  // namespace
}  // namespace tessarix::cable
