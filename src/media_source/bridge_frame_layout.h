// The camera bridge's frame as it travels: a 128-byte header of little-endian 32-bit fields,
// then the BGRA pixels. Declared once for its writer (the desktop program's bridge) and its
// reader (the media source), which are built into different programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessarix::media_source::bridge_layout {

inline constexpr std::uint16_t kPort = 35890;
inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kMaxSide = 4096;
inline constexpr std::string_view kMagic = "EKAV";
inline constexpr std::string_view kPixelFormat = "ARGB";
inline constexpr std::uint32_t kBytesPerPixel = 4;

// Where the fields sit; every other header byte is reserved and written as zero.
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kVersionAt = 4;
inline constexpr std::size_t kWidthAt = 8;
inline constexpr std::size_t kHeightAt = 12;
inline constexpr std::size_t kStrideAt = 16;
inline constexpr std::size_t kPixelFormatAt = 20;
inline constexpr std::size_t kPayloadLengthAt = 48;

}  // namespace tessarix::media_source::bridge_layout
