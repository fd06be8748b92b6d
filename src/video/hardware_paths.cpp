// The hardware encoder's frame cycle and desktop duplication's recovery, over the platform's
// transform and duplication.
#include "video/hardware_paths.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "runtime/log.h"
#include "second_screen/virtual_display.h"

namespace tessarix::video {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

void nap(const std::function<void(microseconds)>& sleep, microseconds duration) {
  if (sleep) {
    sleep(duration);
    return;
  }
  std::this_thread::sleep_for(duration);
}

// Where the next start code (00 00 01, or 00 00 00 01) begins its NAL header: the index of the
// byte after it, or none.
std::optional<std::size_t> next_nal_header(std::span<const std::uint8_t> unit, std::size_t from) {
  for (std::size_t k = from; k + 3 <= unit.size(); ++k) {
    if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1) return k + 3;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> wait_for_transform_event(
    HardwareTransform& transform, int event, const runtime::Clock& clock,
    const std::function<void(microseconds)>& sleep) {
  const auto deadline = clock.steady_now() + kTransformEventLimit;
  while (true) {
    if (clock.steady_now() > deadline) {
      return std::unexpected(
          fmt::format("Hardware H.264 encoder timed out waiting for event {}", event));
    }
    auto polled = transform.poll_event();
    if (!polled) return std::unexpected(std::move(polled.error()));
    if (!*polled) {
      nap(sleep, std::chrono::milliseconds(1));
      continue;
    }
    if (**polled == event) return {};
  }
}

SampleTiming sample_timing(std::uint64_t index, std::uint32_t framerate) {
  const std::int64_t duration = 10'000'000 / (framerate == 0 ? 1 : framerate);
  return {static_cast<std::int64_t>(index) * duration, duration};
}

std::optional<std::string> sps_metrics_line(std::span<const std::uint8_t> unit, std::uint32_t width,
                                            std::uint32_t height) {
  for (auto header = next_nal_header(unit, 0); header && *header < unit.size();
       header = next_nal_header(unit, *header + 1)) {
    if ((unit[*header] & 0x1f) != 7) continue;
    std::size_t end = unit.size();
    for (std::size_t k = *header; k + 3 <= unit.size(); ++k) {
      if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1) {
        end = k;
        break;
      }
    }
    std::string hex;
    for (std::size_t k = *header; k < end; ++k) hex += fmt::format("{:02x}", unit[k]);
    return fmt::format("Hardware H.264 SPS {}x{}: {}", width, height, hex);
  }
  return std::nullopt;
}

HardwareFrameEncoder::HardwareFrameEncoder(std::unique_ptr<HardwareTransform> transform,
                                           std::uint32_t width, std::uint32_t height,
                                           std::uint32_t framerate,
                                           std::shared_ptr<const runtime::Clock> clock,
                                           std::function<void(microseconds)> sleep,
                                           std::function<void(std::string_view)> metrics)
    : transform_(std::move(transform)),
      width_(width),
      height_(height),
      framerate_(framerate),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)),
      metrics_(std::move(metrics)) {}

std::expected<void, std::string> HardwareFrameEncoder::encode(std::span<const std::uint8_t> bgra,
                                                              std::uint32_t, std::uint32_t,
                                                              EncodedAccessUnit& out) {
  if (bgra.size() != std::size_t{width_} * 4 * height_) {
    return std::unexpected(std::string(kFrameSizeChanged));
  }
  if (auto ready = wait_for_transform_event(*transform_, kTransformNeedsInput, *clock_, sleep_);
      !ready) {
    return ready;
  }
  const SampleTiming timing = sample_timing(frames_submitted_, framerate_);
  if (auto fed = transform_->process_input(bgra, timing.time, timing.duration); !fed) return fed;
  ++frames_submitted_;
  if (auto ready = wait_for_transform_event(*transform_, kTransformHasOutput, *clock_, sleep_);
      !ready) {
    return ready;
  }
  const std::size_t buffer =
      transform_->provides_samples()
          ? 0
          : std::max<std::size_t>(transform_->output_buffer_size(), kMinOutputBuffer);
  auto output = transform_->process_output(buffer);
  if (!output) return std::unexpected(std::move(output.error()));
  if (!*output) return std::unexpected(std::string(kNoOutputSample));
  out.bytes = std::move(**output);
  out.keyframe = contains_idr_slice(out.bytes);
  if (!sps_logged_) {
    if (auto line = sps_metrics_line(out.bytes, width_, height_)) {
      if (metrics_) metrics_(*line);
      sps_logged_ = true;
    }
  }
  return {};
}

std::expected<std::unique_ptr<DuplicationCapture>, std::string> DuplicationCapture::open(
    Setup setup, const platform::Monitor& monitor, std::uint32_t monitor_id, std::uint32_t width,
    std::uint32_t height, std::unique_ptr<CaptureSource>& plain) {
  if (monitor.width != static_cast<std::int32_t>(width) ||
      monitor.height != static_cast<std::int32_t>(height)) {
    return std::unexpected(
        fmt::format("DXGI capture requires native size; monitor is {}x{}, stream is {}x{}",
                    monitor.width, monitor.height, width, height));
  }
  if (!setup.open) return std::unexpected(std::string("desktop duplication is not available"));
  auto duplication = setup.open(monitor);
  if (!duplication) return std::unexpected(std::move(duplication.error()));
  std::unique_ptr<DuplicationCapture> capture(new DuplicationCapture());
  const std::string line = fmt::format("DXGI display {} active: {}", monitor_id,
                                       (*duplication)->mode_description());
  runtime::log_line("[tessarix-streamer] " + line);
  if (setup.metrics) setup.metrics(line);
  capture->setup_ = std::move(setup);
  capture->monitor_ = monitor;
  capture->monitor_id_ = monitor_id;
  capture->width_ = width;
  capture->height_ = height;
  capture->plain_ = std::move(plain);
  capture->duplication_ = std::move(*duplication);
  capture->frame_.assign(std::size_t{width} * height * 4, 0);
  capture->retry_at_ = capture->setup_.clock->steady_now();
  capture->stats_since_ = capture->retry_at_;
  return capture;
}

std::expected<std::unique_ptr<OutputDuplication>, std::string> DuplicationCapture::reopen() {
  const auto monitor = second_screen::list_windows_displays(*setup_.displays, monitor_id_);
  if (!monitor) {
    return std::unexpected(std::string("Tessarix display disappeared before DXGI capture started"));
  }
  if (monitor->width != static_cast<std::int32_t>(width_) ||
      monitor->height != static_cast<std::int32_t>(height_)) {
    return std::unexpected(
        fmt::format("DXGI capture requires native size; monitor is {}x{}, stream is {}x{}",
                    monitor->width, monitor->height, width_, height_));
  }
  monitor_ = *monitor;
  return setup_.open(*monitor);
}

void DuplicationCapture::check_statistics() {
  const auto now = setup_.clock->steady_now();
  const auto window = now - stats_since_;
  if (window < std::chrono::seconds(5)) return;
  const double seconds = static_cast<double>(duration_cast<microseconds>(window).count()) / 1e6;
  if (setup_.metrics) {
    setup_.metrics(fmt::format(
        "DXGI display {}: {:.1f} acquired/s, {} timeouts, {} accumulated frames", monitor_id_,
        static_cast<double>(acquired_) / seconds, timeouts_, accumulated_));
  }
  stats_since_ = now;
  acquired_ = 0;
  timeouts_ = 0;
  accumulated_ = 0;
}

std::expected<std::optional<std::span<const std::uint8_t>>, std::string>
DuplicationCapture::capture() {
  if (!duplication_) {
    if (setup_.clock->steady_now() < retry_at_) {
      nap(setup_.sleep, kDuplicationNap);
      return std::nullopt;
    }
    auto reopened = reopen();
    if (!reopened) {
      if (++recovery_attempts_ >= kDuplicationRecoveryAttempts) {
        return std::unexpected(fmt::format("DXGI recovery failed after {} attempts: {}",
                                           kDuplicationRecoveryAttempts, reopened.error()));
      }
      retry_at_ = setup_.clock->steady_now() + kDuplicationRetry;
      return std::nullopt;
    }
    duplication_ = std::move(*reopened);
    recovery_attempts_ = 0;
    if (setup_.metrics) {
      setup_.metrics(fmt::format("DXGI display {} recovered after a display topology change",
                                 monitor_id_));
    }
  }
  const Acquisition got = duplication_->acquire(kDuplicationAcquireLimit, frame_);
  switch (got.kind) {
    case Acquisition::Kind::timeout:
      ++timeouts_;
      check_statistics();
      return std::nullopt;
    case Acquisition::Kind::lost:
      if (setup_.metrics) {
        setup_.metrics(fmt::format("DXGI display {} reopening after {}", monitor_id_, got.error));
      }
      duplication_.reset();
      retry_at_ = setup_.clock->steady_now() + kDuplicationRetry;
      return std::nullopt;
    case Acquisition::Kind::frame:
      break;
  }
  if (got.failed) return std::unexpected(got.error);
  if (setup_.draw_cursor) setup_.draw_cursor(frame_);
  ++acquired_;
  accumulated_ += got.accumulated;
  check_statistics();
  return std::optional(std::span<const std::uint8_t>(frame_));
}

std::unique_ptr<CaptureSource> open_capture_with_fallback(DuplicationCapture::Setup setup,
                                                          const platform::Monitor& monitor,
                                                          std::uint32_t monitor_id,
                                                          std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::unique_ptr<CaptureSource> plain) {
  auto opened =
      DuplicationCapture::open(std::move(setup), monitor, monitor_id, width, height, plain);
  if (opened) return std::move(*opened);
  runtime::log_line("[tessarix-streamer] DXGI unavailable; using GDI capture: " +
                    runtime::log_escaped(opened.error()));
  return plain;
}

}  // namespace tessarix::video
