// The decode bridge over OpenH264's C++ interface, and the camera side's reading of its codes.
// This is the only file that sees OpenH264's decoder headers; the colour conversion is
// camera_pictures.cpp's.
#include "camera/h264_decoding.h"

#include <fmt/format.h>
#include <wels/codec_api.h>
#include <wels/codec_app_def.h>
#include <wels/codec_def.h>

#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace tessarix::camera {
namespace {

// The library's decoder, released once, by its owner.
struct DecoderRelease {
  void operator()(ISVCDecoder* decoder) const {
    // Also right for a decoder whose Initialize failed: Uninitialize then finds nothing to undo.
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
};
using DecoderHandle = std::unique_ptr<ISVCDecoder, DecoderRelease>;

std::int32_t failure_code(DECODING_STATE state) {
  if ((state & dsOutOfMemory) != 0) return kOutOfMemory;
  if ((state & dsInvalidArgument) != 0) return kInvalidArgument;
  return kDecodeFail;
}

bool is_convertible_size(int width, int height) {
  const auto fits = [](int side) {
    return side > 0 && side <= static_cast<int>(kMaxPictureSide) && side % 2 == 0;
  };
  return fits(width) && fits(height);
}

class OpenH264Decoder final : public H264Decoder {
 public:
  explicit OpenH264Decoder(DecoderHandle decoder) : decoder_(std::move(decoder)) {}

  std::int32_t decode_access_unit(std::span<const std::uint8_t> unit, BgraFrame& picture) override {
    if (unit.empty() || unit.size() > kMaxAccessUnitBytes) return kInvalidArgument;

    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    // No-delay decoding reconstructs a complete picture at once instead of waiting for the start
    // of the next one: a camera view shows each frame as soon as its unit arrives.
    const DECODING_STATE state =
        decoder_->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
    // "Frame pending" alone only says that no picture is complete yet.
    if ((state & ~dsFramePending) != 0) return failure_code(state);
    if (info.iBufferStatus != 1) return kDecodeNeedsInput;

    // The library has already applied the stream's cropping: the picture it hands out is the
    // shown part, so the crop is the whole picture.
    const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
    if (!is_convertible_size(buffer.iWidth, buffer.iHeight)) return kInvalidArgument;
    if (planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
        buffer.iStride[0] < buffer.iWidth || buffer.iStride[1] < buffer.iWidth / 2) {
      return kDecodeFail;
    }
    const auto width = static_cast<std::uint32_t>(buffer.iWidth);
    const auto height = static_cast<std::uint32_t>(buffer.iHeight);
    const YuvPicture decoded = i420_picture(width, height, {0, 0, width, height}, planes[0],
                                            static_cast<std::size_t>(buffer.iStride[0]), planes[1],
                                            planes[2], static_cast<std::size_t>(buffer.iStride[1]));

    // The picture's buffer grows only when the stream's size does, up to 64 MiB: that
    // allocation's failure is the bridge's out-of-memory code, not an exception through the
    // caller's thread, and leaves the last picture as it was.
    const std::size_t bytes = std::size_t{width} * height * 4;
    if (picture.pixels.capacity() < bytes) {
      try {
        picture.pixels.reserve(bytes);
      } catch (const std::bad_alloc&) {
        return kOutOfMemory;
      }
    }
    convert_yuv420_to_bgra(decoded, picture);
    return kDecodeFrame;
  }

 private:
  DecoderHandle decoder_;
};

bool is_whole_frame(const BgraFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  const std::uint64_t area = std::uint64_t{frame.width} * frame.height;
  if (area > std::numeric_limits<std::size_t>::max() / 4) return false;
  return frame.pixels.size() == area * 4;
}

}  // namespace

H264Decoder::~H264Decoder() = default;

std::unique_ptr<H264Decoder> make_openh264_decoder() {
  ISVCDecoder* created = nullptr;
  if (WelsCreateDecoder(&created) != 0 || created == nullptr) {
    if (created != nullptr) WelsDestroyDecoder(created);
    return nullptr;
  }
  DecoderHandle decoder(created);
  // Quiet before Initialize too: every damaged unit would otherwise write lines to standard
  // error.
  int trace_level = WELS_LOG_QUIET;
  if (decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace_level) != 0) return nullptr;

  SDecodingParam parameters{};
  parameters.sVideoProperty.size = sizeof parameters.sVideoProperty;
  parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // A damaged picture, or one whose reference is missing, comes back as a failure rather than
  // as the library's concealed guess at it.
  parameters.eEcActiveIdc = ERROR_CON_DISABLE;
  // DECODER_OPTION_NUM_OF_THREADS stays at its default of none: the library decodes on the
  // calling thread, the camera's decoder thread.
  if (decoder->Initialize(&parameters) != 0) return nullptr;
  return std::make_unique<OpenH264Decoder>(std::move(decoder));
}

std::expected<bool, std::string> decode_camera_packet(H264Decoder* decoder,
                                                      std::span<const std::uint8_t> bytes,
                                                      BgraFrame& picture) {
  if (decoder == nullptr) return std::unexpected(std::string(kNoCameraDecoder));
  const std::int32_t code = decoder->decode_access_unit(bytes, picture);
  if (code == kDecodeNeedsInput) return false;
  if (code != kDecodeFrame) {
    return std::unexpected(
        fmt::format("{}{:x}", kNativeCameraDecodeFailed, static_cast<std::uint32_t>(code)));
  }
  if (!is_whole_frame(picture)) return std::unexpected(std::string(kInvalidCameraFrame));
  return true;
}

}  // namespace tessarix::camera
