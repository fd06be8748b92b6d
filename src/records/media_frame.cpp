// Building and parsing the media frame header; all multi-byte fields are big-endian.
#include "records/media_frame.h"

#include <cstring>

namespace tessarix::records {
namespace {

template <typename T>
void put_big_endian(std::string& out, T value) {
  for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

template <typename T>
T get_big_endian(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value = static_cast<T>((value << 8) | bytes[offset + i]);
  return value;
}

}  // namespace

std::string build_media_frame(const MediaFrameHeader& header, std::string_view payload) {
  std::string frame;
  frame.reserve(kMediaFrameHeaderSize + payload.size());
  frame.append(kMediaFrameMagic);
  frame.push_back(static_cast<char>(header.kind));
  frame.push_back(static_cast<char>(header.flags));
  put_big_endian(frame, header.frame_bits);
  put_big_endian(frame, header.payload_length);
  put_big_endian(frame, header.sequence);
  put_big_endian(frame, header.timestamp_us);
  frame.append(payload);
  return frame;
}

std::expected<MediaFrame, MediaFrameError> parse_media_frame_header(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMediaFrameHeaderSize) {
    return std::unexpected(MediaFrameTooShort{.actual = bytes.size()});
  }
  if (std::memcmp(bytes.data(), kMediaFrameMagic.data(), kMediaFrameMagic.size()) != 0) {
    return std::unexpected(MediaFrameBadMagic{get_big_endian<std::uint32_t>(bytes, 0)});
  }
  MediaFrameHeader header;
  header.kind = bytes[4];
  if (header.kind > kHighestMediaKind) return std::unexpected(MediaFrameBadKind{header.kind});
  header.flags = bytes[5];
  if (header.flags > kHighestMediaFlags) return std::unexpected(MediaFrameBadFlags{header.flags});
  header.payload_length = get_big_endian<std::uint32_t>(bytes, 8);
  const std::uint64_t needed = kMediaFrameHeaderSize + std::uint64_t{header.payload_length};
  if (bytes.size() < needed) {
    return std::unexpected(MediaFrameTruncated{.needed = needed, .actual = bytes.size()});
  }
  header.frame_bits = get_big_endian<std::uint16_t>(bytes, 6);
  header.sequence = get_big_endian<std::uint32_t>(bytes, 12);
  header.timestamp_us = get_big_endian<std::uint64_t>(bytes, 16);
  const auto payload = bytes.subspan(kMediaFrameHeaderSize, header.payload_length);
  return MediaFrame{header,
                    std::string(reinterpret_cast<const char*>(payload.data()), payload.size())};
}

std::expected<MediaFrame, MediaFrameError> parse_media_frame_header(std::string_view bytes) {
  return parse_media_frame_header(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool has_media_frame_magic(std::string_view bytes) {
  return bytes.size() >= kMediaFrameHeaderSize && bytes.starts_with(kMediaFrameMagic);
}

bool is_stale_camera_audio_frame(std::span<const std::uint8_t> frame,
                                 std::chrono::system_clock::time_point now) {
  constexpr auto kSpeakerAudio = static_cast<std::uint8_t>(MediaKind::speaker_audio);
  if (frame.size() < kMediaFrameHeaderSize || frame[0] != 'T' || frame[1] != 'X' ||
      frame[2] != 'M' || frame[3] != 'P' || frame[4] != kSpeakerAudio ||
      frame[5] > kHighestMediaFlags) {
    return false;
  }
  const auto stamp = get_big_endian<std::uint64_t>(frame, 16);
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return false;
  const auto now_us = static_cast<std::uint64_t>(since_epoch);
  return stamp < now_us && now_us - stamp > static_cast<std::uint64_t>(kStaleSpeakerAudio.count());
}

}  // namespace tessarix::records
