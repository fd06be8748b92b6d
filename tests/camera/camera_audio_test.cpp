// Camera audio over a companion state with paired phones: the status and its text, the session
// requests and what they tell the phone, the desktop's request, the phone's reports, the
// microphone packets and their worker (over a clock a test can hold), audio setup and the
// speaker relay.
#include "camera/camera_audio.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "records/record.h"
#include "state/companion_data.h"
#include "state/state_fixture.h"

namespace tessarix::camera {
namespace camera_audio_test {
namespace {

using namespace std::chrono_literals;

const std::string kPhone(64, 'a');
const std::string kTablet(64, 'b');
const std::string kComputer(64, 'c');
const std::string kAway(64, 'd');

// Long enough for a worker thread to get going on a loaded sanitizer build, never waited out
// when things work.
constexpr auto kWorkerLimit = 10s;

// Steady time that moves only when the test moves it; while held, every read from a thread other
// than the test's waits for the release, so the microphone worker stops right after taking an
// entry and before it looks at its age.
class HoldableClock final : public runtime::Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() != test_thread_) {
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      --waiting_;
    }
    return steady_;
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::time_point{} + 1'704'067'200s;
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
  void advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    steady_ += step;
  }
  // True once another thread waits in a read.
  bool wait_for_held_reader() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWorkerLimit, [&] { return waiting_ > 0; });
  }

 private:
  const std::thread::id test_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int waiting_ = 0;
  bool held_ = false;
  std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::time_point{} + 24h;
};

// The error text, or "<started>" for a request that went through.
std::string error_of(const std::expected<records::CameraAudioStatus, std::string>& answer) {
  return answer ? "<started>" : answer.error();
}

std::string control_text(const std::string& token, std::uint32_t session_id) {
  return fmt::format(R"({{"action":"audio","microphone":false,"sessionId":{},"speaker":false,)"
                     R"("targetToken":"{}","type":"camera.control"}})",
                     session_id, token);
}

class CameraAudioTest : public state::testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    add_device(kPhone, phone("phone-1", "android"));
    add_device(kTablet, phone("tablet-1", "ios"));
    add_device(kComputer, phone("computer-1", "windows"));
    add_device(kAway, phone("away-1", "android"));
    auto data = state().state->lock();
    for (const auto& token : {kPhone, kTablet, kComputer}) {
      data->live_transports[token] = state::TransportCounts{.network = 1, .cable = 0};
    }
    // The built-in desktop device is connected too, but is no phone.
    data->live_transports[desktop_token()] = state::TransportCounts{.network = 1, .cable = 0};
  }
  void TearDown() override { clock->release(); }

  // The phone of kPhone is the confirmed camera source; the checked tokens are kept.
  ConfirmedSourceCheck phone_is_source() {
    return [this](const std::string& token) {
      checked_tokens.push_back(token);
      return token == kPhone;
    };
  }

  std::expected<records::CameraAudioStatus, std::string> start(const std::string& token,
                                                               bool microphone, bool speaker) {
    return audio.start_session(state(), token, microphone, speaker, phone_is_source());
  }

  std::vector<std::string> checked_tokens;
  std::shared_ptr<HoldableClock> clock = std::make_shared<HoldableClock>();
  CameraAudio audio{clock};
};

// ---- the status ---------------------------------------------------------------------------------

TEST_F(CameraAudioTest, TheStatusIsNeverAvailableAndWritesItsFieldsInDeclaredOrder) {
  EXPECT_EQ(records::to_compact_json(audio.snapshot()),
            R"({"available":false,"sessionId":0,"microphone":false,"speaker":false,)"
            R"("microphoneReady":false,"speakerReady":false,"microphonePackets":0,)"
            R"("speakerPackets":0,"lastError":null})");

  const auto started = start(kPhone, false, false);
  ASSERT_TRUE(started) << started.error();
  records::CameraAudioStatus expected;
  expected.session_id = started->session_id;
  EXPECT_EQ(audio.snapshot(), expected);
  EXPECT_EQ(*started, expected);
}

// ---- the session requests -----------------------------------------------------------------------

TEST_F(CameraAudioTest, ASessionWithBothDirectionsOffTellsThePhoneItsNewSessionId) {
  (void)events();
  const auto first =
      audio.configure_camera_audio(state(), "phone-1", false, false, phone_is_source());
  ASSERT_TRUE(first) << first.error();
  EXPECT_NE(first->session_id, 0u);
  EXPECT_EQ(audio.snapshot().session_id, first->session_id);
  EXPECT_EQ(events(), std::vector{control_text(kPhone, first->session_id)});

  // Any connected phone or tablet, camera source or not: with nothing asked nothing is checked.
  const auto second = start(kTablet, false, false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->session_id, 0u);
  EXPECT_NE(second->session_id, first->session_id);
  EXPECT_EQ(events(), std::vector{control_text(kTablet, second->session_id)});
  EXPECT_TRUE(checked_tokens.empty());
}

struct RefusedRequest {
  const char* name;
  const std::string* token;
  bool microphone;
  bool speaker;
  std::string_view error;
};

TEST_F(CameraAudioTest, EveryRequestForADirectionIsRefusedWithoutChangingTheSession) {
  const RefusedRequest cases[] = {
      {"microphone of the source", &kPhone, true, false, kCompleteAudioSetup},
      {"speaker of the source", &kPhone, false, true, kCompleteAudioSetup},
      {"both of the source", &kPhone, true, true, kCompleteAudioSetup},
      {"microphone of another phone", &kTablet, true, false, kStartCameraBeforeAudio},
      {"speaker of another phone", &kTablet, false, true, kStartCameraBeforeAudio},
      {"both of another phone", &kTablet, true, true, kStartCameraBeforeAudio},
  };
  const auto opened = start(kPhone, false, false);
  ASSERT_TRUE(opened) << opened.error();
  (void)events();
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    checked_tokens.clear();
    EXPECT_EQ(error_of(start(*refused.token, refused.microphone, refused.speaker)), refused.error);
    EXPECT_EQ(checked_tokens, std::vector{*refused.token});
    EXPECT_EQ(audio.snapshot(), *opened);
    EXPECT_TRUE(events().empty());
  }
}

struct DesktopRequest {
  const char* name;
  std::string device_id;
  bool microphone;
  bool speaker;
  std::string_view error;
};

TEST_F(CameraAudioTest, TheDesktopsRequestNeedsAConnectedPairedPhoneOrTablet) {
  const DesktopRequest cases[] = {
      {"unknown id", "phone-9", false, false, kChoosePhoneForAudio},
      {"a token instead of an id", kPhone, false, false, kChoosePhoneForAudio},
      {"a connected computer", "computer-1", false, false, kChoosePhoneForAudio},
      {"the desktop device", "desktop-dev", false, false, kChoosePhoneForAudio},
      {"a phone that is not connected", "away-1", false, false, kConnectPhoneForAudio},
      {"a phone not connected, asking for audio", "away-1", true, true, kConnectPhoneForAudio},
      {"microphone of a tablet that is not the source", "tablet-1", true, false,
       kStartCameraBeforeAudio},
      {"speaker of the source", "phone-1", false, true, kCompleteAudioSetup},
  };
  (void)events();
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    const auto answer = audio.configure_camera_audio(state(), refused.device_id, refused.microphone,
                                                     refused.speaker, phone_is_source());
    EXPECT_EQ(error_of(answer), refused.error);
    EXPECT_EQ(audio.snapshot(), records::CameraAudioStatus{});
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(CameraAudioTest, TheDesktopsRequestAnswersWhenTheDeviceStateIsBroken) {
  try {
    auto held = state().state->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(
      error_of(audio.configure_camera_audio(state(), "phone-1", false, false, phone_is_source())),
      kDeviceStateUnavailable);
  EXPECT_EQ(audio.snapshot(), records::CameraAudioStatus{});
}

TEST_F(CameraAudioTest, ReportsAndDeparturesOfThePhoneChangeNothing) {
  const auto opened = start(kPhone, false, false);
  ASSERT_TRUE(opened) << opened.error();
  for (const std::uint32_t session_id : {opened->session_id, 0u, opened->session_id + 1}) {
    audio.apply_status(kPhone, session_id, true, true, "Microphone permission denied");
    audio.apply_status(kTablet, session_id, true, false, std::nullopt);
  }
  EXPECT_EQ(audio.snapshot(), *opened);
  audio.release_session(kPhone);
  audio.release_session(kTablet);
  EXPECT_EQ(audio.snapshot(), *opened);
}

// ---- audio setup --------------------------------------------------------------------------------

TEST_F(CameraAudioTest, AudioSetupAlwaysAnswersWhyItCannotRun) {
  std::vector<bool> running_while_asked;
  std::optional<std::string> start_during_setup;
  const auto camera_source_active = [&](bool active) {
    return [&, active] {
      running_while_asked.push_back(audio.is_audio_setup_running());
      // A request for the microphone while setup runs is turned away before anything else.
      start_during_setup = error_of(start(kPhone, true, false));
      return active;
    };
  };

  const auto with_camera = audio.begin_audio_setup(camera_source_active(true));
  ASSERT_FALSE(with_camera);
  EXPECT_EQ(with_camera.error(), kStopCameraForAudioSetup);
  EXPECT_EQ(start_during_setup, std::string(kWaitForAudioSetup));
  EXPECT_FALSE(audio.is_audio_setup_running());

  start_during_setup.reset();
  const auto without_camera = audio.begin_audio_setup(camera_source_active(false));
  ASSERT_FALSE(without_camera);
  EXPECT_EQ(without_camera.error(), kNoAutomaticAudioInstall);
  EXPECT_EQ(start_during_setup, std::string(kWaitForAudioSetup));
  EXPECT_FALSE(audio.is_audio_setup_running());
  EXPECT_EQ(running_while_asked, (std::vector{true, true}));

  // Once setup is over the same request meets the missing endpoint instead.
  EXPECT_EQ(error_of(start(kPhone, true, false)), kCompleteAudioSetup);
  EXPECT_EQ(audio.snapshot(), records::CameraAudioStatus{});
}

TEST_F(CameraAudioTest, ASecondSetupWhileOneRunsIsRefusedAndLeavesTheFlagToTheFirst) {
  {
    auto claim = audio.claim_audio_setup();
    ASSERT_TRUE(claim);
    EXPECT_FALSE(audio.claim_audio_setup());
    bool asked = false;
    const auto second = audio.begin_audio_setup([&] { return asked = true; });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kAudioSetupAlreadyRunning);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(audio.is_audio_setup_running());

    // A session with nothing asked does not care about setup.
    EXPECT_TRUE(start(kPhone, false, false));
    EXPECT_EQ(error_of(start(kPhone, false, true)), kWaitForAudioSetup);
  }
  EXPECT_FALSE(audio.is_audio_setup_running());
}

// ---- microphone packets -------------------------------------------------------------------------

struct PacketShape {
  const char* name;
  std::size_t size;
  std::uint32_t sample_rate = 48000;
  std::array<std::uint8_t, 4> format{0x01, 0x01, 0x00, 0x00};
  std::uint32_t session_id = 7;
};

std::vector<std::uint8_t> packet(const PacketShape& shape) {
  std::vector<std::uint8_t> bytes(shape.size, 0x11);
  const auto put_u32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
      bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
  };
  put_u32(0, shape.sample_rate);
  for (std::size_t i = 0; i < 4 && 4 + i < bytes.size(); ++i) bytes[4 + i] = shape.format[i];
  put_u32(8, shape.session_id);
  return bytes;
}

TEST_F(CameraAudioTest, MalformedMicrophonePacketsAreDroppedBeforeAnyWorkerStarts) {
  const PacketShape cases[] = {
      {.name = "13 bytes", .size = 13},
      {.name = "header only", .size = 12},
      {.name = "1933 bytes", .size = 1933},
      {.name = "1934 bytes", .size = 1934},
      {.name = "odd length", .size = 15},
      {.name = "odd length at the top", .size = 1931},
      {.name = "44.1 kHz", .size = 100, .sample_rate = 44100},
      {.name = "rate with a high byte", .size = 100, .sample_rate = 0x0100BB80},
      {.name = "two channel layouts", .size = 100, .format = {0x02, 0x01, 0x00, 0x00}},
      {.name = "another sample format", .size = 100, .format = {0x01, 0x02, 0x00, 0x00}},
      {.name = "reserved bytes set", .size = 100, .format = {0x01, 0x01, 0x00, 0x01}},
      {.name = "no session", .size = 100, .session_id = 0},
  };
  for (const auto& shape : cases) {
    SCOPED_TRACE(shape.name);
    audio.accept_microphone_packet(kPhone, packet(shape), 1);
    EXPECT_EQ(audio.microphone_counts(), MicrophoneCounts{});
  }
  audio.accept_microphone_packet(kPhone, {}, 1);
  EXPECT_EQ(audio.microphone_counts(), MicrophoneCounts{});
}

TEST_F(CameraAudioTest, WellFormedPacketsStartTheWorkerWhichDropsThemOutsideASession) {
  const auto opened = start(kPhone, false, false);
  ASSERT_TRUE(opened) << opened.error();
  audio.accept_microphone_packet(kPhone, packet({.name = "", .size = 14}), 1);
  EXPECT_TRUE(audio.microphone_counts().worker_started);
  // Even one naming the open session: the microphone never became ready.
  audio.accept_microphone_packet(
      kPhone, packet({.name = "", .size = 1932, .session_id = opened->session_id}), 2);
  ASSERT_TRUE(audio.wait_for_microphone_packets(2, kWorkerLimit));
  EXPECT_EQ(audio.microphone_counts(), (MicrophoneCounts{.worker_started = true,
                                                         .queued = 2,
                                                         .queue_full = 0,
                                                         .taken = 2,
                                                         .late = 0,
                                                         .outside_session = 2}));
  EXPECT_EQ(audio.snapshot(), *opened);
}

TEST_F(CameraAudioTest, AnEntryThatWaitedLongerThanSixtyMillisecondsIsDropped) {
  struct Wait {
    std::chrono::nanoseconds waited;
    std::uint64_t late;
    std::uint64_t outside_session;
  };
  const Wait cases[] = {{60ms, 0, 1}, {60ms + 1ns, 1, 1}, {0ms, 1, 2}, {1s, 2, 2}};
  std::uint64_t sent = 0;
  for (const auto& wait : cases) {
    SCOPED_TRACE(wait.waited.count());
    clock->hold();
    audio.accept_microphone_packet(kPhone, packet({.name = "", .size = 100}), ++sent);
    ASSERT_TRUE(clock->wait_for_held_reader());
    clock->advance(wait.waited);
    clock->release();
    ASSERT_TRUE(audio.wait_for_microphone_packets(sent, kWorkerLimit));
    const auto counts = audio.microphone_counts();
    EXPECT_EQ(counts.late, wait.late);
    EXPECT_EQ(counts.outside_session, wait.outside_session);
  }
}

TEST_F(CameraAudioTest, AFullQueueDropsNewPacketsWithoutWaiting) {
  clock->hold();
  audio.accept_microphone_packet(kPhone, packet({.name = "", .size = 100}), 1);
  // The worker has taken the first and is stuck reading the clock: the queue is empty now.
  ASSERT_TRUE(clock->wait_for_held_reader());
  for (std::uint32_t sequence = 2; sequence <= 7; ++sequence) {
    audio.accept_microphone_packet(kPhone, packet({.name = "", .size = 100}), sequence);
  }
  auto counts = audio.microphone_counts();
  EXPECT_EQ(counts.queued, 1 + kMicrophoneQueueCapacity);
  EXPECT_EQ(counts.queue_full, 6 - kMicrophoneQueueCapacity);
  EXPECT_EQ(counts.taken, 0u);

  clock->release();
  ASSERT_TRUE(audio.wait_for_microphone_packets(1 + kMicrophoneQueueCapacity, kWorkerLimit));
  counts = audio.microphone_counts();
  EXPECT_EQ(counts.taken, 1 + kMicrophoneQueueCapacity);
  EXPECT_EQ(counts.outside_session, 1 + kMicrophoneQueueCapacity);
  EXPECT_EQ(counts.late, 0u);
}

TEST_F(CameraAudioTest, DestroyingTheAudioEndsItsWorkerWithPacketsStillQueued) {
  auto own = std::make_unique<CameraAudio>(clock);
  clock->hold();
  for (std::uint32_t sequence = 1; sequence <= 4; ++sequence) {
    own->accept_microphone_packet(kPhone, packet({.name = "", .size = 100}), sequence);
    if (sequence == 1) {
      ASSERT_TRUE(clock->wait_for_held_reader());
    }
  }
  EXPECT_EQ(own->microphone_counts().queued, 4u);
  clock->release();
  own.reset();
}

// ---- the speaker relay --------------------------------------------------------------------------

TEST_F(CameraAudioTest, TheSpeakerRelayEndsSoonAfterItsRunningFlagTurnsFalse) {
  for (const bool wake : {true, false}) {
    SCOPED_TRACE(wake ? "woken" : "by its own poll");
    std::atomic<bool> running{true};
    std::atomic<bool> ended{false};
    std::thread relay([&] {
      audio.run_speaker_relay(running);
      ended = true;
    });
    // Session changes wake it; it only goes back to waiting.
    (void)events();
    ASSERT_TRUE(start(kPhone, false, false));
    ASSERT_TRUE(start(kTablet, false, false));
    EXPECT_EQ(events().size(), 2u);
    EXPECT_FALSE(ended);

    const auto stopped_at = std::chrono::steady_clock::now();
    running = false;
    if (wake) audio.wake_all();
    relay.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, kSpeakerPollInterval + 2s);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(audio.snapshot().speaker_packets, 0u);
  }
}

}  // namespace
}  // namespace camera_audio_test
}  // namespace tessarix::camera
