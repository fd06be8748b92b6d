// The decode bridge over libavcodec's H.264 decoder, and the camera side's reading of its codes.
// With the library's loader, this is the only file of the program that sees libavcodec's headers;
// the colour conversion is camera_pictures.cpp's.
#include "camera/h264_decoding.h"

#include <fmt/format.h>

#include "camera/h264_parameters.h"
#include "camera/libavcodec_decoding.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace tessarix::camera {

namespace libav {

void ContextRelease::operator()(AVCodecContext* context) const {
  functions()->avcodec_free_context(&context);
}
void FrameRelease::operator()(AVFrame* frame) const {
  functions()->av_frame_free(&frame);
}
void PacketRelease::operator()(AVPacket* packet) const {
  functions()->av_packet_free(&packet);
}

namespace {

// An H.264 decoder whose every unit's picture comes out of the call that decodes it (High profile
// too), that reports a damaged unit or a picture whose reference is missing as a failure instead
// of concealing it, and that decodes on the calling thread, with `threads` - 1 slice threads more
// when `threads` is above 1. The library's log is quieted, process-wide, the first time. Null
// when the library refuses. Needs the loaded table (functions()).
ContextHandle open_h264_decoder(const Functions& library, int threads) {
  // Quiet: every damaged unit would otherwise write lines to standard error. The level is the
  // library's own, process-wide; nothing else in the program decodes with it.
  static std::once_flag quieted;
  std::call_once(quieted, [&library] { library.av_log_set_level(AV_LOG_QUIET); });

  const AVCodec* codec = library.avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return nullptr;
  ContextHandle context(library.avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  context->thread_count = threads;
  // Frame threads would hold pictures back; slice threads add no delay.
  context->thread_type = threads > 1 ? FF_THREAD_SLICE : 0;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  context->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
  context->err_recognition = AV_EF_EXPLODE;
  // The library's own bound on a picture's buffer, behind the camera's reading of the sequence
  // parameters (announces_pictures_within), which refuses larger pictures before this is reached.
  context->max_pixels = std::int64_t{kMaxPictureSide} * kMaxPictureSide;
  if (library.avcodec_open2(context.get(), codec, nullptr) != 0) return nullptr;
  return context;
}

}  // namespace

Decoder make_decoder(int threads) {
  const auto& library = functions();
  if (!library) return {};
  Decoder made{open_h264_decoder(*library, threads), FrameHandle(library->av_frame_alloc()),
               PacketHandle(library->av_packet_alloc()), &*library};
  if (!made.context || !made.frame || !made.packet) return {};
  return made;
}

int decode_unit(Decoder& decoder, std::span<const std::uint8_t> unit) {
  // The packet only borrows the unit: the library copies what it keeps of it.
  decoder.packet->data = const_cast<std::uint8_t*>(unit.data());
  decoder.packet->size = static_cast<int>(unit.size());
  const Functions& library = *decoder.library;
  const int sent = library.avcodec_send_packet(decoder.context.get(), decoder.packet.get());
  decoder.packet->data = nullptr;
  decoder.packet->size = 0;
  if (sent < 0) return sent;
  const int received = library.avcodec_receive_frame(decoder.context.get(), decoder.frame.get());
  if (received < 0) return received;
  if ((decoder.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 ||
      decoder.frame->decode_error_flags != 0) {
    return AVERROR_INVALIDDATA;
  }
  return 0;
}

}  // namespace libav

namespace {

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
  explicit LibavcodecDecoder(libav::Decoder decoder) : decoder_(std::move(decoder)) {}

  std::int32_t decode_access_unit(std::span<const std::uint8_t> unit, BgraFrame& picture) override {
    return decode_turned_access_unit(unit, 0, picture);
  }

  std::int32_t decode_turned_access_unit(std::span<const std::uint8_t> unit, std::uint32_t degrees,
                                         BgraFrame& picture) override {
    if (unit.empty() || unit.size() > kMaxAccessUnitBytes) return kInvalidArgument;
    // A picture the bridge could not convert is refused before the library sizes its tables and
    // pictures for it: from a few bytes of parameters, hundreds of megabytes.
    if (!announces_pictures_within(unit, kMaxPictureSide)) return kInvalidArgument;

    const int decoded = libav::decode_unit(decoder_, unit);
    if (decoded == AVERROR(EAGAIN)) return kDecodeNeedsInput;
    // A picture with concealed or missing parts is a failure too, rather than the library's guess
    // at it: the camera then starts again from a keyframe.
    if (decoded < 0) return failure_code(decoded);
    const AVFrame* frame = decoder_.frame.get();
    // Only 4:2:0 converts; a stream of another chroma format is refused like any bad picture.
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
      return kInvalidArgument;
    }
    // The library has already applied the stream's cropping: the picture it hands out is the
    // shown part, so the crop is the whole picture.
    if (!is_convertible_size(frame->width, frame->height)) return kInvalidArgument;
    if (frame->data[0] == nullptr || frame->data[1] == nullptr || frame->data[2] == nullptr ||
        frame->linesize[0] < frame->width || frame->linesize[1] < frame->width / 2 ||
        frame->linesize[2] != frame->linesize[1]) {
      return kDecodeFail;
    }
    const auto width = static_cast<std::uint32_t>(frame->width);
    const auto height = static_cast<std::uint32_t>(frame->height);
    const YuvPicture planes =
        i420_picture(width, height, {0, 0, width, height}, frame->data[0],
                     static_cast<std::size_t>(frame->linesize[0]), frame->data[1], frame->data[2],
                     static_cast<std::size_t>(frame->linesize[1]));

    // The picture's buffer grows only when the stream's size does, up to 64 MiB, and the strip
    // the turn goes through with the width: either allocation's failure is the bridge's
    // out-of-memory code, not an exception through the caller's thread, and leaves the last
    // picture as it was.
    const std::size_t bytes = std::size_t{width} * height * 4;
    try {
      picture.pixels.reserve(bytes);
      convert_yuv420_to_bgra_turned(planes, degrees, strip_, picture);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    return kDecodeFrame;
  }

 private:
  libav::Decoder decoder_;
  std::vector<std::uint8_t> strip_;  // the conversion's rows on their way to their turned places
};

bool is_whole_frame(const BgraFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return false;
  const std::uint64_t area = std::uint64_t{frame.width} * frame.height;
  if (area > std::numeric_limits<std::size_t>::max() / 4) return false;
  return frame.pixels.size() == area * 4;
}

std::string decode_failure_text(std::int32_t code) {
  return fmt::format("{}{:x}", kNativeCameraDecodeFailed, static_cast<std::uint32_t>(code));
}

}  // namespace

H264Decoder::~H264Decoder() = default;

std::int32_t H264Decoder::decode_turned_access_unit(std::span<const std::uint8_t> unit,
                                                    std::uint32_t degrees, BgraFrame& picture) {
  const std::int32_t code = decode_access_unit(unit, picture);
  if (code == kDecodeFrame && (degrees == 90 || degrees == 180 || degrees == 270)) {
    rotate_bgra_frame_into(picture, degrees, picture);
  }
  return code;
}

std::unique_ptr<H264Decoder> make_h264_decoder() {
  // One thread, the calling one (the camera's decoder thread).
  libav::Decoder decoder = libav::make_decoder(1);
  if (!decoder.context) return nullptr;
  return std::make_unique<LibavcodecDecoder>(std::move(decoder));
}

std::expected<void, std::string> check_announced_pictures(std::span<const std::uint8_t> unit) {
  if (announces_pictures_within(unit, kMaxPictureSide)) return {};
  return std::unexpected(decode_failure_text(kInvalidArgument));
}

std::expected<bool, std::string> decode_camera_packet(H264Decoder* decoder,
                                                      std::span<const std::uint8_t> bytes,
                                                      BgraFrame& picture) {
  return decode_camera_packet(decoder, bytes, 0, picture);
}

std::expected<bool, std::string> decode_camera_packet(H264Decoder* decoder,
                                                      std::span<const std::uint8_t> bytes,
                                                      std::uint32_t degrees, BgraFrame& picture) {
  if (decoder == nullptr) return std::unexpected(std::string(kNoCameraDecoder));
  const std::int32_t code = decoder->decode_turned_access_unit(bytes, degrees, picture);
  if (code == kDecodeNeedsInput) return false;
  if (code != kDecodeFrame) return std::unexpected(decode_failure_text(code));
  if (!is_whole_frame(picture)) return std::unexpected(std::string(kInvalidCameraFrame));
  return true;
}

}  // namespace tessarix::camera
