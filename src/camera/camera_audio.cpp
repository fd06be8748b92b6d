// Camera audio's session, the checks of its requests, the microphone worker and the speaker relay
// over a system without an audio endpoint.
#include "camera/camera_audio.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "camera/camera_source.h"
#include "records/json_value.h"
#include "runtime/fatal.h"
#include "runtime/named_thread.h"
#include "runtime/random.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/companion_state.h"

namespace tessarix::camera {

namespace {

// 48000 big-endian, then the only format bytes a phone sends.
constexpr std::array<std::uint8_t, 8> kMicrophoneFormatBytes{0x00, 0x00, 0xBB, 0x80,
                                                             0x01, 0x01, 0x00, 0x00};
static_assert(((std::uint32_t{kMicrophoneFormatBytes[2]} << 8) | kMicrophoneFormatBytes[3]) ==
              kMicrophoneSampleRate);

std::uint32_t read_u32_be(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The session id a well-formed microphone packet names; none for anything else.
std::optional<std::uint32_t> microphone_packet_session(std::span<const std::uint8_t> payload) {
  if (payload.size() < kMinMicrophonePacket || payload.size() > kMaxMicrophonePacket) {
    return std::nullopt;
  }
  // Whole 16-bit samples only.
  if (payload.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < kMicrophoneFormatBytes.size(); ++i) {
    if (payload[i] != kMicrophoneFormatBytes[i]) return std::nullopt;
  }
  const std::uint32_t session_id = read_u32_be(payload.subspan(8, 4));
  // Session ids are never zero, so zero can only be a phone that never had a session.
  if (session_id == 0) return std::nullopt;
  return session_id;
}

// Zero is what the status shows before any session, so a draw of zero becomes one.
std::uint32_t draw_session_id() {
  std::array<std::uint8_t, 4> bytes{};
  if (auto filled = runtime::fill_random(bytes); !filled) {
    runtime::stop_program("could not retrieve random bytes for the audio session: " +
                          filled.error());
  }
  const std::uint32_t drawn = read_u32_be(bytes);
  return drawn == 0 ? 1 : drawn;
}

}  // namespace

CameraAudio::AudioSetupGuard::AudioSetupGuard(AudioSetupGuard&& other) noexcept
    : flag_(std::exchange(other.flag_, nullptr)) {}

CameraAudio::AudioSetupGuard::~AudioSetupGuard() {
  if (flag_ != nullptr) flag_->store(false);
}

CameraAudio::CameraAudio(std::shared_ptr<runtime::Clock> clock) : clock_(std::move(clock)) {}

CameraAudio::~CameraAudio() {
  {
    std::lock_guard lock(microphone_queue_.mutex);
    microphone_queue_.closed = true;
  }
  microphone_queue_.arrived.notify_all();
  if (microphone_worker_.joinable()) microphone_worker_.join();
}

records::CameraAudioStatus CameraAudio::snapshot() const {
  // A broken lock leaves nothing to report but the fact that audio is unavailable.
  auto session = session_.try_lock_unpoisoned();
  if (!session) return records::CameraAudioStatus{};
  return (*session)->reported;
}

std::expected<records::CameraAudioStatus, std::string> CameraAudio::start_session(
    const state::CompanionState& state, const std::string& token, bool microphone, bool speaker,
    const ConfirmedSourceCheck& is_confirmed_source) {
  if ((microphone || speaker) && !is_confirmed_source(token)) {
    return std::unexpected(std::string(kStartCameraBeforeAudio));
  }
  auto status = check_camera_audio_setup(microphone, speaker);
  if (!status) return status;
  state::broadcast_json(state, records::JsonValue(records::JsonObject{
                                   {"action", "audio"},
                                   {"microphone", status->microphone},
                                   {"sessionId", status->session_id},
                                   {"speaker", status->speaker},
                                   {"targetToken", token},
                                   {"type", "camera.control"},
                               }));
  return status;
}

std::expected<records::CameraAudioStatus, std::string> CameraAudio::check_camera_audio_setup(
    bool microphone, bool speaker) {
  const bool wants_audio = microphone || speaker;
  if (wants_audio && audio_setup_running_.load()) {
    return std::unexpected(std::string(kWaitForAudioSetup));
  }
  records::CameraAudioStatus status;
  {
    auto session = session_.try_lock_unpoisoned();
    if (!session) return std::unexpected(std::string(kAudioStateUnavailable));
    // Without an audio endpoint neither direction has anything to play into or capture from.
    if (wants_audio) return std::unexpected(std::string(kCompleteAudioSetup));
    Session& open = **session;
    open.device_token.reset();
    open.reported.session_id = draw_session_id();
    open.reported.microphone = false;
    open.reported.speaker = false;
    open.reported.microphone_ready = false;
    open.reported.speaker_ready = false;
    open.reported.last_error.reset();
    status = open.reported;
  }
  session_changed();
  return status;
}

std::expected<records::CameraAudioStatus, std::string> CameraAudio::configure_camera_audio(
    const state::CompanionState& state, const std::string& device_id, bool microphone, bool speaker,
    const ConfirmedSourceCheck& is_confirmed_source) {
  std::string token;
  {
    auto data = state.state->try_lock_unpoisoned();
    if (!data) return std::unexpected(std::string(kDeviceStateUnavailable));
    const state::DeviceRegistry& registry = (*data)->registry;
    const auto device = std::find_if(registry.begin(), registry.end(), [&](const auto& entry) {
      return entry.second.id == device_id && is_phone_platform(entry.second.platform);
    });
    if (device == registry.end()) return std::unexpected(std::string(kChoosePhoneForAudio));
    if (!(*data)->live_transports.contains(device->first)) {
      return std::unexpected(std::string(kConnectPhoneForAudio));
    }
    token = device->first;
  }
  return start_session(state, token, microphone, speaker, is_confirmed_source);
}

void CameraAudio::apply_status(const std::string& token, std::uint32_t session_id, bool microphone,
                               bool speaker, std::optional<std::string> error) {
  {
    auto session = session_.try_lock_unpoisoned();
    if (!session) return;
    Session& open = **session;
    // A report for an older session, or from another phone, says nothing about this one.
    if (open.device_token != token || open.reported.session_id != session_id) return;
    // A phone only runs what it was asked for.
    open.reported.microphone_ready = open.reported.microphone && microphone;
    open.reported.speaker_ready = open.reported.speaker && speaker;
    open.reported.last_error = std::move(error);
  }
  session_changed();
}

void CameraAudio::release_session(const std::string& token) {
  {
    auto session = session_.try_lock_unpoisoned();
    if (!session) return;
    Session& open = **session;
    if (open.device_token != token) return;
    open.device_token.reset();
    open.reported.microphone = false;
    open.reported.speaker = false;
    open.reported.microphone_ready = false;
    open.reported.speaker_ready = false;
  }
  session_changed();
}

void CameraAudio::session_changed() {
  {
    std::lock_guard lock(change_mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

void CameraAudio::wake_all() {
  // Taken so that a waiter between its check and its wait cannot miss the wake.
  { std::lock_guard lock(change_mutex_); }
  changed_.notify_all();
}

void CameraAudio::accept_microphone_packet(const std::string& token,
                                           std::span<const std::uint8_t> payload,
                                           std::uint32_t sequence) {
  if (!microphone_packet_session(payload)) return;
  std::call_once(microphone_start_, [this] { start_microphone_worker(); });
  MicrophoneEntry entry{.token = token,
                        .bytes = std::vector<std::uint8_t>(payload.begin(), payload.end()),
                        .arrived = clock_->steady_now(),
                        .sequence = sequence};
  bool queued = false;
  {
    std::lock_guard lock(microphone_queue_.mutex);
    if (!microphone_queue_.closed && microphone_queue_.entries.size() < kMicrophoneQueueCapacity) {
      microphone_queue_.entries.push_back(std::move(entry));
      queued = true;
    }
  }
  if (!queued) {
    count(&MicrophoneCounts::queue_full);
    return;
  }
  count(&MicrophoneCounts::queued);
  microphone_queue_.arrived.notify_one();
}

void CameraAudio::start_microphone_worker() {
  auto worker = runtime::spawn_named_thread(std::string(kMicrophoneThreadName),
                                            [this] { run_microphone_worker(); });
  if (!worker) runtime::stop_program(kMicrophoneWorkerFailure);
  microphone_worker_ = std::move(*worker);
  {
    std::lock_guard lock(counts_mutex_);
    counts_.worker_started = true;
  }
  counts_changed_.notify_all();
}

void CameraAudio::run_microphone_worker() {
  for (;;) {
    MicrophoneEntry entry;
    {
      std::unique_lock lock(microphone_queue_.mutex);
      microphone_queue_.arrived.wait(
          lock, [&] { return microphone_queue_.closed || !microphone_queue_.entries.empty(); });
      // What is still queued at the close would only be dropped: nobody is left to hear it.
      if (microphone_queue_.closed) return;
      entry = std::move(microphone_queue_.entries.front());
      microphone_queue_.entries.pop_front();
    }
    if (clock_->steady_now() - entry.arrived > kMicrophoneMaxWait) {
      count(&MicrophoneCounts::late);
    } else {
      decode_microphone_packet(entry);
    }
    // Last, so that a count of taken packets means they are done with.
    count(&MicrophoneCounts::taken);
  }
}

void CameraAudio::decode_microphone_packet(const MicrophoneEntry& entry) {
  const auto packet_session = microphone_packet_session(entry.bytes);
  {
    auto session = session_.try_lock_unpoisoned();
    const bool for_open_session = session && (*session)->device_token == entry.token &&
                                  (*session)->reported.microphone_ready &&
                                  packet_session == (*session)->reported.session_id;
    if (for_open_session) {
      // Counted as taken for the session; with no endpoint there is nothing to play it into.
      ++(*session)->reported.microphone_packets;
      return;
    }
  }
  count(&MicrophoneCounts::outside_session);
}

void CameraAudio::count(std::uint64_t MicrophoneCounts::*counter) {
  {
    std::lock_guard lock(counts_mutex_);
    ++(counts_.*counter);
  }
  counts_changed_.notify_all();
}

MicrophoneCounts CameraAudio::microphone_counts() const {
  std::lock_guard lock(counts_mutex_);
  return counts_;
}

bool CameraAudio::wait_for_microphone_packets(std::uint64_t taken,
                                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(counts_mutex_);
  return counts_changed_.wait_for(lock, limit, [&] { return counts_.taken >= taken; });
}

std::optional<CameraAudio::AudioSetupGuard> CameraAudio::claim_audio_setup() {
  bool was_running = false;
  if (!audio_setup_running_.compare_exchange_strong(was_running, true)) return std::nullopt;
  return AudioSetupGuard(audio_setup_running_);
}

bool CameraAudio::is_audio_setup_running() const {
  return audio_setup_running_.load();
}

std::expected<void, std::string> CameraAudio::begin_audio_setup(
    const std::function<bool()>& camera_source_active) {
  const auto claim = claim_audio_setup();
  if (!claim) return std::unexpected(std::string(kAudioSetupAlreadyRunning));
  // Video apps hold the virtual camera open; an installation under them would break their stream.
  if (camera_source_active()) return std::unexpected(std::string(kStopCameraForAudioSetup));
  return std::unexpected(std::string(kNoAutomaticAudioInstall));
}

void CameraAudio::run_speaker_relay(const std::atomic<bool>& running) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(change_mutex_);
    seen = changes_;
  }
  while (running.load()) {
    // The speaker only becomes ready for a session that asked for it, which none can here, so
    // there is never computer audio to capture and send.
    std::unique_lock lock(change_mutex_);
    changed_.wait_for(lock, kSpeakerPollInterval,
                      [&] { return changes_ != seen || !running.load(); });
    seen = changes_;
  }
}

}  // namespace tessarix::camera
