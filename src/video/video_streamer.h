// The video of one second-screen session: a streamer thread that captures the session's monitor,
// encodes each frame as H.264 and hands every access unit, framed as a screen-video media frame,
// to the session's sink. It chooses between the pipelined hardware path (capture thread, one slot,
// a hardware encoder) and the software path (capture thread, one mailbox, the software encoder),
// and falls back from the first to the second. Capturing and encoding themselves are the
// facilities' (screen_capture.h, software_encoder.h); this file owns the choices, the threads,
// the pacing, the framing and the statistics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

#include "platform/displays.h"
#include "runtime/clock.h"
#include "second_screen/display_manager.h"

namespace tessarix::video {

inline constexpr std::string_view kBackendVariable = "TESSARIX_WINDOWS_SECOND_SCREEN_BACKEND";
inline constexpr std::uint32_t kMinBitrate = 4'000'000;
inline constexpr std::uint32_t kMaxBitrate = 24'000'000;
// Above this many pixels the software path encodes at 30 frames per second at most.
inline constexpr std::uint64_t kSoftwareLargeFrame = 800'000;
// How long an encoder waits on its slot before it looks at the stop flag again.
inline constexpr std::chrono::milliseconds kSlotWait{100};
inline constexpr std::chrono::seconds kStatisticsWindow{5};
// Two takes further apart than this are a late gap.
inline constexpr std::chrono::microseconds kLateGap{25'000};

// One access unit as an encoder hands it over: Annex B bytes (possibly none) and whether it is a
// keyframe.
struct EncodedAccessUnit {
  std::vector<std::uint8_t> bytes;
  bool keyframe = false;
};

class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // The next encoded frame is an intra frame.
  virtual void force_intra_frame() = 0;
  // Encodes one BGRA frame (top-down rows, width x 4 bytes each) into `out`.
  virtual std::expected<void, std::string> encode(std::span<const std::uint8_t> bgra,
                                                  std::uint32_t width, std::uint32_t height,
                                                  EncodedAccessUnit& out) = 0;
};

// The picture of one monitor at the stream size, cursor drawn in.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // The frame (valid until the next capture), none when no new frame is ready, or why the
  // capture failed.
  virtual std::expected<std::optional<std::span<const std::uint8_t>>, std::string> capture() = 0;
  // True when capture() itself waits for the next frame; otherwise the caller paces it.
  virtual bool waits_for_frames() const = 0;
  // The plain capture this one is built on, for the software path to go on with; none when this
  // is the plain capture itself.
  virtual std::unique_ptr<CaptureSource> take_fallback() { return nullptr; }
};

// One display adapter as the computer lists it: a hardware identifier and a description.
struct DisplayAdapter {
  std::string identifier;
  std::string description;
};

struct StreamerFacilities {
  std::shared_ptr<platform::Displays> displays;
  std::shared_ptr<runtime::Clock> clock;
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<std::vector<DisplayAdapter>()> display_adapters;
  std::function<std::expected<std::unique_ptr<CaptureSource>, std::string>(
      const platform::Monitor& monitor, std::uint32_t monitor_id, std::uint32_t width,
      std::uint32_t height)>
      open_capture;
  std::function<std::expected<std::unique_ptr<FrameEncoder>, std::string>(
      std::uint32_t bitrate, std::uint32_t framerate)>
      software_encoder;
  std::function<std::expected<std::unique_ptr<FrameEncoder>, std::string>(
      std::uint32_t width, std::uint32_t height, std::uint32_t framerate, std::uint32_t bitrate)>
      hardware_encoder;
  // The hardware path's capture over the plain one (desktop duplication where the computer has
  // it); empty keeps the plain capture.
  std::function<std::unique_ptr<CaptureSource>(std::unique_ptr<CaptureSource> plain,
                                               const platform::Monitor& monitor,
                                               std::uint32_t monitor_id, std::uint32_t width,
                                               std::uint32_t height)>
      open_gpu_capture;
  // One line of the stream metrics log.
  std::function<void(std::string_view line)> metrics;
  // Waits that long (a test may step a clock instead).
  std::function<void(std::chrono::microseconds)> sleep;
};

// ---- the decisions, as functions

// Even and at least 2: below 3 gives 2, else rounded down to even.
std::uint32_t even_stream_size(std::uint32_t size);
// 0 and anything above 60 give 60.
std::uint32_t normalised_frame_rate(std::uint32_t framerate);
// width x height x rate / 4 (a rate of 0 counting as 1), within 4 to 24 Mbit/s.
std::uint32_t stream_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t framerate);
// The rate of the software path: 30 at most above kSoftwareLargeFrame pixels.
std::uint32_t software_frame_rate(std::uint32_t width, std::uint32_t height,
                                  std::uint32_t framerate);
// Half the rate, at least 1.
std::uint32_t keyframe_interval(std::uint32_t framerate);

enum class EncoderPath : std::uint8_t { hardware, software };
struct PathChoice {
  EncoderPath path = EncoderPath::hardware;
  std::optional<std::string> reason;  // why software was chosen, when it was
};
// The setting first ("software" / "hardware", ASCII case ignored, nothing trimmed), then the
// adapters: NVIDIA or AMD choose hardware, Intel alone software, none known hardware.
PathChoice choose_encoder_path(std::optional<std::string_view> setting,
                               const std::vector<DisplayAdapter>& adapters);

// True when any NAL unit of the Annex B unit has type 5 (an IDR slice).
bool contains_idr_slice(std::span<const std::uint8_t> unit);
// FNV-1a over every s-th byte (s = length / 8192 rounded down to a multiple of 4; 4 when that is
// below 5).
std::uint64_t frame_fingerprint(std::span<const std::uint8_t> frame);

// The media frame of one access unit: kind screen video, keyframe flag and bits, `sequence`,
// the wall clock in microseconds.
std::vector<std::uint8_t> screen_video_frame(std::span<const std::uint8_t> unit, bool keyframe,
                                             std::uint32_t sequence,
                                             std::chrono::system_clock::time_point now);

// The statistics line of one five-second window of the hardware pipeline.
struct PipelineWindow {
  std::uint64_t frames = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t late_gaps = 0;
  std::uint64_t capture_us = 0;
  std::uint64_t encode_us = 0;
  std::uint64_t age_us = 0;
  std::uint64_t broadcast_us = 0;
  std::uint64_t slowest_us = 0;
  std::uint64_t max_gap_us = 0;
};
std::string pipeline_statistics_line(std::uint32_t monitor_id, const PipelineWindow& window,
                                     std::chrono::microseconds length, std::uint64_t overwritten);

// ---- the streamer

class Streamer final : public second_screen::VideoStreamer {
 public:
  explicit Streamer(std::shared_ptr<const StreamerFacilities> facilities);
  ~Streamer() override;
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Stops and waits for the current stream, then starts the thread "tessarix-screen-streamer".
  void start(second_screen::VideoStreamRequest request) override;
  // Clears the run flag and waits for the thread.
  void stop() override;
  bool running() const;

 private:
  std::shared_ptr<const StreamerFacilities> facilities_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex thread_mutex_;
  std::optional<std::jthread> thread_;
};

// The body of the streamer thread; returns when the stream has stopped.
void run_video_streamer(const StreamerFacilities& facilities,
                        const second_screen::VideoStreamRequest& request,
                        std::atomic<bool>& running);

// The session manager's factory of streamers over `facilities`.
second_screen::VideoStreamerFactory video_streamer_factory(
    std::shared_ptr<const StreamerFacilities> facilities);

}  // namespace tessarix::video
