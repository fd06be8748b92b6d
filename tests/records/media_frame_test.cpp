// The media frame header: the built bytes of a keyframe, and the parser's checks in their order.
#include "records/media_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarix::records {
namespace {

std::string header_bytes(std::uint8_t kind, std::uint8_t flags, std::uint32_t payload_length) {
  return build_media_frame({.kind = kind, .flags = flags, .payload_length = payload_length}, "");
}

TEST(MediaFrame, BuildsAKeyframeInWireOrder) {
  const std::string frame = build_media_frame({.kind = 3,
                                               .flags = 1,
                                               .frame_bits = 5,
                                               .payload_length = 5,
                                               .sequence = 7,
                                               .timestamp_us = 1'700'000'000'000'000},
                                              "abcde");
  const std::string expected = std::string("TXMP\x03\x01\x00\x05", 8) +
                               std::string("\x00\x00\x00\x05\x00\x00\x00\x07", 8) +
                               std::string("\x00\x06\x0a\x24\x18\x1e\x40\x00", 8) + "abcde";
  EXPECT_EQ(frame, expected);
  auto parsed = parse_media_frame_header(frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.timestamp_us, 1'700'000'000'000'000u);
  EXPECT_EQ(parsed->header.frame_bits, 5);
  EXPECT_EQ(parsed->payload, "abcde");
}

TEST(MediaFrame, ParsesWhatItMayAndIgnoresTrailingBytes) {
  auto empty = parse_media_frame_header(header_bytes(0, 4, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload.empty());
  EXPECT_TRUE(parse_media_frame_header(header_bytes(5, 0, 0)));
  auto longer = parse_media_frame_header(header_bytes(1, 0, 10) + std::string(16, 'x'));
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->payload, std::string(10, 'x'));
}

TEST(MediaFrame, RefusesInTheOrderOfItsChecks) {
  auto too_short = parse_media_frame_header(std::string("TXMP") + std::string(19, '\0'));
  ASSERT_FALSE(too_short);
  const auto* short_error = std::get_if<MediaFrameTooShort>(&too_short.error());
  ASSERT_NE(short_error, nullptr);
  EXPECT_EQ(short_error->needed, 24u);
  EXPECT_EQ(short_error->actual, 23u);

  std::string magic = header_bytes(1, 0, 0);
  magic[3] = 'Q';
  auto bad_magic = parse_media_frame_header(magic);
  ASSERT_FALSE(bad_magic);
  EXPECT_EQ(std::get<MediaFrameBadMagic>(bad_magic.error()).magic, 0x54584D51u);

  auto first_bad_kind = parse_media_frame_header(header_bytes(7, 0, 0));
  ASSERT_FALSE(first_bad_kind);
  EXPECT_EQ(std::get<MediaFrameBadKind>(first_bad_kind.error()).kind, 7);
  auto bad_kind = parse_media_frame_header(header_bytes(9, 9, 0));
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(std::get<MediaFrameBadKind>(bad_kind.error()).kind, 9);
  auto bad_flags = parse_media_frame_header(header_bytes(3, 5, 0));
  ASSERT_FALSE(bad_flags);
  EXPECT_EQ(std::get<MediaFrameBadFlags>(bad_flags.error()).flags, 5);

  auto truncated = parse_media_frame_header(header_bytes(1, 0, 100) + std::string(86, 'x'));
  ASSERT_FALSE(truncated);
  const auto& cut = std::get<MediaFrameTruncated>(truncated.error());
  EXPECT_EQ(cut.needed, 124u);
  EXPECT_EQ(cut.actual, 110u);
  // A length near the top of its range does not wrap around into a small sum.
  auto huge = parse_media_frame_header(header_bytes(1, 0, 4'294'967'280u));
  ASSERT_FALSE(huge);
  EXPECT_EQ(std::get<MediaFrameTruncated>(huge.error()).needed, 24ull + 4'294'967'280ull);
}

TEST(MediaFrame, MagicNeedsTheWholeHeader) {
  EXPECT_TRUE(has_media_frame_magic(header_bytes(3, 1, 0)));
  EXPECT_FALSE(has_media_frame_magic(header_bytes(3, 1, 0).substr(0, 23)));
  EXPECT_FALSE(has_media_frame_magic(std::string(24, 'T')));
}

}  // namespace
}  // namespace tessarix::records
