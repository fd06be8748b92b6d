// The loader of libavcodec's table: the real libraries load with every function the camera calls,
// and a library that is missing, or that lacks a function, is a text naming it and the loader's
// reason. The decoding through the loaded table is h264_decoding_test.cpp's, on real streams.
#include "camera/libavcodec_library.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarix::camera::libav {
namespace libavcodec_library_test {
namespace {

struct LoadFailure {
  const char* name;
  std::string libavutil;
  std::string libavcodec;
  std::string names;   // the library (and function) the text names
  std::string reason;  // part of the dynamic loader's reason
};

class LibavcodecLoad : public testing::TestWithParam<LoadFailure> {};

TEST_P(LibavcodecLoad, FailureNamesTheLibraryAndTheLoadersReason) {
  const LoadFailure& failure = GetParam();
  const auto loaded = load_functions(failure.libavutil, failure.libavcodec);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().find(failure.names), std::string::npos) << loaded.error();
  EXPECT_NE(loaded.error().find(failure.reason), std::string::npos) << loaded.error();
}

const std::string kUtil(kLibavutilSoname);
const std::string kCodec(kLibavcodecSoname);

INSTANTIATE_TEST_SUITE_P(
    Libraries, LibavcodecLoad,
    testing::Values(
        LoadFailure{"LibavutilMissing", "libavutil.so.0", kCodec, "could not load libavutil.so.0",
                    "cannot open shared object file"},
        LoadFailure{"LibavcodecMissing", kUtil, "libavcodec.so.0",
                    "could not load libavcodec.so.0", "cannot open shared object file"},
        LoadFailure{"PathThatDoesNotExist", kUtil, "/nonexistent/libavcodec.so",
                    "could not load /nonexistent/libavcodec.so", "No such file or directory"},
        // Real libraries, but not these: the first function each lacks is named.
        LoadFailure{"LibavutilWithoutItsFunctions", "libm.so.6", kCodec,
                    "libm.so.6 has no av_log_set_level", "undefined symbol: av_log_set_level"},
        LoadFailure{"LibavcodecWithoutItsFunctions", kUtil, "libm.so.6",
                    "libm.so.6 has no av_packet_alloc", "undefined symbol: av_packet_alloc"},
        // libavcodec's functions are looked up in the library given for libavcodec.
        LoadFailure{"LibrariesSwapped", kCodec, kUtil,
                    kUtil + " has no av_packet_alloc", "undefined symbol"}),
    [](const testing::TestParamInfo<LoadFailure>& case_info) {
      return std::string(case_info.param.name);
    });

TEST(LibavcodecLoad, BuiltWithLibrariesLoadWithEveryFunction) {
  EXPECT_EQ(kUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(kCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
  const auto loaded = load_functions(kUtil, kCodec);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const Functions& table = *loaded;
  for (const void* entry :
       {reinterpret_cast<const void*>(table.av_log_set_level),
        reinterpret_cast<const void*>(table.av_frame_alloc),
        reinterpret_cast<const void*>(table.av_frame_free),
        reinterpret_cast<const void*>(table.av_packet_alloc),
        reinterpret_cast<const void*>(table.av_packet_free),
        reinterpret_cast<const void*>(table.avcodec_find_decoder),
        reinterpret_cast<const void*>(table.avcodec_alloc_context3),
        reinterpret_cast<const void*>(table.avcodec_open2),
        reinterpret_cast<const void*>(table.avcodec_send_packet),
        reinterpret_cast<const void*>(table.avcodec_receive_frame),
        reinterpret_cast<const void*>(table.avcodec_free_context)}) {
    EXPECT_NE(entry, nullptr);
  }
  EXPECT_NE(table.avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);

  // The program's table is the same libraries, loaded once: every call gives the same answer.
  const auto& program = functions();
  ASSERT_TRUE(program.has_value()) << program.error();
  EXPECT_EQ(&program, &functions());
  EXPECT_EQ(program->avcodec_open2, table.avcodec_open2);
  EXPECT_EQ(program->av_frame_alloc, table.av_frame_alloc);
}

}  // namespace
}  // namespace libavcodec_library_test
}  // namespace tessarix::camera::libav
