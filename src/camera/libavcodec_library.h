// libavcodec and libavutil as the camera reaches them: loaded into the process when the camera
// first makes a decoder, not linked, so that a program that never decodes (an idle companion, a
// window without the camera) maps neither library nor the many that libavcodec itself pulls in.
// Every library function the camera calls is one entry of one table; the headers give only the
// types and the constants.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
}

#include <expected>
#include <string>
#include <string_view>

namespace tessarix::camera::libav {

// The libraries of the headers the program was built with, by their exact sonames: a library of
// another major version has another layout of the same structures.
inline constexpr std::string_view kLibavutilSoname =
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
inline constexpr std::string_view kLibavcodecSoname =
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

// The functions, each named and typed as the library declares it.
struct Functions {
  // libavutil's
  decltype(&::av_log_set_level) av_log_set_level;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  // libavcodec's
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::avcodec_free_context) avcodec_free_context;
};

// Loads the two libraries named (each with every symbol bound now, none of them made visible to
// the rest of the process) and looks up every function in its own library. A library that cannot
// be loaded, or that lacks a function, is a text that names the library (and the function) with
// the loader's reason; a library loaded before the failure is let go again. A loaded pair stays
// loaded to the process's end, as the decoders made with it may.
std::expected<Functions, std::string> load_functions(std::string_view libavutil,
                                                     std::string_view libavcodec);

// The program's table: load_functions of kLibavutilSoname and kLibavcodecSoname, tried once, on
// the first call, from whichever thread makes it; every later call gives the same answer. A
// failure is also written to the log, that once.
const std::expected<Functions, std::string>& functions();

}  // namespace tessarix::camera::libav
