// An Annex B H.264 stream cut into access units, the pieces the phone sends one at a time: for
// the camera tests and the camera benchmark, which make their streams with ffmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessarix::camera::annexb {

struct NalUnit {
  std::size_t begin = 0;    // the first byte of its start code
  std::size_t payload = 0;  // the NAL header byte
  int type = 0;
};

// Every NAL unit with its start code; a four-byte start code's leading zero belongs to the unit
// after it.
inline std::vector<NalUnit> nal_units(std::span<const std::uint8_t> stream) {
  std::vector<NalUnit> units;
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const std::size_t begin = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
    units.push_back({begin, i + 3, stream[i + 3] & 0x1f});
    i += 2;
  }
  return units;
}

inline bool is_slice(int type) {
  return type == 1 || type == 5;
}

// A unit starts a new access unit when the current one already holds a slice and the unit is a
// delimiter, a parameter set, SEI, or the first slice of a picture (first_mb_in_slice 0, whose
// Exp-Golomb code is the single bit 1).
inline bool starts_access_unit(std::span<const std::uint8_t> stream, const NalUnit& unit) {
  if (unit.type == 9 || unit.type == 7 || unit.type == 8 || unit.type == 6) return true;
  return is_slice(unit.type) && unit.payload + 1 < stream.size() &&
         (stream[unit.payload + 1] & 0x80) != 0;
}

inline std::vector<std::vector<std::uint8_t>> access_units(std::span<const std::uint8_t> stream) {
  std::vector<std::vector<std::uint8_t>> units;
  const std::vector<NalUnit> nals = nal_units(stream);
  std::size_t unit_begin = 0;
  bool has_slice = false;
  for (const NalUnit& nal : nals) {
    if (has_slice && starts_access_unit(stream, nal)) {
      units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unit_begin),
                         stream.begin() + static_cast<std::ptrdiff_t>(nal.begin));
      unit_begin = nal.begin;
      has_slice = false;
    }
    has_slice = has_slice || is_slice(nal.type);
  }
  if (!nals.empty()) {
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unit_begin), stream.end());
  }
  return units;
}

}  // namespace tessarix::camera::annexb
