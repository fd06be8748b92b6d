// The loader of libavcodec's table; the only file of the camera that sees the dynamic loader.
#include "camera/libavcodec_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>
#include <utility>

#include "runtime/log.h"

namespace tessarix::camera::libav {

namespace {

// The loader's own text for the last failure, or a plain one when it keeps none.
std::string loader_reason() {
  const char* reason = dlerror();
  return reason != nullptr ? std::string(reason) : std::string("no reason given");
}

struct Library {
  std::string soname;
  void* handle = nullptr;
};

std::expected<Library, std::string> open_library(std::string_view soname) {
  Library library{std::string(soname)};
  library.handle = dlopen(library.soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    return std::unexpected(
        fmt::format("could not load {} ({})", library.soname, loader_reason()));
  }
  return library;
}

// Fills `entry` with the library's function of that name; false with `failure` set when it has
// none.
template <typename Function>
bool look_up(const Library& library, const char* name, Function& entry, std::string& failure) {
  dlerror();
  void* found = dlsym(library.handle, name);
  if (found == nullptr) {
    failure = fmt::format("{} has no {} ({})", library.soname, name, loader_reason());
    return false;
  }
  // POSIX guarantees that an object pointer from dlsym converts to the function's pointer.
  entry = reinterpret_cast<Function>(found);
  return true;
}

}  // namespace

std::expected<Functions, std::string> load_functions(std::string_view libavutil,
                                                     std::string_view libavcodec) {
  auto util = open_library(libavutil);
  if (!util) return std::unexpected(std::move(util.error()));
  auto codec = open_library(libavcodec);
  if (!codec) {
    dlclose(util->handle);
    return std::unexpected(std::move(codec.error()));
  }
  Functions table{};
  std::string failure;
#define TESSARIX_LOOK_UP(library, name) look_up(library, #name, table.name, failure)
  const bool complete = TESSARIX_LOOK_UP(*util, av_log_set_level) &&
                        TESSARIX_LOOK_UP(*util, av_frame_alloc) &&
                        TESSARIX_LOOK_UP(*util, av_frame_free) &&
                        TESSARIX_LOOK_UP(*codec, av_packet_alloc) &&
                        TESSARIX_LOOK_UP(*codec, av_packet_free) &&
                        TESSARIX_LOOK_UP(*codec, avcodec_find_decoder) &&
                        TESSARIX_LOOK_UP(*codec, avcodec_alloc_context3) &&
                        TESSARIX_LOOK_UP(*codec, avcodec_open2) &&
                        TESSARIX_LOOK_UP(*codec, avcodec_send_packet) &&
                        TESSARIX_LOOK_UP(*codec, avcodec_receive_frame) &&
                        TESSARIX_LOOK_UP(*codec, avcodec_free_context);
#undef TESSARIX_LOOK_UP
  if (!complete) {
    dlclose(codec->handle);
    dlclose(util->handle);
    return std::unexpected(std::move(failure));
  }
  return table;
}

const std::expected<Functions, std::string>& functions() {
  // A function-local static: made once, by the first caller, while any other waits for it.
  static const std::expected<Functions, std::string> loaded = [] {
    auto table = load_functions(kLibavutilSoname, kLibavcodecSoname);
    if (!table) runtime::logf("camera decoder: {}", table.error());
    return table;
  }();
  return loaded;
}

}  // namespace tessarix::camera::libav
