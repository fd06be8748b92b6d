// The phone camera's decode bridge: one H.264 access unit in, at most one BGRA picture out, with
// the bridge's 32-bit result codes, and the camera side that turns those codes into the desktop's
// texts. Framing the units and what happens to a picture afterwards are the camera intake's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "camera/camera_pictures.h"

namespace tessarix::camera {

// The bridge's result codes, HRESULT style: non-negative is success, negative a failure.
inline constexpr std::int32_t kDecodeFrame = 0;       // a picture came out
inline constexpr std::int32_t kDecodeNeedsInput = 1;  // no picture; the decoder wants more units
inline constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t kDecodeFail = static_cast<std::int32_t>(0x80004005u);

// The longest access unit the bridge accepts; a longer one (or an empty one) is kInvalidArgument.
inline constexpr std::size_t kMaxAccessUnitBytes = 12'582'912;
// The largest picture side the bridge converts; a larger, odd or empty side is kInvalidArgument.
inline constexpr std::uint32_t kMaxPictureSide = 4096;

// One per camera stream, used from one thread at a time.
class H264Decoder {
 public:
  virtual ~H264Decoder();
  // `unit` is one access unit in Annex B form (start codes included). With kDecodeFrame the
  // picture is in `picture`, whose buffer is reused while the size stays, so a stream decodes
  // without a new buffer per frame; with any other code `picture` is left as it was.
  virtual std::int32_t decode_access_unit(std::span<const std::uint8_t> unit,
                                          BgraFrame& picture) = 0;
  // The same with the picture turned clockwise by `degrees`, as rotate_bgra_frame_into turns it
  // (0, and any value that is not a quarter turn, leaves it as decoded). This one turns the
  // decoded picture afterwards; a decoder that converts its pictures itself turns them as it
  // converts, without an unturned copy.
  virtual std::int32_t decode_turned_access_unit(std::span<const std::uint8_t> unit,
                                                 std::uint32_t degrees, BgraFrame& picture);
};

// Null when no decoder can be made.
using H264DecoderFactory = std::function<std::unique_ptr<H264Decoder>()>;

// libavcodec's H.264 decoder (Baseline, Main and High profile) without delay and without error
// concealment, decoding on the calling thread. Null when the library refuses to make one.
std::unique_ptr<H264Decoder> make_h264_decoder();

inline constexpr std::string_view kNoCameraDecoder = "Could not allocate the camera decoder";
// Followed by the failure code in lower-case hexadecimal, without leading zeros.
inline constexpr std::string_view kNativeCameraDecodeFailed = "Native camera decode failed: 0x";
// The desktop shows this text as it is, whichever decoder produced the frame.
inline constexpr std::string_view kInvalidCameraFrame =
    "VideoToolbox returned an invalid BGRA camera frame";

// Whether `unit` announces only pictures the bridge can take (sequence parameter sets within
// kMaxPictureSide, announces_pictures_within): checked before a decoder is made for the unit, so
// that a stream of such units costs one reading of a few bytes each. Otherwise the text
// decode_camera_packet gives for kInvalidArgument.
std::expected<void, std::string> check_announced_pictures(std::span<const std::uint8_t> unit);

// One camera packet through the bridge into `picture` (reused as above): true with a picture,
// false while the decoder wants more input, or the text the desktop shows for the failure.
std::expected<bool, std::string> decode_camera_packet(H264Decoder* decoder,
                                                      std::span<const std::uint8_t> bytes,
                                                      BgraFrame& picture);
// The same with the picture turned clockwise by `degrees` (decode_turned_access_unit).
std::expected<bool, std::string> decode_camera_packet(H264Decoder* decoder,
                                                      std::span<const std::uint8_t> bytes,
                                                      std::uint32_t degrees, BgraFrame& picture);

}  // namespace tessarix::camera
