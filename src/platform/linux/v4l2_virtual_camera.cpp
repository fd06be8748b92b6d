// The v4l2loopback camera: finding the device, the BGRA to YUYV conversion, and the output format
// set and the pictures written through the V4L2 interface.
//
// The camera's format is YUYV (packed 4:2:2) rather than BGR24: it is what nearly every USB
// webcam offers, so every program that reads cameras takes it as it is, while packed RGB is a
// format few real webcams have and readers support unevenly; and it is two bytes a pixel where
// BGR24 is three. BT.601 limited range is the colour that readers assume for a webcam's YUYV.
#include "platform/linux/v4l2_virtual_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/log.h"

namespace tessarix::platform {
namespace {

constexpr std::string_view kVideoPrefix = "video";

// BT.601 for 8-bit R'G'B' to limited-range Y'CbCr, in 16-bit fixed point. Each chroma row sums
// to zero, so every grey has Cb = Cr = 128 exactly.
constexpr int kLumaRed = 16829;
constexpr int kLumaGreen = 33039;
constexpr int kLumaBlue = 6416;
constexpr int kBlueDiffRed = -9714;
constexpr int kBlueDiffGreen = -19070;
constexpr int kBlueDiffBlue = 28784;
constexpr int kRedDiffRed = 28784;
constexpr int kRedDiffGreen = -24103;
constexpr int kRedDiffBlue = -4681;
constexpr int kHalf = 1 << 15;

// A pixel's bytes are blue, green, red and a fourth one of no meaning.
std::uint8_t luma(const std::uint8_t* pixel) {
  return static_cast<std::uint8_t>(
      16 + ((kLumaRed * pixel[2] + kLumaGreen * pixel[1] + kLumaBlue * pixel[0] + kHalf) >> 16));
}

int blue_difference(const std::uint8_t* pixel) {
  return kBlueDiffRed * pixel[2] + kBlueDiffGreen * pixel[1] + kBlueDiffBlue * pixel[0];
}

int red_difference(const std::uint8_t* pixel) {
  return kRedDiffRed * pixel[2] + kRedDiffGreen * pixel[1] + kRedDiffBlue * pixel[0];
}

// The pair's two fixed-point differences averaged and rounded once (>> is arithmetic on the
// negative sums).
std::uint8_t chroma(int first, int second) {
  return static_cast<std::uint8_t>(128 + ((first + second + 2 * kHalf) >> 17));
}

std::optional<unsigned long> device_number(std::string_view name) {
  if (!name.starts_with(kVideoPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kVideoPrefix.size());
  if (digits.empty()) return std::nullopt;
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::string fixed_text(const std::uint8_t* bytes, std::size_t capacity) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, ::strnlen(text, capacity));
}

std::optional<LoopbackDevice> loopback_device_at(const std::filesystem::path& candidate) {
  struct stat status {};
  if (::stat(candidate.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return std::nullopt;
  const UniqueFd device(::open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!device) return std::nullopt;
  v4l2_capability capability{};
  if (::ioctl(device.get(), VIDIOC_QUERYCAP, &capability) != 0) return std::nullopt;
  if (fixed_text(capability.driver, sizeof capability.driver) != kLoopbackDriver) {
    return std::nullopt;
  }
  return LoopbackDevice{candidate, fixed_text(capability.card, sizeof capability.card)};
}

}  // namespace

std::vector<std::filesystem::path> video_device_paths(const std::filesystem::path& folder) {
  std::vector<std::pair<unsigned long, std::filesystem::path>> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto number = device_number(entry->path().filename().string());
    if (number) found.emplace_back(*number, entry->path());
  }
  std::ranges::sort(found);
  std::vector<std::filesystem::path> paths;
  paths.reserve(found.size());
  for (auto& [number, path] : found) paths.push_back(std::move(path));
  return paths;
}

std::optional<LoopbackDevice> find_loopback_device(
    std::span<const std::filesystem::path> candidates) {
  for (const auto& candidate : candidates) {
    if (auto device = loopback_device_at(candidate)) return device;
  }
  return std::nullopt;
}

std::expected<void, std::string> find_loopback_component(const std::filesystem::path& modules,
                                                         const std::filesystem::path& devices) {
  std::error_code error;
  if (!std::filesystem::is_directory(modules / "v4l2loopback", error)) {
    return std::unexpected(std::string(kLoopbackModuleNotLoaded));
  }
  if (!find_loopback_device(video_device_paths(devices))) {
    return std::unexpected(std::string(kLoopbackDeviceMissing));
  }
  return {};
}

std::uint32_t yuyv_width(std::uint32_t width) {
  return width + (width & 1);
}

void bgra_to_yuyv(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bgra,
                  std::vector<std::uint8_t>& yuyv) {
  if (!is_whole_bgra_picture(width, height, bgra)) {
    yuyv.clear();
    return;
  }
  yuyv.resize(std::size_t{yuyv_width(width)} * height * 2);
  std::uint8_t* out = yuyv.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = bgra.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; x += 2) {
      const std::uint8_t* first = row + std::size_t{x} * 4;
      const std::uint8_t* second = x + 1 < width ? first + 4 : first;
      *out++ = luma(first);
      *out++ = chroma(blue_difference(first), blue_difference(second));
      *out++ = luma(second);
      *out++ = chroma(red_difference(first), red_difference(second));
    }
  }
}

V4l2VirtualCamera::V4l2VirtualCamera(LoopbackDevice device) : device_(std::move(device)) {}

bool V4l2VirtualCamera::send_frame(std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> bgra) {
  if (!is_whole_bgra_picture(width, height, bgra)) return false;
  std::lock_guard lock(mutex_);
  const bool same_camera = output_ && width == width_ && height == height_;
  if (!same_camera && !make_camera(width, height)) return false;
  bgra_to_yuyv(width, height, bgra, yuyv_);
  ssize_t written = 0;
  do {
    written = ::write(output_.get(), yuyv_.data(), yuyv_.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(yuyv_.size())) return true;
  // A device that is busy for a moment costs this one picture; any other failure means the
  // camera is gone (the module was unloaded, the device was taken), so it is made anew.
  if (written < 0 && errno == EAGAIN) return false;
  forget_camera();
  return false;
}

void V4l2VirtualCamera::delete_camera() {
  std::lock_guard lock(mutex_);
  forget_camera();
}

void V4l2VirtualCamera::forget_camera() {
  output_.reset();
  width_ = 0;
  height_ = 0;
}

bool V4l2VirtualCamera::make_camera(std::uint32_t width, std::uint32_t height) {
  forget_camera();
  const auto fail = [&](std::string_view step) {
    const std::string reason = std::strerror(errno);
    if (failed_size_ == std::pair(width, height)) return false;
    failed_size_ = std::pair(width, height);
    runtime::logf("virtual camera: could not make a {}x{} camera on {} ({}: {})", width, height,
                  runtime::log_escaped(device_.path.string()), step, reason);
    return false;
  };
  // Non-blocking: the decoder's thread must never hang on the device.
  UniqueFd output(::open(device_.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!output) return fail("open");
  const std::uint32_t stored_width = yuyv_width(width);
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = stored_width;
  format.fmt.pix.height = height;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  format.fmt.pix.bytesperline = stored_width * 2;
  format.fmt.pix.sizeimage = stored_width * 2 * height;
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
  format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
  if (::ioctl(output.get(), VIDIOC_S_FMT, &format) != 0) return fail("output format");
  // A driver answers a size it cannot take with one it can; pictures written at the size asked
  // would then be torn, so the camera is not made.
  if (format.fmt.pix.width != stored_width || format.fmt.pix.height != height ||
      format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
    errno = EINVAL;
    return fail("output format");
  }
  output_ = std::move(output);
  width_ = width;
  height_ = height;
  failed_size_.reset();
  return true;
}

}  // namespace tessarix::platform
