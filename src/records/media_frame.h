// The media frame: the 24-byte big-endian header with the magic "TXMP" in front of every video,
// audio and touch unit that the computer and a device exchange, over the network or the cable.
// What a payload holds is its producer's and consumer's business.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessarix::records {

inline constexpr std::size_t kMediaFrameHeaderSize = 24;
inline constexpr std::string_view kMediaFrameMagic = "TXMP";

enum class MediaKind : std::uint8_t {
  none = 0,
  camera_video = 1,      // device → computer, H.264 of the phone's camera
  microphone_audio = 2,  // device → computer, one microphone packet
  screen_video = 3,      // computer → device, one H.264 access unit (Annex B)
  touch_input = 4,       // device → computer over the cable, the JSON of a touch batch
  unused_5 = 5,          // sent by nobody here; the cable send queue has a rule for it
  speaker_audio = 6,     // computer → device, one packet of the computer's audio
};
inline constexpr std::uint8_t kHighestMediaKind = 6;
inline constexpr std::uint8_t kHighestMediaFlags = 4;

struct MediaFrameHeader {
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  std::uint16_t frame_bits = 0;
  std::uint32_t payload_length = 0;
  std::uint32_t sequence = 0;
  std::uint64_t timestamp_us = 0;
  friend bool operator==(const MediaFrameHeader&, const MediaFrameHeader&) = default;
};

// A parsed frame: the header and its own copy of exactly `payload_length` payload bytes.
struct MediaFrame {
  MediaFrameHeader header;
  std::string payload;
};

// Why a buffer is no media frame; numbers only, since receivers drop such buffers silently.
struct MediaFrameTooShort {
  std::size_t needed = kMediaFrameHeaderSize;
  std::size_t actual = 0;
};
struct MediaFrameBadMagic {
  std::uint32_t magic = 0;  // the first four bytes read big-endian
};
struct MediaFrameBadKind {
  std::uint8_t kind = 0;
};
struct MediaFrameBadFlags {
  std::uint8_t flags = 0;
};
struct MediaFrameTruncated {
  std::uint64_t needed = 0;  // 24 + payload_length, without overflow
  std::size_t actual = 0;
};
using MediaFrameError = std::variant<MediaFrameTooShort, MediaFrameBadMagic, MediaFrameBadKind,
                                     MediaFrameBadFlags, MediaFrameTruncated>;

// The header in wire order, then the payload. Takes the header as given: the producer sets
// `payload_length` to the payload's length and chooses kind and flags itself.
std::string build_media_frame(const MediaFrameHeader& header, std::string_view payload);

// Checks, in this order: length, magic, kind, flags, payload present. Bytes after the payload
// are ignored.
std::expected<MediaFrame, MediaFrameError> parse_media_frame_header(
    std::span<const std::uint8_t> bytes);
std::expected<MediaFrame, MediaFrameError> parse_media_frame_header(std::string_view bytes);

// At least 24 bytes beginning "TXMP": what the cable's send queue and sessions treat as media,
// without parsing further.
bool has_media_frame_magic(std::string_view bytes);

// A speaker-audio media frame ("TXMP", kind 6, flags at most 4) whose time stamp lies more than
// kStaleSpeakerAudio behind `now`: the phone would play it too late, so no session sends it. A
// time stamp in the future is never stale, nor is any frame when the clock reads before 1970.
inline constexpr std::chrono::microseconds kStaleSpeakerAudio{60'000};
bool is_stale_camera_audio_frame(std::span<const std::uint8_t> frame,
                                 std::chrono::system_clock::time_point now);

}  // namespace tessarix::records
