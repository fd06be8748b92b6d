// The sizes read from sequence parameter sets: sets written here bit by bit (every branch of the
// syntax that comes before the size, emulation prevention, the hostile sizes), sets from libx264
// (scaling matrices, interlacing, 4:4:4, a 1080-line crop) against ffprobe's reading, and the
// whole-unit check that the camera runs before a unit reaches a decoder.
#include "camera/h264_parameters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "camera/annexb_units.h"
#include "camera/h264_decoding.h"
#include "test_files.h"
#include "video/decoder_tools.h"

namespace tessarix::camera {
namespace h264_parameters_test {
namespace {

namespace tools = video::decoder_tools;
using Bytes = std::vector<std::uint8_t>;

// ---- a small writer of sequence parameter sets

class BitWriter {
 public:
  void bits(std::uint64_t value, unsigned count) {
    for (unsigned k = count; k-- > 0;) bit((value >> k & 1u) != 0);
  }
  void flag(bool value) { bit(value); }
  void unsigned_code(std::uint64_t value) {
    const std::uint64_t coded = value + 1;
    unsigned length = 0;
    while ((coded >> length) > 1) ++length;
    bits(0, length);
    bits(coded, length + 1);
  }
  void signed_code(std::int64_t value) {
    unsigned_code(value > 0 ? static_cast<std::uint64_t>(2 * value - 1)
                            : static_cast<std::uint64_t>(-2 * value));
  }
  // The stop bit and the zeros to the byte's end, then the NAL unit as it goes on the wire:
  // header byte first, an emulation prevention byte after every two zeros followed by 0..3.
  Bytes nal(std::uint8_t header) {
    bit(true);
    while (bit_count_ % 8 != 0) bit(false);
    Bytes out{header};
    std::size_t zeros = 0;
    for (const std::uint8_t byte : bytes_) {
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      out.push_back(byte);
    }
    return out;
  }

 private:
  void bit(bool value) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (value) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bit_count_ % 8));
    ++bit_count_;
  }
  Bytes bytes_;
  std::size_t bit_count_ = 0;
};

struct Crop {
  std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
};

struct SetFields {
  std::uint32_t profile = 66;
  std::uint32_t level = 31;
  std::uint64_t chroma_format = 1;  // written only for the profiles that carry it
  bool separate_planes = false;
  bool scaling_lists = false;
  std::uint64_t order_type = 0;
  std::uint64_t order_cycle = 0;  // with order type 1
  std::uint64_t width_in_macroblocks = 40;
  std::uint64_t height_in_map_units = 30;
  bool frames_only = true;
  std::optional<Crop> crop = std::nullopt;
};

Bytes sequence_parameter_set(const SetFields& fields) {
  BitWriter writer;
  writer.bits(fields.profile, 8);
  writer.bits(0, 8);  // constraint flags
  writer.bits(fields.level, 8);
  writer.unsigned_code(0);  // seq_parameter_set_id
  if (fields.profile == 100 || fields.profile == 244) {
    writer.unsigned_code(fields.chroma_format);
    if (fields.chroma_format == 3) writer.flag(fields.separate_planes);
    writer.unsigned_code(0);
    writer.unsigned_code(0);
    writer.flag(false);
    writer.flag(fields.scaling_lists);
    if (fields.scaling_lists) {
      const int lists = fields.chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        const bool present = i % 3 != 1;
        writer.flag(present);
        if (!present) continue;
        const int size = i < 6 ? 16 : 64;
        // The first list ends early (a next scale of 0), the others run their whole length with
        // deltas of both signs.
        if (i == 0) {
          writer.signed_code(-8);
          continue;
        }
        for (int j = 0; j < size; ++j) writer.signed_code(j % 2 == 0 ? 5 : -3);
      }
    }
  }
  writer.unsigned_code(0);  // log2_max_frame_num_minus4
  writer.unsigned_code(fields.order_type);
  if (fields.order_type == 0) {
    writer.unsigned_code(2);
  } else if (fields.order_type == 1) {
    writer.flag(false);
    writer.signed_code(-1);
    writer.signed_code(2);
    writer.unsigned_code(fields.order_cycle);
    for (std::uint64_t i = 0; i < fields.order_cycle; ++i) writer.signed_code(-7);
  }
  writer.unsigned_code(4);  // max_num_ref_frames
  writer.flag(false);
  writer.unsigned_code(fields.width_in_macroblocks - 1);
  writer.unsigned_code(fields.height_in_map_units - 1);
  writer.flag(fields.frames_only);
  if (!fields.frames_only) writer.flag(true);
  writer.flag(true);
  writer.flag(fields.crop.has_value());
  if (fields.crop) {
    writer.unsigned_code(fields.crop->left);
    writer.unsigned_code(fields.crop->right);
    writer.unsigned_code(fields.crop->top);
    writer.unsigned_code(fields.crop->bottom);
  }
  writer.flag(false);  // no video usability information
  return writer.nal(0x67);
}

bool has_emulation_prevention(const Bytes& nal) {
  for (std::size_t i = 0; i + 2 < nal.size(); ++i) {
    if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) return true;
  }
  return false;
}

// ---- single sets

struct SetCase {
  const char* name;
  SetFields fields;
  std::optional<SequenceParameters> read;
};

class SequenceParameterSets : public testing::TestWithParam<SetCase> {};

TEST_P(SequenceParameterSets, SizeIsReadAsWritten) {
  const Bytes nal = sequence_parameter_set(GetParam().fields);
  const auto read = read_sequence_parameters(nal);
  ASSERT_EQ(read.has_value(), GetParam().read.has_value());
  if (!read) return;
  EXPECT_EQ(read->coded_width, GetParam().read->coded_width);
  EXPECT_EQ(read->coded_height, GetParam().read->coded_height);
  EXPECT_EQ(read->width, GetParam().read->width);
  EXPECT_EQ(read->height, GetParam().read->height);
}

const SetCase kSetCases[] = {
    {"Baseline", {}, SequenceParameters{640, 480, 640, 480}},
    {"HighCroppedTo1080",
     {.profile = 100,
      .width_in_macroblocks = 120,
      .height_in_map_units = 68,
      .crop = Crop{0, 0, 0, 4}},
     SequenceParameters{1920, 1088, 1920, 1080}},
    {"HighWithScalingLists",
     {.profile = 100, .scaling_lists = true, .width_in_macroblocks = 80, .height_in_map_units = 45},
     SequenceParameters{1280, 720, 1280, 720}},
    {"FourFourFourWithTwelveListsCropsInLumaSamples",
     {.profile = 244,
      .chroma_format = 3,
      .scaling_lists = true,
      .width_in_macroblocks = 40,
      .height_in_map_units = 30,
      .crop = Crop{1, 0, 0, 3}},
     SequenceParameters{640, 480, 639, 477}},
    {"SeparateColourPlanesCropLikeMonochrome",
     {.profile = 244,
      .chroma_format = 3,
      .separate_planes = true,
      .width_in_macroblocks = 4,
      .height_in_map_units = 4,
      .crop = Crop{0, 1, 1, 0}},
     SequenceParameters{64, 64, 63, 63}},
    {"FourTwoTwoHalvesOnlyTheWidth",
     {.profile = 100,
      .chroma_format = 2,
      .width_in_macroblocks = 4,
      .height_in_map_units = 4,
      .crop = Crop{1, 0, 0, 1}},
     SequenceParameters{64, 64, 62, 63}},
    {"FieldsDoubleTheHeightAndTheCrop",
     {.profile = 100,
      .width_in_macroblocks = 120,
      .height_in_map_units = 34,
      .frames_only = false,
      .crop = Crop{0, 0, 0, 2}},
     SequenceParameters{1920, 1088, 1920, 1080}},
    {"OrderTypeOneWithItsCycle",
     {.order_type = 1, .order_cycle = 9, .width_in_macroblocks = 20, .height_in_map_units = 15},
     SequenceParameters{320, 240, 320, 240}},
    {"OrderTypeTwo", {.order_type = 2}, SequenceParameters{640, 480, 640, 480}},
    {"HugeSquare",
     {.profile = 100, .width_in_macroblocks = 1015, .height_in_map_units = 1015},
     SequenceParameters{16240, 16240, 16240, 16240}},
    {"SideOfMoreThan32Bits",
     {.width_in_macroblocks = std::uint64_t{1} << 28, .height_in_map_units = 2},
     std::nullopt},
    {"CropAsWideAsTheFrame",
     {.width_in_macroblocks = 2, .height_in_map_units = 2, .crop = Crop{8, 8, 0, 0}},
     std::nullopt},
    {"CropTallerThanTheFrame",
     {.width_in_macroblocks = 2, .height_in_map_units = 2, .crop = Crop{0, 0, 0, 1u << 30}},
     std::nullopt},
    {"UnknownOrderType", {.order_type = 3}, std::nullopt},
    {"OrderCycleTooLong", {.order_type = 1, .order_cycle = 256}, std::nullopt},
    {"UnknownChromaFormat", {.profile = 100, .chroma_format = 4}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Written, SequenceParameterSets, testing::ValuesIn(kSetCases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(SequenceParameterSet, EmulationPreventionBytesAreLeftOut) {
  // A level of 0 with no constraint flags puts three zero bytes in a row before the writer's
  // prevention byte.
  SetFields fields;
  fields.level = 0;
  fields.profile = 0;
  const Bytes nal = sequence_parameter_set(fields);
  ASSERT_TRUE(has_emulation_prevention(nal));
  const auto read = read_sequence_parameters(nal);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, 640u);
  EXPECT_EQ(read->height, 480u);
}

TEST(SequenceParameterSet, EveryShortenedSetIsRefused) {
  SetFields fields;
  fields.profile = 100;
  fields.scaling_lists = true;
  fields.crop = Crop{0, 0, 0, 4};
  const Bytes nal = sequence_parameter_set(fields);
  ASSERT_TRUE(read_sequence_parameters(nal).has_value());
  // The last byte holds the flag after the cropping and the stop bit; every cut before the
  // cropping's last bit is refused.
  for (std::size_t length = 0; length + 1 < nal.size(); ++length) {
    EXPECT_FALSE(read_sequence_parameters(std::span(nal).first(length)).has_value()) << length;
  }
  Bytes picture_set = nal;
  picture_set[0] = 0x68;
  EXPECT_FALSE(read_sequence_parameters(picture_set).has_value());
}

// ---- whole units

Bytes with_start_code(const Bytes& nal, bool long_code = true) {
  Bytes out = long_code ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

SetFields of_size(std::uint64_t width_in_macroblocks, std::uint64_t height_in_map_units,
                  std::optional<Crop> crop = std::nullopt) {
  SetFields fields;
  fields.profile = 100;
  fields.width_in_macroblocks = width_in_macroblocks;
  fields.height_in_map_units = height_in_map_units;
  fields.crop = crop;
  return fields;
}

struct UnitCase {
  const char* name;
  Bytes unit;
  bool within;
};

class AnnouncedPictures : public testing::TestWithParam<UnitCase> {};

TEST_P(AnnouncedPictures, LargestSideDecides) {
  EXPECT_EQ(announces_pictures_within(GetParam().unit, kMaxPictureSide), GetParam().within);
  const auto checked = check_announced_pictures(GetParam().unit);
  EXPECT_EQ(checked.has_value(), GetParam().within);
  if (!checked) {
    EXPECT_EQ(checked.error(), "Native camera decode failed: 0x80070057");
  }
}

const Bytes kPictureSet = with_start_code({0x68, 0xce, 0x38, 0x80});
const Bytes kIdrSlice = with_start_code({0x65, 0x88, 0x84, 0x00, 0x33, 0xff});
const Bytes kDelimiter = with_start_code({0x09, 0x10});

const UnitCase kUnitCases[] = {
    {"NoParameterSet", joined({kDelimiter, kIdrSlice}), true},
    {"Baseline640", joined({with_start_code(sequence_parameter_set({})), kPictureSet, kIdrSlice}),
     true},
    {"ThreeByteStartCodes",
     joined({with_start_code(sequence_parameter_set({}), false), kPictureSet, kIdrSlice}), true},
    {"LargestSquare",
     joined({with_start_code(sequence_parameter_set(of_size(256, 256))), kIdrSlice}), true},
    {"Huge16240",
     joined({with_start_code(sequence_parameter_set(of_size(1015, 1015))), kPictureSet, kIdrSlice}),
     false},
    {"Square8192", joined({with_start_code(sequence_parameter_set(of_size(512, 512))), kIdrSlice}),
     false},
    {"OneMacroblockTooWide",
     joined({with_start_code(sequence_parameter_set(of_size(257, 144))), kIdrSlice}), false},
    // Cropping does not shrink the frame the decoder allocates.
    {"WideFrameCroppedSmall",
     joined({with_start_code(sequence_parameter_set(of_size(258, 30, Crop{0, 1000, 0, 0}))),
             kIdrSlice}),
     false},
    {"OddShownWidth",
     joined({with_start_code(sequence_parameter_set(
                 {.profile = 244, .chroma_format = 3, .crop = Crop{0, 1, 0, 0}})),
             kIdrSlice}),
     false},
    {"SecondSetTooLarge",
     joined({with_start_code(sequence_parameter_set({})),
             with_start_code(sequence_parameter_set(of_size(1015, 1015))), kIdrSlice}),
     false},
    {"SetCutShortByTheUnitsEnd", joined({kIdrSlice, Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00}}), false},
};

INSTANTIATE_TEST_SUITE_P(Units, AnnouncedPictures, testing::ValuesIn(kUnitCases),
                         [](const auto& named) { return std::string(named.param.name); });

// ---- libx264's sets

struct EncodedCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::string> options;  // between the input and the output
};

class EncodedParameterSets : public testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedParameterSets, SizeIsTheEncodersSize) {
  if (tools::decoders_missing()) GTEST_SKIP() << "ffmpeg is not installed";
  const testing_support::TempFolder folder("camera-sps");
  const auto file = folder.path() / "stream.h264";
  const EncodedCase& wanted = GetParam();
  std::vector<std::string> arguments{
      "-hide_banner",
      "-loglevel",
      "error",
      "-nostdin",
      "-y",
      "-f",
      "lavfi",
      "-i",
      fmt::format("testsrc=size={}x{}:rate=30", wanted.width, wanted.height),
      "-frames:v",
      "1",
      "-c:v",
      "libx264"};
  arguments.insert(arguments.end(), wanted.options.begin(), wanted.options.end());
  arguments.insert(arguments.end(), {"-bsf:v", "h264_mp4toannexb", "-f", "h264", file.string()});
  ASSERT_TRUE(tools::run_tool(tools::kFfmpeg, arguments));
  const Bytes stream = tools::read_bytes(file);
  std::optional<SequenceParameters> read;
  const auto nals = annexb::nal_units(stream);
  for (std::size_t i = 0; i < nals.size(); ++i) {
    if (nals[i].type != 7) continue;
    const std::size_t end = i + 1 < nals.size() ? nals[i + 1].begin : stream.size();
    read =
        read_sequence_parameters(std::span(stream).subspan(nals[i].payload, end - nals[i].payload));
  }
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, wanted.width);
  EXPECT_EQ(read->height, wanted.height);
  EXPECT_EQ(read->coded_width, (wanted.width + 15) / 16 * 16);
  EXPECT_GE(read->coded_height, wanted.height);
  EXPECT_EQ(announces_pictures_within(stream, kMaxPictureSide), wanted.width % 2 == 0);
}

const EncodedCase kEncodedCases[] = {
    {"Baseline", 640, 480, {"-pix_fmt", "yuv420p", "-preset", "ultrafast"}},
    {"High1080", 1920, 1080, {"-pix_fmt", "yuv420p", "-preset", "ultrafast", "-profile:v", "high"}},
    {"HighWithScalingMatrices",
     320,
     240,
     {"-pix_fmt", "yuv420p", "-preset", "veryfast", "-x264-params", "cqm=jvt"}},
    {"Interlaced",
     320,
     240,
     {"-pix_fmt", "yuv420p", "-preset", "veryfast", "-flags", "+ildct+ilme", "-x264-params",
      "interlaced=1"}},
    {"FourFourFourOddWidth", 321, 240, {"-pix_fmt", "yuv444p", "-preset", "ultrafast"}},
    {"FourTwoTwo", 320, 200, {"-pix_fmt", "yuv422p", "-preset", "ultrafast"}},
};

INSTANTIATE_TEST_SUITE_P(Libx264, EncodedParameterSets, testing::ValuesIn(kEncodedCases),
                         [](const auto& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace h264_parameters_test
}  // namespace tessarix::camera
