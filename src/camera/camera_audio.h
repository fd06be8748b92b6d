// Camera audio: the session with which the phone that feeds the virtual camera is asked to carry
// the computer's microphone and speaker too, the phone's microphone packets and the speaker relay.
// This system has no audio endpoint, so no direction is ever switched on: requests for one are
// refused, what the phone sends is checked and dropped, and the relay never sends. Which phone is
// the camera source, and whether its camera runs, is the camera's business; it is asked in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/status_records.h"
#include "runtime/clock.h"
#include "runtime/named_lock.h"

namespace tessarix::state {
struct CompanionState;
}  // namespace tessarix::state

namespace tessarix::camera {

inline constexpr std::string_view kAudioStateUnavailable = "Audio state unavailable";
inline constexpr std::string_view kDeviceStateUnavailable = "Device state unavailable";
inline constexpr std::string_view kStartCameraBeforeAudio =
    "Start this phone's Camera mode before enabling audio";
inline constexpr std::string_view kWaitForAudioSetup =
    "Wait for audio setup to finish before starting microphone or speaker";
inline constexpr std::string_view kCompleteAudioSetup =
    "Complete Tessarix Audio setup before enabling microphone or speaker";
inline constexpr std::string_view kChoosePhoneForAudio = "Choose a connected phone or tablet";
inline constexpr std::string_view kConnectPhoneForAudio = "Connect the phone before enabling audio";
inline constexpr std::string_view kAudioSetupAlreadyRunning = "Audio setup is already running";
inline constexpr std::string_view kStopCameraForAudioSetup =
    "Stop Camera mode before updating audio setup. Reopen video apps after setup finishes.";
inline constexpr std::string_view kNoAutomaticAudioInstall =
    "Automatic audio installation is not available on this platform";
inline constexpr std::string_view kMicrophoneWorkerFailure = "Microphone worker could not start";

inline constexpr std::string_view kMicrophoneThreadName = "tessarix-microphone";
inline constexpr std::string_view kSpeakerThreadName = "tessarix-speaker";

// A microphone packet: a 12-byte header (sample rate, channels and format, session id, all
// big-endian) and 16-bit samples, at least one and at most 960 of them.
inline constexpr std::size_t kMicrophoneHeaderSize = 12;
inline constexpr std::size_t kMinMicrophonePacket = 14;
inline constexpr std::size_t kMaxMicrophonePacket = 1932;
inline constexpr std::uint32_t kMicrophoneSampleRate = 48000;
// A worker further behind than this is late already: newer packets are dropped, not queued.
inline constexpr std::size_t kMicrophoneQueueCapacity = 3;
// A packet that waited longer than this would be heard late; it is dropped instead.
inline constexpr std::chrono::milliseconds kMicrophoneMaxWait{60};
// The speaker relay looks at its running flag at least this often.
inline constexpr std::chrono::milliseconds kSpeakerPollInterval{250};

// True for the token of the phone that is the camera source and whose camera confirmed it runs.
using ConfirmedSourceCheck = std::function<bool(const std::string& token)>;

// What the microphone worker did so far, for tests and diagnostics.
struct MicrophoneCounts {
  bool worker_started = false;
  std::uint64_t queued = 0;           // offered and taken into the queue
  std::uint64_t queue_full = 0;       // offered while the queue was full or closed
  std::uint64_t taken = 0;            // taken from the queue by the worker
  std::uint64_t late = 0;             // taken after waiting longer than kMicrophoneMaxWait
  std::uint64_t outside_session = 0;  // decoded but not for the open microphone session
  friend bool operator==(const MicrophoneCounts&, const MicrophoneCounts&) = default;
};

class CameraAudio {
 public:
  // Holds the audio-setup flag from its claim until it is destroyed. begin_audio_setup claims it
  // for its run; a test may hold one to see what the others do meanwhile.
  class AudioSetupGuard {
   public:
    AudioSetupGuard(AudioSetupGuard&& other) noexcept;
    AudioSetupGuard& operator=(AudioSetupGuard&&) = delete;
    ~AudioSetupGuard();

   private:
    friend class CameraAudio;
    explicit AudioSetupGuard(std::atomic<bool>& flag) : flag_(&flag) {}
    std::atomic<bool>* flag_;
  };

  explicit CameraAudio(std::shared_ptr<runtime::Clock> clock);
  // Closes the microphone queue and waits for the worker; the speaker relay is its starter's.
  ~CameraAudio();
  CameraAudio(const CameraAudio&) = delete;
  CameraAudio& operator=(const CameraAudio&) = delete;

  records::CameraAudioStatus snapshot() const;

  // Asks the phone of `token` to carry the directions asked for. Only a request for neither can
  // succeed here: it opens a fresh session (new session id) and tells the phone both are off.
  std::expected<records::CameraAudioStatus, std::string> start_session(
      const state::CompanionState& state, const std::string& token, bool microphone, bool speaker,
      const ConfirmedSourceCheck& is_confirmed_source);

  // The desktop's request for the paired phone or tablet with registry id `device_id`, which must
  // be connected.
  std::expected<records::CameraAudioStatus, std::string> configure_camera_audio(
      const state::CompanionState& state, const std::string& device_id, bool microphone,
      bool speaker, const ConfirmedSourceCheck& is_confirmed_source);

  // The phone's report of what it runs; counts only for the open session of the token.
  void apply_status(const std::string& token, std::uint32_t session_id, bool microphone,
                    bool speaker, std::optional<std::string> error);

  // The device of `token` is gone: its session ends. Called on every disconnect.
  void release_session(const std::string& token);

  // One microphone packet from the phone of `token`, as its media frame carried it. Never waits:
  // a malformed packet, a full queue or a stopped worker drop it.
  void accept_microphone_packet(const std::string& token, std::span<const std::uint8_t> payload,
                                std::uint32_t sequence);
  MicrophoneCounts microphone_counts() const;
  // Waits (real time, at most `limit`) until the worker has taken `taken` packets and finished
  // with them; false when the limit passed first.
  bool wait_for_microphone_packets(std::uint64_t taken, std::chrono::milliseconds limit) const;

  // Installing an audio endpoint; no way to do it exists here, so it always answers why not.
  std::expected<void, std::string> begin_audio_setup(
      const std::function<bool()>& camera_source_active);
  bool is_audio_setup_running() const;
  // Sets the audio-setup flag; none when it is already set.
  std::optional<AudioSetupGuard> claim_audio_setup();

  // The body of the speaker thread: until `running` turns false, waits for the speaker to be
  // ready, looking at `running` every kSpeakerPollInterval at least.
  void run_speaker_relay(const std::atomic<bool>& running);
  // Wakes every waiter, so a relay whose running flag turned false ends now.
  void wake_all();

 private:
  // The device whose session is open, and what the status reports of it ("available" stays
  // false: there is no audio endpoint).
  struct Session {
    std::optional<std::string> device_token;
    records::CameraAudioStatus reported;
  };

  struct MicrophoneEntry {
    std::string token;
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point arrived;
    std::uint32_t sequence = 0;
  };

  // The worker's queue: bounded, never waited on by the sender.
  struct MicrophoneQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<MicrophoneEntry> entries;
    bool closed = false;
  };

  // Refuses what cannot run now, else opens a fresh session; answers the status right after.
  std::expected<records::CameraAudioStatus, std::string> check_camera_audio_setup(bool microphone,
                                                                                  bool speaker);
  void session_changed();
  void start_microphone_worker();
  void run_microphone_worker();
  void decode_microphone_packet(const MicrophoneEntry& entry);
  void count(std::uint64_t MicrophoneCounts::*counter);

  std::shared_ptr<runtime::Clock> clock_;
  mutable runtime::NamedLock<Session> session_{"audio"};
  // Bumped after every change of the session; waiters compare it with what they saw last.
  mutable std::mutex change_mutex_;
  std::condition_variable changed_;
  std::uint64_t changes_ = 0;
  std::atomic<bool> audio_setup_running_{false};

  MicrophoneQueue microphone_queue_;
  std::once_flag microphone_start_;
  std::jthread microphone_worker_;
  mutable std::mutex counts_mutex_;
  mutable std::condition_variable counts_changed_;
  MicrophoneCounts counts_;
};

}  // namespace tessarix::camera
