// The streamer thread: preparation, the choice of path, the software path with its capture
// mailbox, the pipelined hardware path with its statistics, and the framing of access units.
#include "video/video_streamer.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <utility>

#include "records/media_frame.h"
#include "runtime/fatal.h"
#include "runtime/log.h"
#include "runtime/named_thread.h"
#include "second_screen/screen_words.h"
#include "second_screen/virtual_display.h"

namespace tessarix::video {
namespace {

using Clock = std::chrono::steady_clock;
using second_screen::ascii_lowered;
using second_screen::ascii_uppered;
using std::chrono::duration_cast;
using std::chrono::microseconds;

void log_streamer(std::string_view line) {
  runtime::log_line("[tessarix-streamer] " + std::string(line));
}

void metrics(const StreamerFacilities& facilities, std::string_view line) {
  if (facilities.metrics) facilities.metrics(line);
}

void pause_for(const StreamerFacilities& facilities, microseconds duration) {
  if (duration <= microseconds::zero()) return;
  if (facilities.sleep) {
    facilities.sleep(duration);
    return;
  }
  std::this_thread::sleep_for(duration);
}

// A one-frame hand-over between a capture thread and the encoder: the newest frame wins.
template <class Frame>
struct FrameSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Frame> frame;
};

// ---- the software path

void run_capture_thread(CaptureSource& source, const StreamerFacilities& facilities,
                        microseconds interval, std::atomic<bool>& running,
                        FrameSlot<std::vector<std::uint8_t>>& mailbox) {
  while (running) {
    const auto started = Clock::now();
    auto captured = source.capture();
    if (!captured) {
      log_streamer("Windows display capture failed: " + runtime::log_escaped(captured.error()));
      running = false;
      mailbox.changed.notify_all();
      return;
    }
    if (*captured) {
      std::vector<std::uint8_t> copy((*captured)->begin(), (*captured)->end());
      {
        std::lock_guard lock(mailbox.mutex);
        mailbox.frame = std::move(copy);  // an unconsumed older frame is dropped
      }
      mailbox.changed.notify_one();
    }
    if (!source.waits_for_frames()) {
      pause_for(facilities, interval - duration_cast<microseconds>(Clock::now() - started));
    }
  }
}

void run_software_path(const StreamerFacilities& facilities,
                       const second_screen::VideoStreamRequest& request,
                       std::unique_ptr<CaptureSource> source, std::uint32_t width,
                       std::uint32_t height, std::atomic<bool>& running) {
  const std::uint32_t rate = software_frame_rate(width, height, request.framerate);
  const microseconds interval{1'000'000 / rate};
  metrics(facilities, fmt::format("Windows display {}: software H.264 started at {}x{} {} Hz",
                                  request.display_id, width, height, rate));
  const std::uint32_t bitrate = stream_bitrate(width, height, rate);
  auto encoder = facilities.software_encoder
                     ? facilities.software_encoder(bitrate, rate)
                     : std::unexpected(std::string("no software H.264 encoder in this build"));
  if (!encoder) {
    log_streamer("Windows H.264 encoder initialization failed: " +
                 runtime::log_escaped(encoder.error()));
    running = false;
    return;
  }
  const std::uint32_t keyframes = keyframe_interval(rate);

  FrameSlot<std::vector<std::uint8_t>> mailbox;
  auto capture = runtime::spawn_named_thread("tessarix-windows-capture", [&] {
    run_capture_thread(*source, facilities, interval, running, mailbox);
  });
  if (!capture) runtime::stop_program("failed to spawn Windows capture thread");
  log_streamer(fmt::format("Starting Windows display {}: {}x{} at {} Hz, {} bps",
                           request.display_id, width, height, rate, bitrate));

  std::uint32_t sent = 0;
  bool first = true;
  EncodedAccessUnit unit;
  while (running) {
    std::optional<std::vector<std::uint8_t>> frame;
    {
      std::unique_lock lock(mailbox.mutex);
      while (!mailbox.frame && running) mailbox.changed.wait_for(lock, kSlotWait);
      frame = std::exchange(mailbox.frame, std::nullopt);
    }
    if (!frame) continue;
    if (sent % keyframes == 0) (*encoder)->force_intra_frame();
    unit.bytes.clear();
    unit.keyframe = false;
    if (auto encoded = (*encoder)->encode(*frame, width, height, unit); !encoded) {
      log_streamer("Windows H.264 encode failed: " + runtime::log_escaped(encoded.error()));
      continue;
    }
    if (unit.bytes.empty()) continue;
    if (first) {
      log_streamer(fmt::format("First Windows H.264 frame ready: {} bytes, keyframe={}",
                               unit.bytes.size(), unit.keyframe));
      first = false;
    }
    request.sink(
        screen_video_frame(unit.bytes, unit.keyframe, sent, facilities.clock->system_now()));
    ++sent;
  }
  mailbox.changed.notify_all();
  capture->join();
}

// ---- the hardware pipeline

struct CapturedFrame {
  Clock::time_point captured_at;
  std::uint64_t capture_us = 0;
  std::vector<std::uint8_t> bytes;
};

struct PipelineShared {
  FrameSlot<CapturedFrame> slot;
  std::atomic<bool> capture_running{true};
  std::atomic<bool> capture_done{false};
  std::atomic<std::uint64_t> overwritten{0};
  std::optional<std::string> capture_failure;  // written by the capture thread before it is done
  std::unique_ptr<CaptureSource> backend;      // handed back by the capture thread at its end
};

void run_gpu_capture_thread(std::unique_ptr<CaptureSource> plain,
                            const StreamerFacilities& facilities,
                            const second_screen::VideoStreamRequest& request,
                            const platform::Monitor& monitor, std::uint32_t width,
                            std::uint32_t height, microseconds interval, std::atomic<bool>& running,
                            PipelineShared& shared) {
  std::unique_ptr<CaptureSource> backend =
      facilities.open_gpu_capture ? facilities.open_gpu_capture(std::move(plain), monitor,
                                                                request.display_id, width, height)
                                  : std::move(plain);
  CaptureSource& source = *backend;
  while (running && shared.capture_running) {
    const auto started = Clock::now();
    auto captured = source.capture();
    if (!captured) {
      shared.capture_failure = std::move(captured.error());
      break;
    }
    if (!*captured) continue;  // no new frame: the source waited for one itself
    CapturedFrame frame{
        .captured_at = {}, .capture_us = 0, .bytes = {(*captured)->begin(), (*captured)->end()}};
    frame.captured_at = Clock::now();
    frame.capture_us = static_cast<std::uint64_t>(
        duration_cast<microseconds>(frame.captured_at - started).count());
    {
      std::lock_guard lock(shared.slot.mutex);
      if (shared.slot.frame) ++shared.overwritten;
      shared.slot.frame = std::move(frame);
    }
    shared.slot.changed.notify_one();
    if (!source.waits_for_frames()) {
      pause_for(facilities, interval - duration_cast<microseconds>(Clock::now() - started));
    }
  }
  shared.backend = std::move(backend);
  shared.capture_done = true;
  shared.slot.changed.notify_all();
}

std::uint64_t elapsed_us(Clock::time_point from, Clock::time_point to) {
  return to > from ? static_cast<std::uint64_t>(duration_cast<microseconds>(to - from).count()) : 0;
}

// Runs the pipeline; answers the source back with the error when the software path should take
// over, or nothing when the stream has stopped.
std::optional<std::pair<std::unique_ptr<CaptureSource>, std::string>> run_hardware_pipeline(
    const StreamerFacilities& facilities, const second_screen::VideoStreamRequest& request,
    std::unique_ptr<CaptureSource> source, std::unique_ptr<FrameEncoder> encoder,
    const platform::Monitor& monitor, std::uint32_t width, std::uint32_t height,
    std::atomic<bool>& running) {
  const std::uint32_t rate = request.framerate;
  log_streamer(fmt::format("Windows hardware H.264 active at {} Hz", rate));
  metrics(facilities, fmt::format("Windows display {}: hardware H.264 started at {}x{} {} Hz",
                                  request.display_id, width, height, rate));
  const microseconds interval{1'000'000 / rate};
  PipelineShared shared;
  auto capture = runtime::spawn_named_thread("tessarix-windows-gpu-capture", [&] {
    run_gpu_capture_thread(std::move(source), facilities, request, monitor, width, height, interval,
                           running, shared);
  });
  if (!capture) runtime::stop_program("failed to spawn Windows GPU capture thread");
  auto window_start = Clock::now();
  log_streamer(fmt::format("Starting pipelined GPU encode for Windows display {}: {}x{} at {} Hz",
                           request.display_id, width, height, rate));

  PipelineWindow window;
  std::optional<Clock::time_point> previous_take;
  std::optional<std::uint64_t> previous_fingerprint;
  std::uint32_t sent = 0;
  std::optional<std::string> encode_failure;
  EncodedAccessUnit unit;
  while (running) {
    std::optional<CapturedFrame> frame;
    {
      std::unique_lock lock(shared.slot.mutex);
      while (!shared.slot.frame && running && !shared.capture_done) {
        shared.slot.changed.wait_for(lock, kSlotWait);
      }
      frame = std::exchange(shared.slot.frame, std::nullopt);
    }
    if (!frame) break;
    const auto taken = Clock::now();
    if (previous_take) {
      const std::uint64_t gap = elapsed_us(*previous_take, taken);
      window.max_gap_us = std::max(window.max_gap_us, gap);
      if (gap > static_cast<std::uint64_t>(kLateGap.count())) ++window.late_gaps;
    }
    previous_take = taken;
    const std::uint64_t fingerprint = frame_fingerprint(frame->bytes);
    if (previous_fingerprint && *previous_fingerprint == fingerprint) ++window.unchanged;
    window.age_us += elapsed_us(frame->captured_at, taken);

    unit.bytes.clear();
    unit.keyframe = false;
    if (auto encoded = encoder->encode(frame->bytes, width, height, unit); !encoded) {
      encode_failure = std::move(encoded.error());
      break;
    }
    const auto encoded_at = Clock::now();
    if (!unit.bytes.empty()) {
      request.sink(screen_video_frame(unit.bytes, contains_idr_slice(unit.bytes), sent,
                                      facilities.clock->system_now()));
      ++sent;
    }
    const std::uint64_t encode_us = elapsed_us(taken, encoded_at);
    const std::uint64_t whole_us = elapsed_us(taken, Clock::now());
    window.capture_us += frame->capture_us;
    window.encode_us += encode_us;
    window.broadcast_us += whole_us - std::min(whole_us, encode_us);
    window.slowest_us = std::max(window.slowest_us, whole_us);
    ++window.frames;
    if (const auto length = Clock::now() - window_start; length >= kStatisticsWindow) {
      const std::string line =
          pipeline_statistics_line(request.display_id, window, duration_cast<microseconds>(length),
                                   shared.overwritten.load());
      log_streamer(line);
      metrics(facilities, line);
      window = {};
      window_start = Clock::now();
    }
    previous_fingerprint = fingerprint;
  }

  shared.capture_running = false;
  capture->join();
  metrics(facilities,
          fmt::format("Windows display {}: hardware H.264 stopped; running={}, capture_done={}",
                      request.display_id, running.load(), shared.capture_done.load()));
  encoder.reset();
  if (!shared.capture_failure && !encode_failure) return std::nullopt;
  std::string error = shared.capture_failure ? *shared.capture_failure : *encode_failure;
  // The software path goes on with the plain capture: duplication, if used, is let go.
  source = std::move(shared.backend);
  if (auto plain = source->take_fallback()) source = std::move(plain);
  log_streamer("Hardware H.264 failed; using software: " + runtime::log_escaped(error));
  metrics(facilities,
          fmt::format("Windows display {}: hardware H.264 failed: {}", request.display_id, error));
  return std::pair{std::move(source), std::move(error)};
}

}  // namespace

std::uint32_t even_stream_size(std::uint32_t size) {
  if (size < 3) return 2;
  return size & ~1u;
}

std::uint32_t normalised_frame_rate(std::uint32_t framerate) {
  return framerate == 0 || framerate > 60 ? 60 : framerate;
}

std::uint32_t stream_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t framerate) {
  const std::uint64_t rate = framerate == 0 ? 1 : framerate;
  const std::uint64_t bits = std::uint64_t{width} * height * rate / 4;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(bits, kMinBitrate, kMaxBitrate));
}

std::uint32_t software_frame_rate(std::uint32_t width, std::uint32_t height,
                                  std::uint32_t framerate) {
  if (std::uint64_t{width} * height > kSoftwareLargeFrame)
    return std::min<std::uint32_t>(framerate, 30);
  return framerate;
}

std::uint32_t keyframe_interval(std::uint32_t framerate) {
  return std::max<std::uint32_t>(framerate / 2, 1);
}

PathChoice choose_encoder_path(std::optional<std::string_view> setting,
                               const std::vector<DisplayAdapter>& adapters) {
  if (setting) {
    const std::string word = ascii_lowered(*setting);
    if (word == "software") return {EncoderPath::software, "software backend requested"};
    if (word == "hardware") return {EncoderPath::hardware, std::nullopt};
  }
  bool intel = false;
  for (const auto& adapter : adapters) {
    const std::string identifier = ascii_uppered(adapter.identifier);
    const std::string description = ascii_lowered(adapter.description);
    if (identifier.find("VEN_10DE") != std::string::npos ||
        identifier.find("VEN_1002") != std::string::npos ||
        description.find("nvidia") != std::string::npos ||
        description.find("radeon") != std::string::npos) {
      return {EncoderPath::hardware, std::nullopt};
    }
    if (identifier.find("VEN_8086") != std::string::npos ||
        description.find("intel") != std::string::npos) {
      intel = true;
    }
  }
  if (intel) {
    return {EncoderPath::software, "Intel-only graphics: using the software compatibility backend"};
  }
  return {EncoderPath::hardware, std::nullopt};
}

bool contains_idr_slice(std::span<const std::uint8_t> unit) {
  std::size_t k = 0;
  while (k + 3 <= unit.size()) {
    std::size_t header = 0;
    if (k + 4 <= unit.size() && unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 0 &&
        unit[k + 3] == 1) {
      header = k + 4;
    } else if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1) {
      header = k + 3;
    } else {
      ++k;
      continue;
    }
    if (header >= unit.size()) return false;
    if ((unit[header] & 0x1f) == 5) return true;
    k = header + 1;
  }
  return false;
}

std::uint64_t frame_fingerprint(std::span<const std::uint8_t> frame) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::size_t step = (frame.size() / 8192) & ~std::size_t{3};
  if (frame.size() / 8192 < 5) step = 4;
  std::uint64_t hash = kOffsetBasis;
  for (std::size_t k = 0; k < frame.size(); k += step) {
    hash ^= frame[k];
    hash *= kPrime;
  }
  return hash;
}

std::vector<std::uint8_t> screen_video_frame(std::span<const std::uint8_t> unit, bool keyframe,
                                             std::uint32_t sequence,
                                             std::chrono::system_clock::time_point now) {
  const auto since_epoch = duration_cast<microseconds>(now.time_since_epoch()).count();
  const records::MediaFrameHeader header{
      .kind = static_cast<std::uint8_t>(records::MediaKind::screen_video),
      .flags = static_cast<std::uint8_t>(keyframe ? 1 : 0),
      .frame_bits = static_cast<std::uint16_t>(keyframe ? 5 : 4),
      .payload_length = static_cast<std::uint32_t>(unit.size()),
      .sequence = sequence,
      .timestamp_us = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0,
  };
  const std::string framed = records::build_media_frame(
      header, std::string_view(reinterpret_cast<const char*>(unit.data()), unit.size()));
  return {framed.begin(), framed.end()};
}

std::string pipeline_statistics_line(std::uint32_t monitor_id, const PipelineWindow& window,
                                     std::chrono::microseconds length, std::uint64_t overwritten) {
  const double seconds = static_cast<double>(length.count()) / 1e6;
  const double frames = window.frames == 0 ? 1.0 : static_cast<double>(window.frames);
  const auto per_frame_ms = [&](std::uint64_t sum) {
    return static_cast<double>(sum) / frames / 1000;
  };
  return fmt::format(
      "GPU display {}: {:.1f} fps, unchanged {}/{}, capture {:.1f} ms, encode {:.1f} ms, frame age "
      "{:.1f} ms, broadcast {:.1f} ms, slowest {:.1f} ms, late gaps {}, max gap {:.1f} ms, "
      "overwritten {}",
      monitor_id, seconds > 0 ? static_cast<double>(window.frames) / seconds : 0.0,
      window.unchanged, window.frames, per_frame_ms(window.capture_us),
      per_frame_ms(window.encode_us), per_frame_ms(window.age_us),
      per_frame_ms(window.broadcast_us), static_cast<double>(window.slowest_us) / 1000,
      window.late_gaps, static_cast<double>(window.max_gap_us) / 1000, overwritten);
}

void run_video_streamer(const StreamerFacilities& facilities,
                        const second_screen::VideoStreamRequest& request,
                        std::atomic<bool>& running) {
  const std::uint32_t width = even_stream_size(request.width);
  const std::uint32_t height = even_stream_size(request.height);
  const auto fail_preparation = [&](std::string_view error) {
    log_streamer("Windows capture initialization failed: " + runtime::log_escaped(error));
    running = false;
  };
  const auto monitor =
      second_screen::list_windows_displays(*facilities.displays, request.display_id);
  if (!monitor) {
    const bool is_virtual = request.display_id == second_screen::kFirstVirtualDisplayId ||
                            request.display_id == second_screen::kSecondVirtualDisplayId;
    fail_preparation(is_virtual
                         ? "Tessarix virtual monitor is not active in the Windows desktop topology"
                         : "Windows primary monitor is not active");
    return;
  }
  auto source = facilities.open_capture
                    ? facilities.open_capture(*monitor, request.display_id, width, height)
                    : std::unexpected(std::string("no screen capture in this build"));
  if (!source) {
    fail_preparation(source.error());
    return;
  }
  log_streamer(fmt::format("Capturing Windows monitor {} ({}) at ({}, {}) {}x{} into {}x{}",
                           runtime::log_escaped(monitor->name),
                           runtime::log_escaped(monitor->label), monitor->x, monitor->y,
                           monitor->width, monitor->height, width, height));
  const std::uint32_t bitrate = stream_bitrate(width, height, request.framerate);

  std::optional<std::string> setting;
  if (facilities.environment) setting = facilities.environment(kBackendVariable.data());
  const PathChoice choice =
      choose_encoder_path(setting, facilities.display_adapters ? facilities.display_adapters()
                                                               : std::vector<DisplayAdapter>{});
  std::unique_ptr<CaptureSource> capture = std::move(*source);
  if (choice.reason) {
    log_streamer(*choice.reason);
    metrics(facilities, fmt::format("Windows display {}: {}", request.display_id, *choice.reason));
  }
  if (choice.path == EncoderPath::hardware) {
    auto encoder = facilities.hardware_encoder
                       ? facilities.hardware_encoder(width, height, request.framerate, bitrate)
                       : std::unexpected(std::string("no hardware H.264 encoder in this build"));
    if (!encoder) {
      log_streamer("Hardware H.264 unavailable; using software: " +
                   runtime::log_escaped(encoder.error()));
      metrics(facilities, fmt::format("Windows display {}: hardware H.264 unavailable: {}",
                                      request.display_id, encoder.error()));
    } else {
      auto fallback = run_hardware_pipeline(facilities, request, std::move(capture),
                                            std::move(*encoder), *monitor, width, height, running);
      if (!fallback) return;
      capture = std::move(fallback->first);
    }
  }
  run_software_path(facilities, request, std::move(capture), width, height, running);
}

Streamer::Streamer(std::shared_ptr<const StreamerFacilities> facilities)
    : facilities_(std::move(facilities)) {}

Streamer::~Streamer() {
  stop();
}

void Streamer::start(second_screen::VideoStreamRequest request) {
  stop();
  *running_ = true;
  request.framerate = normalised_frame_rate(request.framerate);
  auto thread = runtime::spawn_named_thread(
      "tessarix-screen-streamer",
      [facilities = facilities_, running = running_, request = std::move(request)] {
        run_video_streamer(*facilities, request, *running);
      });
  if (!thread) runtime::stop_program("failed to spawn video streamer thread");
  std::lock_guard lock(thread_mutex_);
  if (thread_) thread_->detach();
  thread_ = std::move(*thread);
}

void Streamer::stop() {
  *running_ = false;
  std::optional<std::jthread> thread;
  {
    std::lock_guard lock(thread_mutex_);
    thread = std::exchange(thread_, std::nullopt);
  }
  if (thread && thread->joinable()) thread->join();
}

bool Streamer::running() const {
  return running_->load();
}

second_screen::VideoStreamerFactory video_streamer_factory(
    std::shared_ptr<const StreamerFacilities> facilities) {
  return [facilities = std::move(facilities)] { return std::make_unique<Streamer>(facilities); };
}

}  // namespace tessarix::video
