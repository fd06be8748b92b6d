// What the hardware path does the same on every computer, over the platform's parts: creating
// the hardware encoder from the candidates the platform lists (their order, abandoned candidates,
// the colour description retry), driving its transform one frame at a time (the event waits with
// their time limit, sample timing, the output buffer and the SPS line of the metrics log), and
// desktop duplication: the output search and the opening's steps, background recovery, the
// native-size rule and statistics. The candidates, the transform, the adapters and the
// duplication are the platform's (platform/hardware_encoders.h, platform/desktop_duplication.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop_duplication.h"
#include "platform/displays.h"
#include "platform/hardware_encoders.h"
#include "runtime/clock.h"
#include "video/video_streamer.h"

namespace tessarix::video {

// ---- the hardware encoder

using platform::HardwareTransform;
using platform::kTransformHasOutput;
using platform::kTransformNeedsInput;
inline constexpr std::chrono::milliseconds kTransformEventLimit{250};
inline constexpr std::size_t kMinOutputBuffer = 1'048'576;
inline constexpr std::string_view kFrameSizeChanged = "Hardware H.264 frame size changed";
inline constexpr std::string_view kNoOutputSample = "Hardware H.264 encoder returned no sample";
// Followed by the system's reason.
inline constexpr std::string_view kEnumerationFailed = "Hardware H.264 enumeration failed: ";
inline constexpr std::string_view kColourDescriptionRejected =
    "[tessarix-streamer] Hardware encoder rejected BT.709 metadata: ";
inline constexpr std::string_view kNoEncoderAccepted =
    "No Windows hardware H.264 encoder accepted BGRA frames";

// The first candidate, in the system's order, that takes every step of the set-up for BGRA in and
// baseline H.264 out at this size, rate and bit rate, with a BT.709 limited-range colour
// description (dropped for a candidate that rejects the output type with it). A refused step
// abandons that candidate and the next one is tried; its reason is dropped.
std::expected<std::unique_ptr<HardwareTransform>, std::string> create_hardware_transform(
    platform::HardwareEncoders& encoders, std::uint32_t width, std::uint32_t height,
    std::uint32_t framerate, std::uint32_t bitrate);

// Polls for `event` until kTransformEventLimit has passed (1 ms naps between polls); other
// events are passed over.
std::expected<void, std::string> wait_for_transform_event(
    HardwareTransform& transform, int event, const runtime::Clock& clock,
    const std::function<void(std::chrono::microseconds)>& sleep);

struct SampleTiming {
  std::int64_t time = 0;  // 100-nanosecond units
  std::int64_t duration = 0;
  friend bool operator==(const SampleTiming&, const SampleTiming&) = default;
};
// Sample `index` at `framerate` (0 counting as 1).
SampleTiming sample_timing(std::uint64_t index, std::uint32_t framerate);

// "Hardware H.264 SPS {w}x{h}: {hex}" for the first SPS unit of `unit` (its header byte up to the
// next 00 00 01 or the end); none without one.
std::optional<std::string> sps_metrics_line(std::span<const std::uint8_t> unit, std::uint32_t width,
                                            std::uint32_t height);

// The streamer's encoder face over a transform: one frame in, its unit out.
class HardwareFrameEncoder final : public FrameEncoder {
 public:
  HardwareFrameEncoder(std::unique_ptr<HardwareTransform> transform, std::uint32_t width,
                       std::uint32_t height, std::uint32_t framerate,
                       std::shared_ptr<const runtime::Clock> clock,
                       std::function<void(std::chrono::microseconds)> sleep,
                       std::function<void(std::string_view)> metrics);
  // The pipeline never forces one: keyframes come from the encoder's own spacing.
  void force_intra_frame() override {}
  std::expected<void, std::string> encode(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                          std::uint32_t height, EncodedAccessUnit& out) override;
  std::uint64_t frames_submitted() const { return frames_submitted_; }

 private:
  std::unique_ptr<HardwareTransform> transform_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t framerate_;
  std::shared_ptr<const runtime::Clock> clock_;
  std::function<void(std::chrono::microseconds)> sleep_;
  std::function<void(std::string_view)> metrics_;
  std::uint64_t frames_submitted_ = 0;
  bool sps_logged_ = false;
};

// ---- desktop duplication

inline constexpr int kDuplicationRecoveryAttempts = 60;
inline constexpr std::chrono::milliseconds kDuplicationRetry{50};
inline constexpr std::chrono::milliseconds kDuplicationNap{10};
inline constexpr std::chrono::milliseconds kDuplicationAcquireLimit{16};

using platform::Acquisition;

// One open duplication of a monitor at its native size.
class OutputDuplication {
 public:
  virtual ~OutputDuplication() = default;
  // Waits up to `limit` for a frame and copies it (height rows of width x 4 bytes) into `bgra`.
  virtual Acquisition acquire(std::chrono::milliseconds limit, std::span<std::uint8_t> bgra) = 0;
  // "{width}x{height} at {numerator}/{denominator} Hz" of the duplicated mode.
  virtual std::string mode_description() const = 0;
};

using DuplicationOpener = std::function<std::expected<std::unique_ptr<OutputDuplication>,
                                                      std::string>(const platform::Monitor&)>;

// The most adapters, and outputs of each, searched for the monitor's output.
inline constexpr std::uint32_t kDuplicationAdapters = 16;
inline constexpr std::uint32_t kDuplicationOutputs = 16;
// Followed by the system's reason.
inline constexpr std::string_view kDuplicationFactoryFailed = "DXGI factory failed: ";
inline constexpr std::string_view kDuplicationDeviceFailed = "D3D11 device failed: ";
inline constexpr std::string_view kDuplicationNoDevice = "D3D11 returned no device";
inline constexpr std::string_view kDuplicationNoContext = "D3D11 returned no context";
inline constexpr std::string_view kDuplicateFailed = "DXGI duplication failed: ";
inline constexpr std::string_view kDuplicationResolutionChanged =
    "DXGI duplication changed resolution during startup";
inline constexpr std::string_view kDuplicationStagingFailed = "DXGI staging texture failed: ";
inline constexpr std::string_view kDuplicationNoStaging = "D3D11 returned no staging texture";

// "DXGI did not enumerate {name}".
std::string not_enumerated_text(std::string_view monitor_name);

// Finds the output named like the monitor (adapters and their outputs in the system's order, the
// first exact match), makes a device on its adapter, duplicates the output and the staging
// texture at the monitor's size. Everything made so far is let go when a step fails.
std::expected<std::unique_ptr<OutputDuplication>, std::string> open_output_duplication(
    platform::DesktopDuplicator& duplicator, const platform::Monitor& monitor);

// The monitor's frames through duplication, the plain capture kept for the cursor's picture and
// for the software path. Reopens a lost duplication in the background.
class DuplicationCapture final : public CaptureSource {
 public:
  struct Setup {
    std::shared_ptr<platform::Displays> displays;
    std::shared_ptr<const runtime::Clock> clock;
    std::function<void(std::chrono::microseconds)> sleep;
    std::function<void(std::string_view)> metrics;
    DuplicationOpener open;
    // Draws the cursor into a native-size frame; may be empty.
    std::function<void(std::span<std::uint8_t>)> draw_cursor;
  };

  // Duplication when it opens (the monitor's native size only), taking `plain` over; else the
  // reason, with `plain` left where it was.
  static std::expected<std::unique_ptr<DuplicationCapture>, std::string> open(
      Setup setup, const platform::Monitor& monitor, std::uint32_t monitor_id,
      std::uint32_t width, std::uint32_t height, std::unique_ptr<CaptureSource>& plain);

  std::expected<std::optional<std::span<const std::uint8_t>>, std::string> capture() override;
  // The acquisition waits for the next composed frame itself.
  bool waits_for_frames() const override { return true; }
  std::unique_ptr<CaptureSource> take_fallback() override { return std::move(plain_); }

 private:
  DuplicationCapture() = default;
  void check_statistics();
  std::expected<std::unique_ptr<OutputDuplication>, std::string> reopen();

  Setup setup_;
  platform::Monitor monitor_;
  std::uint32_t monitor_id_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::unique_ptr<CaptureSource> plain_;
  std::unique_ptr<OutputDuplication> duplication_;
  std::vector<std::uint8_t> frame_;
  std::chrono::steady_clock::time_point retry_at_;
  std::chrono::steady_clock::time_point stats_since_;
  std::uint64_t acquired_ = 0;
  std::uint64_t timeouts_ = 0;
  std::uint64_t accumulated_ = 0;
  int recovery_attempts_ = 0;
};

// Duplication when `setup.open` gives one, else the plain capture (logged once with why).
std::unique_ptr<CaptureSource> open_capture_with_fallback(DuplicationCapture::Setup setup,
                                                          const platform::Monitor& monitor,
                                                          std::uint32_t monitor_id,
                                                          std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::unique_ptr<CaptureSource> plain);

}  // namespace tessarix::video
