// The PulseAudio mixer. libpulse runs its callbacks on the main loop's thread with the loop lock
// held; a caller starts its operation under that lock, then waits on its own condition variable
// with a time limit, and cancels the operation under the lock when the server did not answer.
// Once cancelled under the lock, an operation's callback can no longer run, so the caller's
// pending record may live on its stack.
#include "platform/linux/pulse_system_volume.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tessarix::platform {

// What the main loop thread and the callers share. The context is touched with the loop lock
// held; its last reported state is kept under `state_mutex` for the callers to wait on.
struct PulseSystemVolume::Loop {
  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::mutex state_mutex;
  std::condition_variable state_changed;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  // One reconnection at a time.
  std::mutex reconnect_mutex;
};

namespace {

using Loop = PulseSystemVolume::Loop;

// The server's own name for the default output, resolved on its side.
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }

 private:
  pa_threaded_mainloop* loop_;
};

// One operation's answer, filled by its callback on the loop thread.
struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool finished = false;
  bool ok = false;
  bool have_sink = false;
  pa_cvolume volume{};
  bool muted = false;

  void finish(bool success) {
    {
      std::lock_guard lock(mutex);
      finished = true;
      ok = success;
    }
    answered.notify_all();
  }
};

void on_state(pa_context* context, void* user) {
  auto* shared = static_cast<Loop*>(user);
  {
    std::lock_guard lock(shared->state_mutex);
    shared->state = pa_context_get_state(context);
  }
  shared->state_changed.notify_all();
}

void on_sink_info(pa_context*, const pa_sink_info* info, int end_of_list, void* user) {
  auto* pending = static_cast<Pending*>(user);
  if (end_of_list != 0) {
    std::lock_guard lock(pending->mutex);
    const bool found = end_of_list > 0 && pending->have_sink;
    pending->finished = true;
    pending->ok = found;
    pending->answered.notify_all();
    return;
  }
  std::lock_guard lock(pending->mutex);
  pending->have_sink = true;
  pending->volume = info->volume;
  pending->muted = info->mute != 0;
}

void on_success(pa_context*, int success, void* user) {
  static_cast<Pending*>(user)->finish(success != 0);
}

// With the loop lock held.
void drop_context(Loop& shared) {
  if (shared.context == nullptr) return;
  pa_context_set_state_callback(shared.context, nullptr, nullptr);
  pa_context_disconnect(shared.context);
  pa_context_unref(shared.context);
  shared.context = nullptr;
  std::lock_guard lock(shared.state_mutex);
  shared.state = PA_CONTEXT_UNCONNECTED;
}

bool is_settled(pa_context_state_t state) {
  return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool connect_context(Loop& shared, std::chrono::milliseconds time_limit) {
  {
    LoopLock lock(shared.loop);
    drop_context(shared);
    pa_context* context =
        pa_context_new(pa_threaded_mainloop_get_api(shared.loop), "Tessarix companion");
    if (context == nullptr) return false;
    shared.context = context;
    pa_context_set_state_callback(context, on_state, &shared);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop_context(shared);
      return false;
    }
  }
  bool ready = false;
  {
    std::unique_lock lock(shared.state_mutex);
    shared.state_changed.wait_for(lock, time_limit, [&] { return is_settled(shared.state); });
    ready = shared.state == PA_CONTEXT_READY;
  }
  if (!ready) {
    LoopLock lock(shared.loop);
    drop_context(shared);
  }
  return ready;
}

// Starts an operation with the loop lock held and waits for its answer at most `time_limit`.
template <typename Start>
bool run_operation(Loop& shared, std::chrono::milliseconds time_limit, Pending& pending,
                   Start start) {
  pa_operation* operation = nullptr;
  {
    LoopLock lock(shared.loop);
    if (shared.context == nullptr) return false;
    operation = start(shared.context, &pending);
  }
  if (operation == nullptr) return false;
  bool answered = false;
  {
    std::unique_lock lock(pending.mutex);
    answered = pending.answered.wait_for(lock, time_limit, [&] { return pending.finished; });
  }
  {
    LoopLock lock(shared.loop);
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  }
  std::lock_guard lock(pending.mutex);
  return answered && pending.ok;
}

// A context that failed (the server went away, or restarted) is replaced by a new one.
bool ensure_connected(Loop& shared, std::chrono::milliseconds time_limit) {
  {
    std::lock_guard lock(shared.state_mutex);
    if (shared.state == PA_CONTEXT_READY) return true;
  }
  std::lock_guard reconnecting(shared.reconnect_mutex);
  {
    std::lock_guard lock(shared.state_mutex);
    if (shared.state == PA_CONTEXT_READY) return true;
  }
  return connect_context(shared, time_limit);
}

struct SinkVolume {
  pa_cvolume volume{};
  bool muted = false;
};

std::optional<SinkVolume> read_default_sink(Loop& shared, std::chrono::milliseconds time_limit) {
  if (!ensure_connected(shared, time_limit)) return std::nullopt;
  Pending pending;
  const bool read =
      run_operation(shared, time_limit, pending, [](pa_context* context, Pending* answer) {
        return pa_context_get_sink_info_by_name(context, kDefaultSink, on_sink_info, answer);
      });
  if (!read || !pa_cvolume_valid(&pending.volume)) return std::nullopt;
  return SinkVolume{.volume = pending.volume, .muted = pending.muted};
}

}  // namespace

PulseSystemVolume::Loop::~Loop() {
  if (loop == nullptr) return;
  pa_threaded_mainloop_stop(loop);
  // The loop thread has ended: nothing else touches the context now.
  if (context != nullptr) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_threaded_mainloop_free(loop);
}

std::uint8_t pulse_percent_of(std::uint32_t raw_volume) {
  const std::uint64_t percent =
      (static_cast<std::uint64_t>(raw_volume) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(percent, 100));
}

std::uint32_t pulse_volume_of(std::uint8_t percent) {
  const std::uint64_t clamped = std::min<std::uint8_t>(percent, 100);
  return static_cast<std::uint32_t>((clamped * PA_VOLUME_NORM + 50) / 100);
}

std::shared_ptr<PulseSystemVolume> PulseSystemVolume::connect(
    std::chrono::milliseconds time_limit) {
  auto shared = std::make_unique<Loop>();
  shared->loop = pa_threaded_mainloop_new();
  if (shared->loop == nullptr) return nullptr;
  pa_threaded_mainloop_set_name(shared->loop, "tessarix-pulse");
  if (pa_threaded_mainloop_start(shared->loop) < 0) return nullptr;
  if (!connect_context(*shared, time_limit)) return nullptr;
  return std::shared_ptr<PulseSystemVolume>(new PulseSystemVolume(std::move(shared), time_limit));
}

PulseSystemVolume::PulseSystemVolume(std::unique_ptr<Loop> loop,
                                     std::chrono::milliseconds time_limit)
    : loop_(std::move(loop)), time_limit_(time_limit) {}

PulseSystemVolume::~PulseSystemVolume() = default;

std::optional<VolumeLevel> PulseSystemVolume::volume() {
  const auto sink = read_default_sink(*loop_, time_limit_);
  if (!sink) return std::nullopt;
  return VolumeLevel{.percent = pulse_percent_of(pa_cvolume_max(&sink->volume)),
                     .muted = sink->muted};
}

bool PulseSystemVolume::set_volume(VolumeLevel level) {
  // The sink's own channels are scaled, so a balance between them is kept.
  auto sink = read_default_sink(*loop_, time_limit_);
  if (!sink) return false;
  pa_cvolume_scale(&sink->volume, pulse_volume_of(level.percent));
  Pending volume_set;
  const bool volume_taken =
      run_operation(*loop_, time_limit_, volume_set, [&sink](pa_context* context, Pending* answer) {
        return pa_context_set_sink_volume_by_name(context, kDefaultSink, &sink->volume, on_success,
                                                  answer);
      });
  if (!volume_taken) return false;
  Pending mute_set;
  return run_operation(*loop_, time_limit_, mute_set,
                       [muted = level.muted](pa_context* context, Pending* answer) {
                         return pa_context_set_sink_mute_by_name(context, kDefaultSink,
                                                                 muted ? 1 : 0, on_success, answer);
                       });
}

}  // namespace tessarix::platform
