// The camera's pictures as the desktop shows them: decoded YUV 4:2:0 (NV12 or I420) converted to
// BGRA, and BGRA pictures turned by quarter turns. Pure functions over memory; where the pictures
// come from and go to is the decode bridge's and the intake's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessarix::camera {

// Rows of width × 4 bytes without padding, each pixel blue, green, red, alpha.
struct BgraFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct PictureRectangle {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A decoded 4:2:0 picture in someone else's memory. The chroma sample of luma row r, column c is
// u[(r / 2) * chroma_stride + (c / 2) * chroma_step] (v likewise), so NV12 (u is the interleaved
// chroma plane, v = u + 1, step 2) and I420 (separate planes, step 1) read the same samples.
struct YuvPicture {
  std::uint32_t width = 0;  // the decoded frame, padding rows and columns included
  std::uint32_t height = 0;
  PictureRectangle crop;  // the part that is shown, inside the frame
  const std::uint8_t* luma = nullptr;
  std::size_t luma_stride = 0;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::size_t chroma_stride = 0;
  std::size_t chroma_step = 0;  // bytes from one chroma sample to the next in a row
};

YuvPicture nv12_picture(std::uint32_t width, std::uint32_t height, PictureRectangle crop,
                        const std::uint8_t* luma, std::size_t luma_stride,
                        const std::uint8_t* chroma, std::size_t chroma_stride);
YuvPicture i420_picture(std::uint32_t width, std::uint32_t height, PictureRectangle crop,
                        const std::uint8_t* luma, std::size_t luma_stride, const std::uint8_t* u,
                        const std::uint8_t* v, std::size_t chroma_stride);

// The crop of `picture` as BGRA, BT.601 limited range in integer arithmetic:
//   Y' = max(Y, 16)
//   blue  = (298 Y' + 516 U - 70688) >> 8
//   green = (298 Y' - 100 U - 208 V + 34784) >> 8
//   red   = (298 Y' + 409 V - 56992) >> 8
// each clamped to 0..255, alpha 255; an odd crop x shares its chroma sample with the column to its
// left. `out` becomes crop.width × crop.height, and its buffer is reused when the size is
// unchanged. A picture whose crop is empty or leaves the frame, or that lacks a plane, leaves
// `out` an empty 0 × 0 frame.
void convert_yuv420_to_bgra(const YuvPicture& picture, BgraFrame& out);

// The same with the vector width fixed whatever the processor has: 16 bytes (the registers every
// x86-64 has; any other value counts as 16) or 32 (AVX2's). convert_yuv420_to_bgra takes the
// widest the processor has; the tests run both widths on any machine, so that the version a
// machine without AVX2 runs is checked too.
void convert_yuv420_to_bgra_in_steps_of(std::size_t step_bytes, const YuvPicture& picture,
                                        BgraFrame& out);

// For a quarter or half turn, convert_yuv420_to_bgra and rotate_bgra_frame_into(…, degrees, …)
// in one pass, with the same result, without the unturned picture in between: the converted rows
// go to their turned places through `strip`, a few rows' worth of bytes that is reused from call
// to call. Any other `degrees` is convert_yuv420_to_bgra alone. `out` is reused as by both; a
// strip that cannot grow throws std::bad_alloc before `out` is touched.
void convert_yuv420_to_bgra_turned(const YuvPicture& picture, std::uint32_t degrees,
                                   std::vector<std::uint8_t>& strip, BgraFrame& out);
// The same with the vector width fixed, as convert_yuv420_to_bgra_in_steps_of.
void convert_yuv420_to_bgra_turned_in_steps_of(std::size_t step_bytes, const YuvPicture& picture,
                                               std::uint32_t degrees,
                                               std::vector<std::uint8_t>& strip, BgraFrame& out);

// `frame` turned clockwise by `degrees`: 90 makes an H × W frame with input (x, y) at
// (H - 1 - y, x); 180 keeps W × H with (x, y) at (W - 1 - x, H - 1 - y); 270 makes H × W with
// (x, y) at (y, W - 1 - x). 0, and any value that is not a quarter turn, gives a copy: the phone
// reports its orientation in quarter turns only. A frame with a side outside 1..4096 or whose
// pixels are not W × H × 4 bytes gives an empty 0 × 0 frame.
BgraFrame rotate_bgra_frame(const BgraFrame& frame, std::uint32_t degrees);

// The same into `out`, whose buffer is reused when the size is unchanged; `out` may be `frame`.
void rotate_bgra_frame_into(const BgraFrame& frame, std::uint32_t degrees, BgraFrame& out);

}  // namespace tessarix::camera
