// The damaged access units that the camera's decoder must survive, made from a real stream's
// keyframe: for the decoder tests and the decoder benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tessarix::camera::damage {

// Noise of several lengths; start codes followed by noise, with each NAL type the decoder reads;
// the keyframe cut short, and the keyframe with its middle overwritten. The same units every time.
inline std::vector<std::vector<std::uint8_t>> damaged_units(
    const std::vector<std::uint8_t>& keyframe) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> byte(0, 255);
  const auto noise = [&](std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& value : bytes) value = static_cast<std::uint8_t>(byte(random));
    return bytes;
  };
  std::vector<std::vector<std::uint8_t>> damaged;
  for (const std::size_t length : {1u, 3u, 4u, 100u, 5000u, 100000u})
    damaged.push_back(noise(length));
  for (const int type : {1, 5, 6, 7, 8, 9, 20}) {
    std::vector<std::uint8_t> unit{0, 0, 0, 1, static_cast<std::uint8_t>(0x60 | type)};
    const auto rest = noise(300);
    unit.insert(unit.end(), rest.begin(), rest.end());
    damaged.push_back(unit);
  }
  damaged.emplace_back(keyframe.begin(),
                       keyframe.begin() + static_cast<std::ptrdiff_t>(keyframe.size() / 2));
  std::vector<std::uint8_t> scribbled = keyframe;
  for (std::size_t i = scribbled.size() / 3; i < scribbled.size() / 3 + 64; ++i) {
    scribbled[i] = static_cast<std::uint8_t>(byte(random));
  }
  damaged.push_back(scribbled);
  return damaged;
}

}  // namespace tessarix::camera::damage
