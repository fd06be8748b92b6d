// The streamer's capture and encoder faces over this program's screen capture and OpenH264.
#include "video/stream_facilities.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <utility>

#include "runtime/environment.h"
#include "video/hardware_paths.h"
#include "video/screen_capture.h"
#include "video/software_encoder.h"
#include "video/stream_metrics.h"

namespace tessarix::video {
namespace {

class ScreenCaptureSource final : public CaptureSource {
 public:
  explicit ScreenCaptureSource(ScreenCapture capture) : capture_(std::move(capture)) {}
  std::expected<std::optional<std::span<const std::uint8_t>>, std::string> capture() override {
    auto frame = capture_.capture_frame();
    if (!frame) return std::unexpected(std::move(frame.error()));
    return std::optional(*frame);
  }
  // The screen is read whenever asked: the caller keeps the pace.
  bool waits_for_frames() const override { return false; }

 private:
  ScreenCapture capture_;
};

class OpenH264FrameEncoder final : public FrameEncoder {
 public:
  explicit OpenH264FrameEncoder(SoftwareEncoder encoder) : encoder_(std::move(encoder)) {}
  void force_intra_frame() override { encoder_.force_intra_frame(); }
  std::expected<void, std::string> encode(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                          std::uint32_t height, EncodedAccessUnit& out) override {
    bgra_to_i420(bgra, width, height, picture_);
    if (auto encoded = encoder_.encode_frame(picture_, unit_); !encoded) return encoded;
    out.bytes.assign(unit_.bytes.begin(), unit_.bytes.end());
    out.keyframe = unit_.keyframe;
    return {};
  }

 private:
  SoftwareEncoder encoder_;
  I420Frame picture_;
  EncodedUnit unit_;
};

// The computer's graphics adapters by their PCI vendor and device numbers, in the form the path
// choice reads ("PCI\VEN_10DE&DEV_2484"); none where the system does not list them.
std::vector<DisplayAdapter> drm_display_adapters() {
  std::vector<DisplayAdapter> adapters;
  std::error_code error;
  const std::filesystem::path cards("/sys/class/drm");
  for (const auto& entry : std::filesystem::directory_iterator(cards, error)) {
    const std::string name = entry.path().filename().string();
    // card0, card1, ...: not their connectors (card0-HDMI-A-1).
    if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
    const auto read_id = [&](const char* file) {
      std::ifstream in(entry.path() / "device" / file);
      std::string text;
      in >> text;
      if (text.starts_with("0x")) text = text.substr(2);
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return text;
    };
    const std::string vendor = read_id("vendor");
    if (vendor.empty() || adapters.size() >= 64) continue;
    adapters.push_back({"PCI\\VEN_" + vendor + "&DEV_" + read_id("device"), name});
  }
  return adapters;
}

}  // namespace

std::expected<std::unique_ptr<FrameEncoder>, std::string> make_software_frame_encoder(
    std::uint32_t bitrate, std::uint32_t framerate) {
  auto encoder = SoftwareEncoder::create(bitrate, static_cast<float>(framerate));
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  return std::make_unique<OpenH264FrameEncoder>(std::move(*encoder));
}

decltype(StreamerFacilities::hardware_encoder) hardware_encoder_factory(
    std::shared_ptr<platform::HardwareEncoders> encoders,
    std::shared_ptr<const runtime::Clock> clock,
    std::function<void(std::chrono::microseconds)> sleep,
    std::function<void(std::string_view)> metrics) {
  return [encoders = std::move(encoders), clock = std::move(clock), sleep = std::move(sleep),
          metrics = std::move(metrics)](
             std::uint32_t width, std::uint32_t height, std::uint32_t framerate,
             std::uint32_t bitrate) -> std::expected<std::unique_ptr<FrameEncoder>, std::string> {
    if (!encoders) return std::unexpected(std::string(kNoEncoderAccepted));
    auto transform = create_hardware_transform(*encoders, width, height, framerate, bitrate);
    if (!transform) return std::unexpected(std::move(transform.error()));
    return std::make_unique<HardwareFrameEncoder>(std::move(*transform), width, height, framerate,
                                                  clock, sleep, metrics);
  };
}

std::shared_ptr<const StreamerFacilities> default_streamer_facilities(
    std::shared_ptr<platform::Displays> displays,
    std::function<std::shared_ptr<platform::ScreenGrabber>()> open_grabber,
    std::shared_ptr<platform::HardwareEncoders> hardware_encoders,
    std::shared_ptr<platform::DesktopDuplicator> duplicator) {
  auto facilities = std::make_shared<StreamerFacilities>();
  const std::function<void(std::string_view)> metrics =
      [log = open_stream_metrics_log()](std::string_view line) { (void)log->append(line); };
  facilities->displays = displays;
  facilities->clock = runtime::system_clock();
  facilities->environment = runtime::environment_variable;

  facilities->display_adapters = drm_display_adapters;
  facilities->open_capture =
      [displays, open_grabber = std::move(open_grabber)](
          const platform::Monitor& monitor, std::uint32_t monitor_id, std::uint32_t width,
          std::uint32_t height) -> std::expected<std::unique_ptr<CaptureSource>, std::string> {
    auto grabber = open_grabber ? open_grabber() : nullptr;
    if (!grabber) return std::unexpected(std::string("no screen capture on this computer"));
    auto capture = new_screen_capture(std::move(grabber), displays, runtime::system_clock(),
                                      monitor, monitor_id, width, height);
    if (!capture) return std::unexpected(std::move(capture.error()));
    return std::make_unique<ScreenCaptureSource>(std::move(*capture));
  };
  facilities->software_encoder = make_software_frame_encoder;
  facilities->hardware_encoder =
      hardware_encoder_factory(std::move(hardware_encoders), runtime::system_clock(), {}, metrics);
  // Duplication where the output opens one; where none opens (no device on X) the plain
  // capture, which draws the cursor itself, goes on alone.
  facilities->open_gpu_capture = [displays, duplicator = std::move(duplicator), metrics](
                                     std::unique_ptr<CaptureSource> plain,
                                     const platform::Monitor& monitor, std::uint32_t monitor_id,
                                     std::uint32_t width, std::uint32_t height) {
    if (!duplicator) return plain;
    DuplicationCapture::Setup setup{.displays = displays,
                                    .clock = runtime::system_clock(),
                                    .sleep = {},
                                    .metrics = metrics,
                                    .open =
                                        [duplicator](const platform::Monitor& shown) {
                                          return open_output_duplication(*duplicator, shown);
                                        },
                                    .draw_cursor = {}};
    return open_capture_with_fallback(std::move(setup), monitor, monitor_id, width, height,
                                      std::move(plain));
  };
  facilities->metrics = metrics;
  facilities->sleep = {};
  return facilities;
}

}  // namespace tessarix::video
