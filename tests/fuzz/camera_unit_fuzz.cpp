// The camera's decode path on any bytes a phone could send as one access unit: the keyframe
// search, the H.264 decoder through the decode bridge (one decoder across all inputs, as one
// long stream with damage in it) and the turns of whatever picture comes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "camera/camera_intake.h"
#include "camera/camera_pictures.h"
#include "camera/h264_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarix::camera;
  static std::unique_ptr<H264Decoder> decoder = make_h264_decoder();
  const std::span<const std::uint8_t> unit(data, size);
  (void)contains_idr_picture(unit);
  // One picture across all inputs, as the decoder thread keeps it.
  static BgraFrame frame;
  auto decoded = decode_camera_packet(decoder.get(), unit, frame);
  if (!decoded || !*decoded) return 0;
  // A picture that comes out is whole, and every turn keeps its pixels.
  if (frame.width == 0 || frame.height == 0 ||
      frame.pixels.size() != std::size_t{frame.width} * frame.height * 4) {
    std::abort();
  }
  for (std::uint32_t degrees : {90u, 180u, 270u}) {
    const BgraFrame turned = rotate_bgra_frame(frame, degrees);
    if (turned.pixels.size() != frame.pixels.size()) std::abort();
  }
  return 0;
}
