// Payloads for the cable's frame tests: message texts and media frames that carry their own label,
// so that a queue or a stream can be read back as a list of labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cable/cable_channel.h"
#include "records/media_frame.h"

namespace tessarix::cable::testing {

inline CablePayload text_payload(std::string_view label) {
  return "{\"type\":\"" + std::string(label) + "\"}";
}

inline CablePayload media_payload(std::string_view label, std::uint8_t kind, std::uint8_t flags,
                                  std::uint16_t frame_bits = 0, std::size_t size = 0) {
  std::string body(label);
  if (body.size() < size) body.resize(size, '.');
  return records::build_media_frame({.kind = kind,
                                     .flags = flags,
                                     .frame_bits = frame_bits,
                                     .payload_length = static_cast<std::uint32_t>(body.size())},
                                    body);
}

// A screen-video access unit as the streamer sends it: flags 1 and frame bits 5 for a keyframe.
inline CablePayload video_payload(std::string_view label, bool keyframe, std::size_t size = 0) {
  return media_payload(label, 3, keyframe ? 1 : 0, keyframe ? 5 : 4, size);
}

// The label a payload was made with.
inline std::string label_of(std::string_view payload) {
  if (records::has_media_frame_magic(payload)) {
    const auto body = payload.substr(records::kMediaFrameHeaderSize);
    return std::string(body.substr(0, body.find('.')));
  }
  const std::string_view open = "{\"type\":\"";
  if (payload.starts_with(open) && payload.ends_with("\"}")) {
    return std::string(payload.substr(open.size(), payload.size() - open.size() - 2));
  }
  return std::string(payload);
}

template <typename Payloads>
std::vector<std::string> labels_of(const Payloads& payloads) {
  std::vector<std::string> labels;
  for (const auto& payload : payloads) labels.push_back(label_of(payload));
  return labels;
}

// Splits a byte stream of cable frames back into payloads; stops at a torn frame.
inline std::vector<std::string> split_frames(std::string_view bytes) {
  std::vector<std::string> payloads;
  while (bytes.size() >= 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                               (std::size_t{b[2]} << 8) | std::size_t{b[3]};
    if (bytes.size() < 4 + length) break;
    payloads.emplace_back(bytes.substr(4, length));
    bytes.remove_prefix(4 + length);
  }
  return payloads;
}

inline std::string length_bytes(std::uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length)};
}

}  // namespace tessarix::cable::testing
