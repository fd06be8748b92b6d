// The camera source, configure_camera and its watchdog, the intake with its keyframe requests,
// the decoder thread's resets and publishing, the camera's messages through the real dispatcher
// and the status records, over a gated fake decoder, a recording virtual camera, the bridge on
// a port of its own and a manual clock.
#include "camera/camera.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "camera/camera_intake.h"
#include "camera/camera_messages.h"
#include "camera/camera_source.h"
#include "camera/camera_status.h"
#include "camera/scripted_h264_decoder.h"
#include "dispatch/dispatcher.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/media_frame.h"
#include "server/server_state_fixture.h"
#include "state/companion_data.h"
#include "state/departure_hooks.h"
#include "state/registry.h"

namespace tessarix::camera {
namespace camera_test {
namespace {

// How long the tests wait for the decoder thread to publish, in 1 ms looks: a loaded machine
// under the sanitizers has taken more than 2 s.
constexpr int kPublishPatienceMs = 10000;

using namespace std::chrono_literals;
using records::JsonValue;
using scripted::DecodeOutcome;

const std::string kPhone(64, 'a');
const std::string kTablet(64, 'b');
const std::string kLaptop(64, 'c');
const std::string kAway(64, 'd');  // paired, not connected

// A decoder that gives the pictures it is handed, in order (none when it has none), and that can
// be held: a held decoder waits inside its decode until the test lets it go.
class GatedDecoders {
 public:
  struct Decoder final : H264Decoder {
    explicit Decoder(GatedDecoders& owner) : owner_(owner) {}
    std::int32_t decode_access_unit(std::span<const std::uint8_t> unit,
                                    BgraFrame& picture) override {
      return scripted::give_outcome(owner_.decode(unit), picture);
    }
    GatedDecoders& owner_;
  };

  std::unique_ptr<H264Decoder> make() {
    std::lock_guard lock(mutex_);
    ++made_;
    return std::make_unique<Decoder>(*this);
  }

  void give(DecodeOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until `count` units have entered decode (held ones included).
  bool wait_for_units(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
  }
  // Waits until `count` units have left decode.
  bool wait_for_decoded(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return left_ >= count; });
  }
  std::size_t entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  std::vector<std::uint8_t> unit(std::size_t k) {
    std::lock_guard lock(mutex_);
    return units_.at(k);
  }
  std::size_t made() {
    std::lock_guard lock(mutex_);
    return made_;
  }

 private:
  DecodeOutcome decode(std::span<const std::uint8_t> unit) {
    std::unique_lock lock(mutex_);
    ++entered_;
    units_.emplace_back(unit.begin(), unit.end());
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    DecodeOutcome outcome;
    if (!outcomes_.empty()) {
      outcome = std::move(outcomes_.front());
      outcomes_.pop_front();
    }
    ++left_;
    changed_.notify_all();
    return outcome;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<DecodeOutcome> outcomes_;
  std::vector<std::vector<std::uint8_t>> units_;
  bool held_ = false;
  std::size_t entered_ = 0;
  std::size_t left_ = 0;
  std::size_t made_ = 0;
};

// Takes every frame and remembers their sizes and the camera's remakes.
class RecordingVirtualCamera final : public platform::VirtualCamera {
 public:
  bool send_frame(std::uint32_t width, std::uint32_t height,
                  std::span<const std::uint8_t> pixels) override {
    bool accepted = false;
    {
      std::lock_guard lock(mutex_);
      sizes_.emplace_back(width, height);
      buffers_.push_back(pixels.data());
      accepted = accepts_;
    }
    sent_.notify_all();
    return accepted;
  }
  void delete_camera() override {
    std::lock_guard lock(mutex_);
    ++deleted_;
  }
  std::string_view backend_name() const override { return "recording"; }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }
  std::size_t deleted() {
    std::lock_guard lock(mutex_);
    return deleted_;
  }
  // Where each frame's pixels were when they were handed over.
  std::vector<const std::uint8_t*> buffers() {
    std::lock_guard lock(mutex_);
    return buffers_;
  }
  bool wait_for_frames(std::size_t count) {
    std::unique_lock lock(mutex_);
    return sent_.wait_for(lock, 10s, [&] { return sizes_.size() >= count; });
  }
  void refuse() {
    std::lock_guard lock(mutex_);
    accepts_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable sent_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_;
  std::vector<const std::uint8_t*> buffers_;
  std::size_t deleted_ = 0;
  bool accepts_ = true;
};

DecodeOutcome picture(std::uint32_t width, std::uint32_t height) {
  DecodeOutcome outcome{.code = kDecodeFrame, .frame = {width, height, {}}};
  outcome.frame.pixels.resize(std::size_t{width} * height * 4);
  for (std::size_t k = 0; k < outcome.frame.pixels.size(); ++k) {
    outcome.frame.pixels[k] = static_cast<std::uint8_t>(k);
  }
  return outcome;
}

// A sequence parameter set of a 64 × 48 Baseline stream, then the start of an IDR slice.
const std::vector<std::uint8_t> kIdrUnit = {0,    0,    0, 1, 0x67, 0x42, 0x00, 0x33, 0xda,
                                            0x11, 0xe4, 0, 0, 0,    1,    0x65, 0x88, 0x84};
// A sequence parameter set announcing 16240 × 16240 and its picture parameter set, then an IDR
// slice of 16 grey macroblocks cut short: 47 bytes that would have the decoder allocate for the
// whole picture.
const std::vector<std::uint8_t> kOversizedIdrUnit = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x33, 0xda, 0x00, 0x3f, 0x70, 0x07, 0xef, 0x90, 0x00,
    0x00, 0x00, 0x01, 0x68, 0xce, 0x3c, 0x80, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0xa2, 0x72,
    0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x72, 0x78};
const std::vector<std::uint8_t> kDeltaUnit = {0, 0, 0, 1, 0x41, 0x9a, 0x02};

std::vector<std::uint8_t> numbered(std::vector<std::uint8_t> unit, std::uint8_t number) {
  unit.push_back(number);
  return unit;
}

std::string capture_json(std::uint32_t rotation = 0) {
  return fmt::format(
      R"({{"position":"back","width":1920,"height":1080,"fps":30,"rotation":{},)"
      R"("modes":[{{"position":"back","width":1920,"height":1080,"frameRates":[30,60]}},)"
      R"({{"position":"front","width":1280,"height":720,"frameRates":[30],"lensId":"wide"}}]}})",
      rotation);
}

class CameraTest : public server::testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    add_camera_message_handlers(*messages_);
    wiring_->departure.camera_device_gone = broadcast_camera_status;
    CameraFacilities facilities;
    facilities.clock = clock_;
    facilities.decoders = [this] { return decoders.make(); };
    facilities.virtual_camera = virtual_camera;
    facilities.bridge_io = &io;
    facilities.bridge_port = 0;
    facilities.watchdog_wait = [this] {
      std::unique_lock lock(watchdog_mutex);
      watchdog_changed.wait(lock, [this] { return watchdog_released; });
    };
    camera = std::make_shared<Camera>(std::move(facilities));
    wiring_->camera = camera;
    io_thread = std::thread([this] { io.run(); });
    pair_device(kPhone, "android");
    pair_device(kTablet, "ios");
    pair_device(kLaptop, "computer");
    pair_device(kAway, "android");
    auto data = state().state->lock();
    for (const auto& token : {kPhone, kTablet, kLaptop}) data->live_transports[token].network = 1;
  }

  void TearDown() override {
    release_watchdogs();
    decoders.release();
    // The camera's bridge goes before the context that serves it.
    wiring_->camera.reset();
    camera.reset();
    work.reset();
    io.stop();
    io_thread.join();
  }

  void release_watchdogs() {
    {
      std::lock_guard lock(watchdog_mutex);
      watchdog_released = true;
    }
    watchdog_changed.notify_all();
  }

  // One dispatch to its end; every event it published, as compact texts.
  std::vector<std::string> dispatch(const std::string& token, const std::string& text) {
    auto events = state().events.subscribe();
    boost::asio::io_context dispatch_io;
    auto done = boost::asio::co_spawn(dispatch_io,
                                      server::handle_client_message(state(), token, text, false),
                                      boost::asio::use_future);
    dispatch_io.run();
    done.get();
    return drain(events);
  }

  static std::vector<std::string> drain(runtime::BroadcastReceiver<records::ClientEvent>& events) {
    std::vector<std::string> published;
    for (auto received = events.try_receive(); received.message; received = events.try_receive()) {
      published.push_back(received.message->text);
    }
    return published;
  }

  // Claims and confirms the source for `token`, as a phone does on its own.
  void become_source(const std::string& token) {
    ASSERT_TRUE(set_camera_source(state(), *camera, token));
    ASSERT_TRUE(update_camera_source(state(), *camera, token));
  }

  bool send_unit(const std::string& token, const std::vector<std::uint8_t>& unit) {
    auto queued = receive_camera_packet(state(), *camera, token, unit);
    return queued && *queued;
  }

  PublisherState publisher() { return *camera->publisher().lock(); }

  CameraRequest start_request(const std::string& device_id = "id-aaaa") {
    return CameraRequest{.device_id = device_id,
                         .start = true,
                         .position = "back",
                         .resolution = "1080p",
                         .torch = false,
                         .zoom = 1.0,
                         .fps = 30,
                         .screen_saver = std::nullopt,
                         .lens_id = std::nullopt,
                         .stabilization_policy = std::nullopt};
  }

  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(io)};
  std::thread io_thread;
  GatedDecoders decoders;
  std::shared_ptr<RecordingVirtualCamera> virtual_camera =
      std::make_shared<RecordingVirtualCamera>();
  std::mutex watchdog_mutex;
  std::condition_variable watchdog_changed;
  bool watchdog_released = false;
  std::shared_ptr<Camera> camera;
};

// ---- resolution words -----------------------------------------------------------------------

TEST(CameraResolution, WordsAndSizes) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::vector<std::pair<std::string, Size>> cases = {
      {"480p", std::pair{640u, 480u}},
      {"720p", std::pair{1280u, 720u}},
      {"1080p", std::pair{1920u, 1080u}},
      {"2160p", std::pair{3840u, 2160u}},
      {"4k", std::pair{3840u, 2160u}},
      {"+1280x+720", std::pair{1280u, 720u}},
      {"2x4096", std::pair{2u, 4096u}},
      {"1280X720", std::nullopt},
      {"4K", std::nullopt},
      {"720", std::nullopt},
      {"1279x720", std::nullopt},
      {"0x0", std::nullopt},
      {"4098x2", std::nullopt},
      {"++1280x720", std::nullopt},
      {"-1280x720", std::nullopt},
      {"1280x720x2", std::nullopt},
      {" 1280x720", std::nullopt},
      {"4294967298x2", std::nullopt},
      {"x720", std::nullopt},
      {"1280x", std::nullopt},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(parse_camera_resolution(text), size) << text;
}

// ---- configure_camera -------------------------------------------------------------------------

TEST_F(CameraTest, ConfigureRefusesInItsOrderAndChangesNothing) {
  // Settings of the phone: back 1920x1080 at 30 or 60, a wide front lens at 1280x720.
  store_camera_settings_for_device(
      *camera, "id-aaaa",
      *parse_camera_capture_settings(*records::parse_json_value_text(capture_json())), false);
  ASSERT_TRUE(set_camera_source(state(), *camera, kTablet));
  struct Case {
    std::string name;
    std::function<void(CameraRequest&)> change;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"fps 0", [](CameraRequest& r) { r.fps = 0; }, kChooseFrameRate},
      {"fps 241, before the lens", [](CameraRequest& r) { r.fps = 241, r.lens_id = ""; },
       kChooseFrameRate},
      {"empty lens", [](CameraRequest& r) { r.lens_id = ""; }, kInvalidLens},
      {"long lens", [](CameraRequest& r) { r.lens_id = std::string(257, 'l'); }, kInvalidLens},
      {"policy", [](CameraRequest& r) { r.stabilization_policy = "off"; }, kChooseStabilization},
      {"resolution", [](CameraRequest& r) { r.resolution = "1279x720"; }, kInvalidResolution},
      {"mode at 24 fps", [](CameraRequest& r) { r.fps = 24; }, kModeUnsupported},
      {"lens the back has not", [](CameraRequest& r) { r.lens_id = "wide"; }, kModeUnsupported},
      {"unreported device with a lens",
       [](CameraRequest& r) {
         r.device_id = "id-dddd";
         r.lens_id = "wide";
       },
       kDiscoverLensesFirst},
      {"unknown device", [](CameraRequest& r) { r.device_id = "id-zzzz"; }, kChoosePhone},
      {"a computer", [](CameraRequest& r) { r.device_id = "id-cccc"; }, kChoosePhone},
      {"not connected", [](CameraRequest& r) { r.device_id = "id-dddd"; }, kConnectPhone},
      {"stop of one not connected",
       [](CameraRequest& r) {
         r.device_id = "id-dddd";
         r.start = false;
       },
       kConnectPhone},
      {"another device holds it", [](CameraRequest&) {}, kStopActiveCamera},
  };
  for (const auto& [name, change, text] : cases) {
    CameraRequest request = start_request();
    change(request);
    auto events = state().events.subscribe();
    const auto outcome = configure_camera(state(), *camera, request);
    ASSERT_FALSE(outcome) << name;
    EXPECT_EQ(outcome.error(), text) << name;
    EXPECT_TRUE(drain(events).empty()) << name;
    EXPECT_EQ(current_camera_source(state()), kTablet) << name;
  }
  {
    auto guard = camera->audio().claim_audio_setup();
    ASSERT_TRUE(guard);
    EXPECT_EQ(configure_camera(state(), *camera, start_request()).error(),
              kWaitForAudioSetupBeforeCamera);
  }
}

TEST_F(CameraTest, StartClaimsTellsThePhoneAndTheWatchdogDropsAnUnconfirmedClaim) {
  auto events = state().events.subscribe();
  CameraRequest request = start_request();
  request.zoom = 2.5;
  request.torch = true;
  request.lens_id = std::nullopt;
  request.screen_saver = true;
  ASSERT_TRUE(configure_camera(state(), *camera, request));
  EXPECT_EQ(current_camera_source(state()), kPhone);
  const auto sent = drain(events);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"action":"start","cameraLensId":null,"cameraPosition":"back",)"
                     R"("enabled":true,"factor":2.5,"fps":30,"resolution":"1080p",)"
                     R"("screenSaver":true,"stabilizationPolicy":null,"targetToken":")" +
                         kPhone + R"(","type":"camera.control"})");
  // The same device again keeps its claim, and starts a second watchdog on the same generation.
  ASSERT_TRUE(configure_camera(state(), *camera, start_request()));
  EXPECT_EQ(drain(events).size(), 1u);

  release_watchdogs();
  std::vector<std::string> later;
  for (int k = 0; k < kPublishPatienceMs && later.size() < 2; ++k) {
    for (auto& text : drain(events)) later.push_back(std::move(text));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(current_camera_source(state()));
  // Only the first watchdog found its claim.
  std::this_thread::sleep_for(20ms);
  for (auto& text : drain(events)) later.push_back(std::move(text));
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0],
            R"({"action":"stop","targetToken":")" + kPhone + R"(","type":"camera.control"})");
  const auto event = records::parse_json_value_text(later[1]);
  EXPECT_EQ(records::to_compact_text(*event->get("error")), R"("camera_timeout")");
  EXPECT_EQ(*event->get("message")->as_text(), kPhoneDidNotStart);
  EXPECT_EQ(*event->get("desktopOnly")->as_bool(), true);
  EXPECT_TRUE(event->get("diagnostics")->as_object());
}

TEST_F(CameraTest, AConfirmedClaimOutlivesItsWatchdogAndStopFreesIt) {
  ASSERT_TRUE(configure_camera(state(), *camera, start_request()));
  ASSERT_TRUE(update_camera_source(state(), *camera, kPhone));
  const std::uint64_t generation = camera->generation.load();
  EXPECT_FALSE(expire_camera_source(state(), *camera, kPhone, generation));
  EXPECT_EQ(current_camera_source(state()), kPhone);

  auto events = state().events.subscribe();
  CameraRequest stop = start_request();
  stop.start = false;
  ASSERT_TRUE(configure_camera(state(), *camera, stop));
  EXPECT_FALSE(current_camera_source(state()));
  EXPECT_GT(camera->generation.load(), generation);
  const auto sent = drain(events);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("action":"stop")"), std::string::npos);
  EXPECT_NE(sent[0].find(R"("cameraPosition":"back")"), std::string::npos);
}

// ---- the intake --------------------------------------------------------------------------------

TEST(CameraIntake, IdrSearch) {
  using Unit = std::vector<std::uint8_t>;
  const std::vector<std::pair<Unit, bool>> cases = {
      {{0, 0, 0, 1, 0x65}, true},
      {{0, 0, 1, 0x25}, true},
      {{0, 0, 0, 1, 0x41}, false},
      {{0, 0, 1, 0x41}, false},
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce}, false},  // parameter sets alone
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88}, true},      // a three-byte code after them
      {{9, 9, 0, 0, 0, 1, 0x45}, true},                           // any NAL header of type 5
      {{0, 0, 0, 1}, false},
      {{0, 0, 1}, false},
      {{}, false},
  };
  for (const auto& [unit, idr] : cases) {
    EXPECT_EQ(contains_idr_picture(unit), idr) << ::testing::PrintToString(unit);
  }
}

TEST_F(CameraTest, OnlyTheConfirmedSourceCountsAndNothingPassesBeforeAKeyframe) {
  ASSERT_TRUE(set_camera_source(state(), *camera, kPhone));
  // Claimed, not confirmed: ignored without counting.
  EXPECT_EQ(receive_camera_packet(state(), *camera, kPhone, kIdrUnit), false);
  EXPECT_EQ(publisher().encoded_packets_received, 0u);
  ASSERT_TRUE(update_camera_source(state(), *camera, kPhone));
  EXPECT_EQ(receive_camera_packet(state(), *camera, kTablet, kIdrUnit), false);

  EXPECT_FALSE(send_unit(kPhone, kDeltaUnit));
  EXPECT_FALSE(send_unit(kPhone, {0, 0, 0, 1, 0x67, 0x42}));
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(receive_camera_packet(state(), *camera, kPhone, empty).error(), kInvalidAccessUnit);
  const std::vector<std::uint8_t> huge(kMaxAccessUnitBytes + 1, 0);
  EXPECT_EQ(receive_camera_packet(state(), *camera, kPhone, huge).error(), kInvalidAccessUnit);
  EXPECT_EQ(publisher().encoded_packets_received, 4u);
  EXPECT_TRUE(send_unit(kPhone, kIdrUnit));
  EXPECT_TRUE(send_unit(kPhone, kDeltaUnit));
  ASSERT_TRUE(decoders.wait_for_units(2));
  EXPECT_EQ(decoders.unit(0), kIdrUnit);
  EXPECT_EQ(decoders.unit(1), kDeltaUnit);
}

TEST_F(CameraTest, AStalledDecoderMakesTheSeventhUnitResetAndAsksOncePerInterval) {
  become_source(kPhone);
  decoders.hold();
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(decoders.wait_for_units(1));  // the decoder thread holds the first
  for (std::uint8_t k = 0; k < kDecoderQueueCapacity; ++k) {
    ASSERT_TRUE(send_unit(kPhone, numbered(kDeltaUnit, k))) << int{k};
  }
  const std::uint64_t generation = camera->generation.load();
  EXPECT_FALSE(send_unit(kPhone, kDeltaUnit));
  EXPECT_EQ(publisher().queue_resets, 1u);
  EXPECT_EQ(camera->generation.load(), generation + 1);
  EXPECT_FALSE(send_unit(kPhone, kDeltaUnit)) << "waits for a keyframe now";

  EXPECT_TRUE(report_camera_intake_stats(*camera));
  EXPECT_FALSE(report_camera_intake_stats(*camera));
  EXPECT_EQ(publisher().recovery_requests, 1u);
  // A second loss 100 ms later is owed, and asked for once 250 ms have passed.
  clock_->advance(100ms);
  camera->keyframe_requested.store(true);
  EXPECT_FALSE(report_camera_intake_stats(*camera));
  clock_->advance(149ms);
  EXPECT_FALSE(report_camera_intake_stats(*camera));
  clock_->advance(1ms);
  EXPECT_TRUE(report_camera_intake_stats(*camera));
  EXPECT_EQ(publisher().recovery_requests, 2u);

  // The queued units belong to the old generation: the decoder drops them undecoded.
  decoders.release();
  for (int k = 0; k < kPublishPatienceMs && camera->decoder_queue().size() > 0; ++k) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(send_unit(kPhone, numbered(kIdrUnit, 9)));
  ASSERT_TRUE(decoders.wait_for_units(2));
  EXPECT_EQ(decoders.unit(1), numbered(kIdrUnit, 9));
}

TEST_F(CameraTest, AUnitThatWaitedMoreThan100msIsDroppedWithAReset) {
  become_source(kPhone);
  decoders.hold();
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(decoders.wait_for_units(1));
  ASSERT_TRUE(send_unit(kPhone, numbered(kDeltaUnit, 1)));
  clock_->advance(100ms);
  decoders.release();
  ASSERT_TRUE(decoders.wait_for_decoded(2)) << "100 ms is still fresh";
  EXPECT_EQ(publisher().queue_resets, 0u);

  decoders.hold();
  ASSERT_TRUE(send_unit(kPhone, numbered(kDeltaUnit, 2)));
  ASSERT_TRUE(decoders.wait_for_units(3));
  ASSERT_TRUE(send_unit(kPhone, numbered(kDeltaUnit, 3)));
  clock_->advance(101ms);
  const std::uint64_t generation = camera->generation.load();
  decoders.release();
  for (int k = 0; k < kPublishPatienceMs && camera->generation.load() == generation; ++k) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(camera->generation.load(), generation + 1);
  EXPECT_EQ(publisher().queue_resets, 1u);
  EXPECT_TRUE(camera->awaiting_keyframe.load());
  EXPECT_TRUE(camera->keyframe_requested.load());
  EXPECT_EQ(decoders.entered(), 3u);
}

// ---- decoding and publishing -----------------------------------------------------------------

TEST_F(CameraTest, PicturesAreTurnedAsReportedAndPublishedAndCounted) {
  become_source(kPhone);
  store_camera_settings_for_device(
      *camera, "id-aaaa",
      *parse_camera_capture_settings(*records::parse_json_value_text(capture_json(90))), true);
  decoders.give(picture(4, 2));
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(decoders.wait_for_decoded(1));
  for (int k = 0; k < kPublishPatienceMs && publisher().frames_published == 0; ++k) {
    std::this_thread::sleep_for(1ms);
  }
  const PublisherState published = publisher();
  EXPECT_EQ(published.frames_published, 1u);
  EXPECT_EQ(published.bytes_published, 2u * 4u * 4u + kCameraBridgeHeaderSize);
  EXPECT_EQ(published.last_resolution, (std::pair{2u, 4u}));
  EXPECT_FALSE(published.last_error);
  EXPECT_EQ(virtual_camera->sizes(),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 4}}));
}

TEST_F(CameraTest, PicturesOfOneSizeAreDecodedIntoOneBufferAcrossDecoders) {
  become_source(kPhone);
  // All given before the first decode, so that each lives in memory of its own until decoded.
  for (int k = 0; k < 3; ++k) decoders.give(picture(4, 2));
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(send_unit(kPhone, numbered(kDeltaUnit, 1)));
  ASSERT_TRUE(virtual_camera->wait_for_frames(2));
  // A new source makes a new decoder; the picture it decodes into stays.
  ASSERT_TRUE(clear_camera_source(state(), *camera, kPhone));
  become_source(kPhone);
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(virtual_camera->wait_for_frames(3));
  EXPECT_EQ(decoders.made(), 2u);
  const std::vector<const std::uint8_t*> buffers = virtual_camera->buffers();
  ASSERT_EQ(buffers.size(), 3u);
  EXPECT_EQ(buffers[1], buffers[0]);
  EXPECT_EQ(buffers[2], buffers[0]);
}

TEST_F(CameraTest, DecodeFailuresAndRefusedFramesAreRecorded) {
  become_source(kPhone);
  decoders.give({.code = kInvalidArgument, .frame = {}});
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(decoders.wait_for_decoded(1));
  for (int k = 0; k < kPublishPatienceMs && publisher().decode_failures == 0; ++k) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(publisher().decode_failures, 1u);
  EXPECT_EQ(publisher().last_error, "Native camera decode failed: 0x80070057");
  EXPECT_TRUE(camera->keyframe_requested.load());
  EXPECT_EQ(decoders.made(), 1u);

  // The failed decoder went; the next keyframe gets a new one, whose picture the virtual camera
  // refuses.
  virtual_camera->refuse();
  decoders.give(picture(2, 2));
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(decoders.wait_for_decoded(2));
  for (int k = 0; k < kPublishPatienceMs && publisher().last_error != kPublisherFailed; ++k) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(publisher().last_error, kPublisherFailed);
  EXPECT_EQ(publisher().frames_published, 0u);
  EXPECT_EQ(decoders.made(), 2u);
}

// Each unit announcing a picture past the camera's sides is refused before any decoder sees it
// and without making one: the decoder of the last good picture goes as after any failure, the
// picture already published stays the last one, and the next valid keyframe decodes at once.
TEST_F(CameraTest, UnitsAnnouncingPicturesTooLargeAreRefusedWithoutADecoder) {
  become_source(kPhone);
  decoders.give(picture(4, 2));
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(virtual_camera->wait_for_frames(1));
  constexpr std::uint64_t kRefused = 3;
  for (std::uint64_t k = 1; k <= kRefused; ++k) {
    ASSERT_TRUE(send_unit(kPhone, kOversizedIdrUnit)) << k;
    for (int wait = 0; wait < kPublishPatienceMs && publisher().decode_failures < k; ++wait) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(publisher().decode_failures, k);
  }
  EXPECT_EQ(publisher().last_error, "Native camera decode failed: 0x80070057");
  EXPECT_TRUE(camera->keyframe_requested.load());
  EXPECT_EQ(decoders.entered(), 1u);
  EXPECT_EQ(decoders.made(), 1u);
  EXPECT_EQ(virtual_camera->sizes().size(), 1u);
  EXPECT_EQ(publisher().frames_published, 1u);

  decoders.give(picture(4, 2));
  ASSERT_TRUE(send_unit(kPhone, kIdrUnit));
  ASSERT_TRUE(virtual_camera->wait_for_frames(2));
  EXPECT_EQ(decoders.made(), 2u);
  EXPECT_EQ(decoders.entered(), 2u);
}

// A stream of pictures of one size goes through the same few bridge buffers, which the bridge
// hands back as it lets the frames go (here it has no reader); an idle second lets them go.
TEST_F(CameraTest, PublishedPicturesReuseAFewBridgeBuffersUntilTheCameraIdles) {
  camera->decoder_queue();
  const std::vector<std::uint8_t> pixels(64 * 32 * 4, 0x33);
  std::size_t published = 0;
  for (int k = 0; k < 2000 && published < 50; ++k) {
    if (publish_camera_frame(*camera, 64, 32, pixels)) ++published;
    std::this_thread::yield();
  }
  EXPECT_EQ(published, 50u);
  // Those the forwarder is taking, those waiting for it, and the one being made.
  EXPECT_LE(camera->bridge_frames().buffers_made(), 2 * kCameraBridgeQueuedFrames + 1);
  EXPECT_GT(camera->bridge_frames().buffers_kept(), 0u);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (camera->bridge_frames().buffers_kept() != 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(camera->bridge_frames().buffers_kept(), 0u);
}

// Pictures are still being forwarded on the io thread when the camera goes: the forwarder's
// report of its readers must not reach into the camera's freed state.
TEST(CameraLifetime, FramesInFlightWhenTheCameraGoesLeaveItAlone) {
  const std::vector<std::uint8_t> pixels(4 * 2 * 4, 0x7f);
  for (int round = 0; round < 20; ++round) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread io_thread([&] { io.run(); });
    CameraFacilities facilities;
    facilities.virtual_camera = std::make_shared<RecordingVirtualCamera>();
    facilities.bridge_io = &io;
    facilities.bridge_port = 0;
    auto camera = std::make_unique<Camera>(std::move(facilities));
    std::size_t published = 0;
    for (int k = 0; k < 200 && published < 20; ++k) {
      if (publish_camera_frame(*camera, 4, 2, pixels)) ++published;
      std::this_thread::yield();
    }
    EXPECT_GT(published, 0u);
    camera.reset();
    work.reset();
    io_thread.join();
  }
}

// ---- messages ----------------------------------------------------------------------------------

std::string reply_text(const std::string& token, bool active, std::string_view position,
                       bool allowed) {
  return fmt::format(R"({{"active":{},"allowed":{},"audioAvailable":false,"audioSupported":false,)"
                     R"("audioVersion":1,"cameraPosition":{},"error":{},"targetToken":"{}",)"
                     R"("type":"camera.status"}})",
                     active, allowed, position, allowed ? "null" : R"("camera_unavailable")",
                     token);
}

TEST_F(CameraTest, StatusMessagesClaimRefuseAndRelease) {
  // A phone that reports active claims the free slot at once.
  auto sent = dispatch(kPhone, R"({"type":"camera.status","active":true,"cameraPosition":"back"})");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], reply_text(kPhone, true, R"("back")", true));
  const auto event = records::parse_json_value_text(sent[1]);
  EXPECT_EQ(*event->get("sourceDeviceId")->as_text(), "id-aaaa");
  EXPECT_EQ(*event->get("diagnostics")->get("sourceDeviceId")->as_text(), "id-aaaa");
  EXPECT_EQ(*event->get("active")->as_bool(), true);
  EXPECT_EQ(current_camera_source(state()), kPhone);

  // A second device is refused; the desktop hears nothing, since it reported no capture.
  sent = dispatch(kTablet, R"({"type":"camera.status","active":true})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], reply_text(kTablet, false, "null", false));
  // With capture, its settings are kept and the desktop hears of them.
  sent = dispatch(kTablet, R"({"type":"camera.status","capture":)" + capture_json() + "}");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], reply_text(kTablet, false, "null", true));
  EXPECT_TRUE(publisher().source_settings.contains("id-bbbb"));
  EXPECT_EQ(current_camera_source(state()), kPhone);

  // Active again from the source keeps it; a text "yes" counts as false and releases it.
  sent = dispatch(kPhone, R"({"type":"camera.status","active":true})");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], reply_text(kPhone, true, "null", true));
  sent = dispatch(kPhone, R"({"type":"camera.status","active":"yes","cameraPosition":[1]})");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], reply_text(kPhone, false, "[1]", true));
  EXPECT_EQ(
      records::to_compact_text(*records::parse_json_value_text(sent[1])->get("sourceDeviceId")),
      "null");
  EXPECT_FALSE(current_camera_source(state()));

  // While audio set-up runs nobody can claim it.
  auto guard = camera->audio().claim_audio_setup();
  sent = dispatch(kPhone, R"({"type":"camera.status","active":true})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], reply_text(kPhone, false, "null", false));
}

TEST_F(CameraTest, OnlyAPairedTokenCanTakeTheFreeSlot) {
  const std::string stranger(64, 'e');
  EXPECT_TRUE(dispatch(stranger, R"({"type":"camera.status","active":true})").empty());
  EXPECT_FALSE(current_camera_source(state()));
  // Its video is not looked at either.
  records::MediaFrame frame{.header = {.kind = 1,
                                       .flags = 0,
                                       .frame_bits = 0,
                                       .payload_length = 13,
                                       .sequence = 1,
                                       .timestamp_us = 0},
                            .payload = std::string(kIdrUnit.begin(), kIdrUnit.end())};
  take_camera_media_frame(state(), stranger, frame);
  EXPECT_EQ(publisher().encoded_packets_received, 0u);
  // A device revoked while it was the source loses it with its pairing.
  become_source(kTablet);
  ASSERT_TRUE(state::revoke_device(state(), "id-bbbb"));
  EXPECT_FALSE(current_camera_source(state()));
}

TEST_F(CameraTest, InvalidCaptureSettingsAreNotKept) {
  struct Case {
    std::string name;
    std::string capture;
  };
  const std::string mode = R"({"position":"back","width":1920,"height":1080,"frameRates":[30]})";
  const auto settings = [&](std::string_view extra, std::string_view modes) {
    return fmt::format(
        R"({{"position":"back","width":1920,"height":1080,"fps":30{},"modes":[{}]}})", extra,
        modes);
  };
  std::string rates = "[";
  for (int k = 1; k <= 33; ++k) rates += (k > 1 ? "," : "") + std::to_string(k);
  rates += "]";
  const std::vector<Case> refused = {
      {"lens only in the settings", settings(R"(,"lensId":"wide")", mode)},
      {"33 frame rates",
       settings("",
                mode + R"(,{"position":"back","width":2,"height":2,"frameRates":)" + rates + "}")},
      {"frame rate 0",
       settings("", R"({"position":"back","width":1920,"height":1080,"frameRates":[30,0]})")},
      {"frame rate 241",
       settings("", R"({"position":"back","width":1920,"height":1080,"frameRates":[30,241]})")},
      {"label of 129 bytes",
       settings("",
                R"({"position":"back","width":1920,"height":1080,"frameRates":[30],"lensLabel":")" +
                    std::string(129, 'x') + R"("})")},
      {"rotation 45", settings(R"(,"rotation":45)", mode)},
      {"width 1081",
       R"({"position":"back","width":1081,"height":1080,"fps":30,"modes":[)" + mode + "]}"},
      {"not its own mode",
       settings("", R"({"position":"front","width":1920,"height":1080,"frameRates":[30]})")},
      {"no modes", settings("", "")},
      {"width not u32",
       R"({"position":"back","width":4294967296,"height":1080,"fps":30,"modes":[)" + mode + "]}"},
      {"fps missing", R"({"position":"back","width":1920,"height":1080,"modes":[)" + mode + "]}"},
      {"policy", settings(R"(,"stabilizationPolicy":"off")", mode)},
  };
  for (const auto& [name, capture] : refused) {
    const auto value = records::parse_json_value_text(capture);
    ASSERT_TRUE(value) << name;
    EXPECT_FALSE(parse_camera_capture_settings(*value)) << name;
  }
  const auto accepted = records::parse_json_value_text(
      settings(R"(,"rotation":270,"stabilizationPolicy":"maximum","unknown":1)", mode));
  const auto read = parse_camera_capture_settings(*accepted);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rotation, 270u);
  EXPECT_EQ(records::to_compact_json(*read),
            R"({"position":"back","width":1920,"height":1080,"fps":30,"screenSaver":false,)"
            R"("rotation":270,"modes":[{"position":"back","width":1920,"height":1080,)"
            R"("frameRates":[30]}],"stabilizationPolicy":"maximum"})");
}

TEST_F(CameraTest, VideoFramesFromTheSessionsAskForKeyframes) {
  become_source(kPhone);
  camera->keyframe_requested.store(true);
  auto events = state().events.subscribe();
  records::MediaFrame frame{.header = {.kind = 1,
                                       .flags = 0,
                                       .frame_bits = 0,
                                       .payload_length = 7,
                                       .sequence = 1,
                                       .timestamp_us = 0},
                            .payload = std::string(kDeltaUnit.begin(), kDeltaUnit.end())};
  take_camera_media_frame(state(), kPhone, frame);
  take_camera_media_frame(state(), kPhone, frame);  // within 250 ms: not again
  take_camera_media_frame(state(), kTablet, frame);
  const auto sent = drain(events);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            R"({"action":"keyframe","targetToken":")" + kPhone + R"(","type":"camera.control"})");
}

TEST_F(CameraTest, ADepartingSourceIsAnnouncedOnce) {
  become_source(kPhone);
  auto events = state().events.subscribe();
  state::drop_camera_source(state(), kTablet);
  state::drop_camera_source(state(), kPhone);
  state::drop_camera_source(state(), kPhone);
  const auto sent = drain(events);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], R"({"active":false,"desktopOnly":true,"type":"camera.status"})");
  EXPECT_FALSE(current_camera_source(state()));
}

// ---- the status records -----------------------------------------------------------------------

TEST_F(CameraTest, StatusInBothKeyOrders) {
  records::CameraStatus status = collect_virtual_camera_status(state(), *camera);
  EXPECT_EQ(records::to_compact_json(status),
            R"({"isRunning":true,"sourceActive":false,"sourceSettings":{},"sourceRotation":0,)"
            R"("sourceDeviceId":null,"connectedClients":0,"encodedPacketsReceived":0,)"
            R"("framesPublished":0,"decodeFailures":0,"recoveryRequests":0,"queueResets":0,)"
            R"("lastDecodeMs":0.0,"lastQueueMs":0.0,"bytesPublished":0,"lastResolution":null,)"
            R"("lastError":null,"zoomFactor":1.0,"torchEnabled":false,"torchLevel":1.0,)"
            R"("focusPoint":null,"audioMuted":false,"systemCamera":{"supported":true,)"
            R"("bundled":false,"available":false,"status":"notBundled","message":"Install the )"
            R"(Tessarix Camera component from the desktop download to use this PC as a camera )"
            R"(receiver."}})");

  become_source(kPhone);
  store_camera_settings_for_device(
      *camera, "id-bbbb",
      *parse_camera_capture_settings(*records::parse_json_value_text(capture_json())), false);
  status = collect_virtual_camera_status(state(), *camera);
  EXPECT_EQ(
      records::to_compact_text(records::to_json_value(status)),
      R"({"audioMuted":false,"bytesPublished":0,"connectedClients":0,"decodeFailures":0,)"
      R"("encodedPacketsReceived":0,"focusPoint":null,"framesPublished":0,"isRunning":true,)"
      R"("lastDecodeMs":0.0,"lastError":null,"lastQueueMs":0.0,"lastResolution":null,)"
      R"("queueResets":0,"recoveryRequests":0,"sourceActive":true,"sourceDeviceId":"id-aaaa",)"
      R"("sourceRotation":0,"sourceSettings":{"id-bbbb":{"fps":30,"height":1080,"modes":[)"
      R"({"frameRates":[30,60],"height":1080,"position":"back","width":1920},)"
      R"({"frameRates":[30],"height":720,"lensId":"wide","position":"front","width":1280}],)"
      R"("position":"back","rotation":0,"screenSaver":false,"width":1920}},)"
      R"("systemCamera":{"available":false,"bundled":false,"message":"Install the Tessarix )"
      R"(Camera component from the desktop download to use this PC as a camera receiver.",)"
      R"("status":"notBundled","supported":true},"torchEnabled":false,"torchLevel":1.0,)"
      R"("zoomFactor":1.0})");
}

TEST(CameraComponentOfTheComputer, ReadyWhenPresentElseTheMendAsMessage) {
  EXPECT_EQ(
      system_component_status({}),
      (records::CameraExtensionDiagnostics{.macos_major_version = std::nullopt,
                                           .supported = true,
                                           .bundled = true,
                                           .available = true,
                                           .status = "ready",
                                           .message = std::string(records::kCameraReadyMessage)}));
  EXPECT_EQ(system_component_status(std::unexpected(std::string("Load the module."))),
            (records::CameraExtensionDiagnostics{.macos_major_version = std::nullopt,
                                                 .supported = true,
                                                 .bundled = false,
                                                 .available = false,
                                                 .status = "notBundled",
                                                 .message = "Load the module."}));
}

}  // namespace
}  // namespace camera_test
}  // namespace tessarix::camera
