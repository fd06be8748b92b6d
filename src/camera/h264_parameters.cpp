// The sequence parameter set read up to its frame cropping, the last field that bears on the
// pictures' size; what follows (the video usability information) is left unread.
#include "camera/h264_parameters.h"

#include <cstddef>
#include <vector>

namespace tessarix::camera {
namespace {

constexpr std::uint8_t kSequenceParameterSetType = 7;
constexpr std::uint32_t kMacroblockSide = 16;

// The profiles whose sequence parameter sets carry the chroma format, the bit depths and the
// scaling matrices.
bool has_chroma_fields(std::uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// The payload's bits with the emulation prevention bytes (the 03 after two zero bytes) left out,
// read most significant bit first. Reading past the end is remembered, not undefined: the caller
// asks failed() once its fields are read.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> payload) {
    bytes_.reserve(payload.size());
    std::size_t zeros = 0;
    for (const std::uint8_t byte : payload) {
      if (zeros >= 2 && byte == 3) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }

  std::uint32_t bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < count; ++k) value = value << 1 | bit();
    return value;
  }

  bool flag() { return bit() != 0; }

  // ue(v): a value beyond 32 bits is a failure.
  std::uint32_t unsigned_code() {
    unsigned leading = 0;
    while (bit() == 0) {
      if (failed_ || ++leading > 31) {
        failed_ = true;
        return 0;
      }
    }
    const std::uint64_t value = (std::uint64_t{1} << leading) - 1 + bits(leading);
    if (value > UINT32_MAX) failed_ = true;
    return static_cast<std::uint32_t>(value);
  }

  // se(v)
  std::int64_t signed_code() {
    const std::uint32_t code = unsigned_code();
    const auto magnitude = static_cast<std::int64_t>((std::uint64_t{code} + 1) / 2);
    return code % 2 == 1 ? magnitude : -magnitude;
  }

  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  std::uint32_t bit() {
    if (at_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const std::uint32_t value = bytes_[at_ / 8] >> (7 - at_ % 8) & 1u;
    ++at_;
    return value;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// scaling_list(): only read past; a delta outside -128..127 is no stream's.
void skip_scaling_list(BitReader& reader, std::size_t size) {
  std::int64_t last = 8;
  std::int64_t next = 8;
  for (std::size_t j = 0; j < size && !reader.failed(); ++j) {
    if (next != 0) {
      const std::int64_t delta = reader.signed_code();
      if (delta < -128 || delta > 127) {
        reader.fail();
        return;
      }
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

// The offset of the byte after the next start code (00 00 01) at or after `from`; none when there
// is none.
std::optional<std::size_t> after_start_code(std::span<const std::uint8_t> unit, std::size_t from) {
  for (std::size_t i = from; i + 2 < unit.size(); ++i) {
    if (unit[i + 2] > 1) {
      i += 2;  // neither of the next two bytes can be the first of a start code's zeros
      continue;
    }
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) return i + 3;
  }
  return std::nullopt;
}

bool is_shown_side(std::uint32_t side, std::uint32_t largest) {
  return side >= 2 && side <= largest && side % 2 == 0;
}

}  // namespace

std::optional<SequenceParameters> read_sequence_parameters(std::span<const std::uint8_t> nal) {
  if (nal.empty() || (nal[0] & 0x1f) != kSequenceParameterSetType) return std::nullopt;
  BitReader reader(nal.subspan(1));
  const std::uint32_t profile = reader.bits(8);
  reader.bits(16);         // the constraint flags and the level
  reader.unsigned_code();  // seq_parameter_set_id
  std::uint32_t chroma_format = 1;
  if (has_chroma_fields(profile)) {
    chroma_format = reader.unsigned_code();
    if (chroma_format > 3) return std::nullopt;
    // With separate colour planes each plane is coded as monochrome.
    if (chroma_format == 3 && reader.flag()) chroma_format = 0;
    reader.unsigned_code();  // bit_depth_luma_minus8
    reader.unsigned_code();  // bit_depth_chroma_minus8
    reader.flag();           // qpprime_y_zero_transform_bypass_flag
    if (reader.flag()) {     // seq_scaling_matrix_present_flag
      const std::size_t lists = chroma_format == 3 ? 12 : 8;
      for (std::size_t i = 0; i < lists && !reader.failed(); ++i) {
        if (reader.flag()) skip_scaling_list(reader, i < 6 ? 16 : 64);
      }
    }
  }
  reader.unsigned_code();  // log2_max_frame_num_minus4
  const std::uint32_t order_type = reader.unsigned_code();
  if (order_type == 0) {
    reader.unsigned_code();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (order_type == 1) {
    reader.flag();         // delta_pic_order_always_zero_flag
    reader.signed_code();  // offset_for_non_ref_pic
    reader.signed_code();  // offset_for_top_to_bottom_field
    const std::uint32_t cycle = reader.unsigned_code();
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle && !reader.failed(); ++i) reader.signed_code();
  } else if (order_type != 2) {
    return std::nullopt;
  }
  reader.unsigned_code();  // max_num_ref_frames
  reader.flag();           // gaps_in_frame_num_value_allowed_flag
  const std::uint64_t width_in_macroblocks = std::uint64_t{reader.unsigned_code()} + 1;
  const std::uint64_t height_in_map_units = std::uint64_t{reader.unsigned_code()} + 1;
  const bool frames_only = reader.flag();
  if (!frames_only) reader.flag();  // mb_adaptive_frame_field_flag
  reader.flag();                    // direct_8x8_inference_flag
  std::uint64_t crop_left = 0;
  std::uint64_t crop_right = 0;
  std::uint64_t crop_top = 0;
  std::uint64_t crop_bottom = 0;
  if (reader.flag()) {
    crop_left = reader.unsigned_code();
    crop_right = reader.unsigned_code();
    crop_top = reader.unsigned_code();
    crop_bottom = reader.unsigned_code();
  }
  if (reader.failed()) return std::nullopt;

  // Field pictures: a map unit is two macroblocks tall.
  const std::uint64_t field_factor = frames_only ? 1 : 2;
  const std::uint64_t coded_width = width_in_macroblocks * kMacroblockSide;
  const std::uint64_t coded_height = height_in_map_units * field_factor * kMacroblockSide;
  // The cropping counts in chroma samples (4:2:0 halves both directions, 4:2:2 the width).
  const std::uint64_t unit_x = chroma_format == 1 || chroma_format == 2 ? 2 : 1;
  const std::uint64_t unit_y = (chroma_format == 1 ? 2 : 1) * field_factor;
  const std::uint64_t cropped_x = (crop_left + crop_right) * unit_x;
  const std::uint64_t cropped_y = (crop_top + crop_bottom) * unit_y;
  if (coded_width > UINT32_MAX || coded_height > UINT32_MAX) return std::nullopt;
  if (cropped_x >= coded_width || cropped_y >= coded_height) return std::nullopt;
  return SequenceParameters{static_cast<std::uint32_t>(coded_width),
                            static_cast<std::uint32_t>(coded_height),
                            static_cast<std::uint32_t>(coded_width - cropped_x),
                            static_cast<std::uint32_t>(coded_height - cropped_y)};
}

bool announces_pictures_within(std::span<const std::uint8_t> unit, std::uint32_t largest_side) {
  std::optional<std::size_t> start = after_start_code(unit, 0);
  while (start && *start < unit.size()) {
    const std::optional<std::size_t> next = after_start_code(unit, *start);
    if ((unit[*start] & 0x1f) == kSequenceParameterSetType) {
      // The set ends where the next start code's zeros begin (or with the unit); a trailing zero
      // byte of its own is harmless, as the size lies before it.
      const std::size_t end = next ? *next - 3 : unit.size();
      const auto parameters = read_sequence_parameters(unit.subspan(*start, end - *start));
      if (!parameters) return false;
      if (parameters->coded_width > largest_side || parameters->coded_height > largest_side) {
        return false;
      }
      if (!is_shown_side(parameters->width, largest_side) ||
          !is_shown_side(parameters->height, largest_side)) {
        return false;
      }
    }
    start = next;
  }
  return true;
}

}  // namespace tessarix::camera
