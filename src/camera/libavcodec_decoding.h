// libavcodec's H.264 decoder as the camera uses it: owners of the library's objects, a decoder set
// up without delay and without error concealment, and one access unit in, at most one picture out.
// Included by the decode bridge and by benchmarks that measure the library itself; the rest of the
// program sees only camera/h264_decoding.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "camera/libavcodec_library.h"

namespace tessarix::camera::libav {

// The library's objects, each released once, by its owner (through the loaded table: an object
// exists only once the table does).
struct ContextRelease {
  void operator()(AVCodecContext* context) const;
};
struct FrameRelease {
  void operator()(AVFrame* frame) const;
};
struct PacketRelease {
  void operator()(AVPacket* packet) const;
};
using ContextHandle = std::unique_ptr<AVCodecContext, ContextRelease>;
using FrameHandle = std::unique_ptr<AVFrame, FrameRelease>;
using PacketHandle = std::unique_ptr<AVPacket, PacketRelease>;

// A context with its frame and packet, and the table they were made with; all or none.
struct Decoder {
  ContextHandle context;
  FrameHandle frame;
  PacketHandle packet;
  const Functions* library = nullptr;
};
// Loads the libraries on the first call (functions()). Null members when they cannot be loaded or
// when any of the three cannot be made.
Decoder make_decoder(int threads);

// One Annex B access unit through `decoder`: 0 with the picture in `decoder.frame`, AVERROR(EAGAIN)
// when the library gave none, or the library's failure; a picture with concealed or missing parts
// is AVERROR_INVALIDDATA. The packet only borrows `unit`.
int decode_unit(Decoder& decoder, std::span<const std::uint8_t> unit);

}  // namespace tessarix::camera::libav
