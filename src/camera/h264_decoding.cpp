// The decode bridge over libavcodec's H.264 decoder, and the camera side's reading of its codes.
// This is the only file that sees libavcodec's headers; the colour conversion is
// camera_pictures.cpp's.
#include "camera/h264_decoding.h"

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace tessarix::camera {
namespace {

// The library's objects, each released once, by its owner.
struct ContextRelease {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameRelease {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketRelease {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using ContextHandle = std::unique_ptr<AVCodecContext, ContextRelease>;
using FrameHandle = std::unique_ptr<AVFrame, FrameRelease>;
using PacketHandle = std::unique_ptr<AVPacket, PacketRelease>;

std::int32_t failure_code(int error) {
  if (error == AVERROR(ENOMEM)) return kOutOfMemory;
  if (error == AVERROR(EINVAL)) return kInvalidArgument;
  return kDecodeFail;
}

bool is_convertible_size(int width, int height) {
  const auto fits = [](int side) {
    return side > 0 && side <= static_cast<int>(kMaxPictureSide) && side % 2 == 0;
  };
  return fits(width) && fits(height);
}

class LibavcodecDecoder final : public H264Decoder {
 public:
  LibavcodecDecoder(ContextHandle context, FrameHandle frame, PacketHandle packet)
      : context_(std::move(context)), frame_(std::move(frame)), packet_(std::move(packet)) {}

  std::int32_t decode_access_unit(std::span<const std::uint8_t> unit, BgraFrame& picture) override {
    if (unit.empty() || unit.size() > kMaxAccessUnitBytes) return kInvalidArgument;

    // The packet only borrows the unit: the library copies what it keeps of it.
    packet_->data = const_cast<std::uint8_t*>(unit.data());
    packet_->size = static_cast<int>(unit.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return failure_code(sent);
    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == AVERROR(EAGAIN)) return kDecodeNeedsInput;
    if (received < 0) return failure_code(received);
    // A picture with concealed or missing parts is a failure rather than the library's guess at
    // it: the camera then starts again from a keyframe.
    if ((frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0) {
      return kDecodeFail;
    }
    // Only 4:2:0 converts; a stream of another chroma format is refused like any bad picture.
    if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
      return kInvalidArgument;
    }
    // The library has already applied the stream's cropping: the picture it hands out is the
    // shown part, so the crop is the whole picture.
    if (!is_convertible_size(frame_->width, frame_->height)) return kInvalidArgument;
    if (frame_->data[0] == nullptr || frame_->data[1] == nullptr || frame_->data[2] == nullptr ||
        frame_->linesize[0] < frame_->width || frame_->linesize[1] < frame_->width / 2 ||
        frame_->linesize[2] != frame_->linesize[1]) {
      return kDecodeFail;
    }
    const auto width = static_cast<std::uint32_t>(frame_->width);
    const auto height = static_cast<std::uint32_t>(frame_->height);
    const YuvPicture decoded =
        i420_picture(width, height, {0, 0, width, height}, frame_->data[0],
                     static_cast<std::size_t>(frame_->linesize[0]), frame_->data[1],
                     frame_->data[2], static_cast<std::size_t>(frame_->linesize[1]));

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
  ContextHandle context_;
  FrameHandle frame_;
  PacketHandle packet_;
};

bool is_whole_frame(const BgraFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  const std::uint64_t area = std::uint64_t{frame.width} * frame.height;
  if (area > std::numeric_limits<std::size_t>::max() / 4) return false;
  return frame.pixels.size() == area * 4;
}

}  // namespace

H264Decoder::~H264Decoder() = default;

std::unique_ptr<H264Decoder> make_h264_decoder() {
  // Quiet: every damaged unit would otherwise write lines to standard error. The level is the
  // library's own, process-wide; nothing else in the program decodes with it.
  static std::once_flag quieted;
  std::call_once(quieted, [] { av_log_set_level(AV_LOG_QUIET); });

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return nullptr;
  ContextHandle context(avcodec_alloc_context3(codec));
  FrameHandle frame(av_frame_alloc());
  PacketHandle packet(av_packet_alloc());
  if (!context || !frame || !packet) return nullptr;
  // One thread, the calling one (the camera's decoder thread), and no delay: each unit's picture
  // comes out of the call that decodes it, High profile too.
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A damaged unit, or a picture whose reference is missing, comes back as a failure rather than
  // as a concealed guess at it.
  context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  context->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
  context->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(context.get(), codec, nullptr) != 0) return nullptr;
  return std::make_unique<LibavcodecDecoder>(std::move(context), std::move(frame),
                                             std::move(packet));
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
