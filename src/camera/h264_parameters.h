// The picture size an H.264 stream announces, read from its sequence parameter sets before any
// decoder sees them: a decoder sizes its tables and its picture pool from these numbers as soon as
// the first slice arrives, so a size the camera cannot take is refused here, from a few bytes,
// rather than after the library has allocated for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tessarix::camera {

// What a sequence parameter set says of the pictures' size.
struct SequenceParameters {
  // The decoded frame, whole macroblocks (16 × 16 luma samples) in each direction.
  std::uint32_t coded_width = 0;
  std::uint32_t coded_height = 0;
  // The part of it that is shown, after the frame cropping (the whole frame without one).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One sequence parameter set: `nal` is the NAL unit from its header byte on (type 7), without the
// start code, emulation prevention bytes still in. None when it is no sequence parameter set, is
// cut short, or holds values no stream may hold (a cropping larger than the frame, a side beyond
// 32 bits).
std::optional<SequenceParameters> read_sequence_parameters(std::span<const std::uint8_t> nal);

// Whether every sequence parameter set in `unit` (an Annex B access unit, start codes included)
// can be read and announces pictures within `largest_side`: the coded frame at most that wide and
// tall, and the shown part of even sides from 2 up to it. A unit without a sequence parameter set
// passes.
bool announces_pictures_within(std::span<const std::uint8_t> unit, std::uint32_t largest_side);

}  // namespace tessarix::camera
