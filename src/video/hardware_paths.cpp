// The hardware encoder's frame cycle and desktop duplication's recovery, over the platform's
// transform and duplication.
#include "video/hardware_paths.h"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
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

using platform::StreamAttribute;

constexpr std::uint64_t packed(std::uint64_t high, std::uint64_t low) {
  return high << 32 | low;
}

// Sets each attribute in turn; the first refusal is the type's.
std::expected<void, std::string> set_all(
    platform::StreamType& type,
    std::initializer_list<std::pair<StreamAttribute, std::uint64_t>> attributes) {
  for (const auto& [attribute, value] : attributes) {
    if (auto set = type.set(attribute, value); !set) return set;
  }
  return {};
}

constexpr std::array kColourDescription = {
    std::pair{StreamAttribute::colour_primaries, std::uint64_t{2}},
    std::pair{StreamAttribute::transfer_function, std::uint64_t{5}},
    std::pair{StreamAttribute::yuv_matrix, std::uint64_t{1}},
    std::pair{StreamAttribute::nominal_range, std::uint64_t{2}},
};

// Video of this size, rate and square pixels, progressive: what both types say first.
std::expected<void, std::string> set_picture(platform::StreamType& type, std::uint64_t format,
                                             std::uint32_t width, std::uint32_t height,
                                             std::uint32_t framerate) {
  return set_all(type, {{StreamAttribute::video, 1},
                        {StreamAttribute::format, format},
                        {StreamAttribute::interlace, 2},
                        {StreamAttribute::frame_size, packed(width, height)},
                        {StreamAttribute::frame_rate, packed(framerate, 1)},
                        {StreamAttribute::pixel_aspect_ratio, packed(1, 1)}});
}

std::expected<std::unique_ptr<HardwareTransform>, std::string> set_up_candidate(
    platform::EncoderCandidate& candidate, std::uint32_t width, std::uint32_t height,
    std::uint32_t framerate, std::uint32_t bitrate) {
  using Failure = std::unexpected<std::string>;
  if (auto activated = candidate.activate(); !activated) return Failure(activated.error());
  if (auto unlocked = candidate.set_switch(platform::TransformSwitch::asynchronous_unlock);
      !unlocked) {
    return Failure(unlocked.error());
  }
  // Low latency is asked for; an encoder without the switch still encodes one frame at a time.
  (void)candidate.set_switch(platform::TransformSwitch::low_latency);

  auto output = candidate.new_stream_type();
  if (!output) return Failure(output.error());
  platform::StreamType& out = **output;
  if (auto set = set_picture(out, platform::kStreamFormatH264, width, height, framerate); !set) {
    return Failure(set.error());
  }
  if (auto set = set_all(
          out, {{StreamAttribute::average_bitrate, bitrate}, {StreamAttribute::profile, 66}});
      !set) {
    return Failure(set.error());
  }
  // The spacing is a wish: an encoder that refuses it keeps its own.
  (void)out.set(StreamAttribute::max_keyframe_spacing, keyframe_interval(framerate));
  for (const auto& [attribute, value] : kColourDescription) {
    if (auto set = out.set(attribute, value); !set) return Failure(set.error());
  }
  if (auto taken = candidate.set_output_type(out); !taken) {
    runtime::log_line(std::string(kColourDescriptionRejected) +
                      runtime::log_escaped(taken.error()));
    for (const auto& [attribute, value] : kColourDescription) (void)out.remove(attribute);
    if (auto again = candidate.set_output_type(out); !again) return Failure(again.error());
  }

  auto input = candidate.new_stream_type();
  if (!input) return Failure(input.error());
  if (auto set = set_picture(**input, platform::kStreamFormatArgb32, width, height, framerate);
      !set) {
    return Failure(set.error());
  }
  if (auto set = (*input)->set(StreamAttribute::default_stride, std::uint64_t{width} * 4); !set) {
    return Failure(set.error());
  }
  if (auto taken = candidate.set_input_type(**input); !taken) return Failure(taken.error());
  return candidate.start_streaming();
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

std::expected<std::unique_ptr<HardwareTransform>, std::string> create_hardware_transform(
    platform::HardwareEncoders& encoders, std::uint32_t width, std::uint32_t height,
    std::uint32_t framerate, std::uint32_t bitrate) {
  auto candidates = encoders.h264_candidates();
  if (!candidates) return std::unexpected(std::string(kEnumerationFailed) + candidates.error());
  for (const auto& candidate : *candidates) {
    auto transform = set_up_candidate(*candidate, width, height, framerate, bitrate);
    if (transform) return std::move(*transform);
  }
  return std::unexpected(std::string(kNoEncoderAccepted));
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

namespace {

// A failed step's text: the system's refusal after `refused`, or what was missing.
std::string duplication_failure_text(const platform::DuplicationFailure& failure,
                                     std::string_view refused) {
  using Kind = platform::DuplicationFailure::Kind;
  switch (failure.kind) {
    case Kind::refused:
      return std::string(refused) + failure.reason;
    case Kind::no_device:
      return std::string(kDuplicationNoDevice);
    case Kind::no_context:
      return std::string(kDuplicationNoContext);
    case Kind::not_duplicable:
      return failure.reason;
    case Kind::no_staging:
      return std::string(kDuplicationNoStaging);
  }
  return failure.reason;
}

// The opened duplication with what it was made from: the enumeration and the device live as
// long as it does, and go after it.
class SystemDuplication final : public OutputDuplication {
 public:
  SystemDuplication(std::unique_ptr<platform::GraphicsOutputs> outputs,
                    std::unique_ptr<platform::DuplicationDevice> device,
                    std::unique_ptr<platform::DesktopDuplication> duplication)
      : outputs_(std::move(outputs)),
        device_(std::move(device)),
        duplication_(std::move(duplication)) {}
  Acquisition acquire(std::chrono::milliseconds limit, std::span<std::uint8_t> bgra) override {
    return duplication_->acquire(limit, bgra);
  }
  std::string mode_description() const override {
    const platform::DuplicationMode mode = duplication_->mode();
    return fmt::format("{}x{} at {}/{} Hz", mode.width, mode.height, mode.refresh_numerator,
                       mode.refresh_denominator);
  }

 private:
  std::unique_ptr<platform::GraphicsOutputs> outputs_;
  std::unique_ptr<platform::DuplicationDevice> device_;
  std::unique_ptr<platform::DesktopDuplication> duplication_;
};

struct OutputPlace {
  std::uint32_t adapter = 0;
  std::uint32_t output = 0;
};

std::expected<OutputPlace, std::string> find_output(platform::GraphicsOutputs& outputs,
                                                    std::string_view name) {
  for (std::uint32_t adapter = 0; adapter < kDuplicationAdapters; ++adapter) {
    if (!outputs.has_adapter(adapter)) break;
    for (std::uint32_t output = 0; output < kDuplicationOutputs; ++output) {
      auto described = outputs.output_name(adapter, output);
      if (!described) return std::unexpected(std::move(described.error()));
      if (!*described) break;
      if (**described == name) return OutputPlace{adapter, output};
    }
  }
  return std::unexpected(not_enumerated_text(name));
}

}  // namespace

std::string not_enumerated_text(std::string_view monitor_name) {
  return fmt::format("DXGI did not enumerate {}", monitor_name);
}

std::expected<std::unique_ptr<OutputDuplication>, std::string> open_output_duplication(
    platform::DesktopDuplicator& duplicator, const platform::Monitor& monitor) {
  auto outputs = duplicator.enumerate();
  if (!outputs) return std::unexpected(std::string(kDuplicationFactoryFailed) + outputs.error());
  const auto place = find_output(**outputs, monitor.name);
  if (!place) return std::unexpected(place.error());
  auto device = (*outputs)->open_device(place->adapter);
  if (!device) {
    return std::unexpected(duplication_failure_text(device.error(), kDuplicationDeviceFailed));
  }
  auto duplication = (*device)->duplicate(place->output);
  if (!duplication) {
    return std::unexpected(duplication_failure_text(duplication.error(), kDuplicateFailed));
  }
  const platform::DuplicationMode mode = (*duplication)->mode();
  if (static_cast<std::int64_t>(mode.width) != monitor.width ||
      static_cast<std::int64_t>(mode.height) != monitor.height) {
    return std::unexpected(std::string(kDuplicationResolutionChanged));
  }
  if (auto staging = (*duplication)->create_staging(mode.width, mode.height); !staging) {
    return std::unexpected(duplication_failure_text(staging.error(), kDuplicationStagingFailed));
  }
  return std::make_unique<SystemDuplication>(std::move(*outputs), std::move(*device),
                                             std::move(*duplication));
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
