// Storing custom deck icons from large pictures: a 4096 x 4096 PNG and a JPEG of about 2 MB,
// each decoded, scaled to 512 x 512, encoded, written and entered in the asset map. Reports the
// time per store and the process's peak resident memory (getrusage), which should stay below
// 1 s and 200 MB. The input pictures are made in a forked child so that making them does not
// count towards the peak.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "deck_actions/deck_icons.h"
#include "images/image_codec.h"
#include "platform/standin/standin_data_protection.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "server/state/companion_state.h"

namespace {

using namespace tessarix;

std::filesystem::path g_folder;
std::string g_png;
std::string g_jpeg;
std::unique_ptr<state::CompanionState> g_state;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A photo-like picture: smooth colour fields with a little texture, so the codecs work as they
// would on a real picture and the PNG stays under the 8 MiB limit.
images::DecodedImage photo_like(std::uint32_t width, std::uint32_t height, std::uint32_t grain) {
  images::DecodedImage image{width, height,
                             std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const std::uint32_t jitter = grain ? (noise >> 16) % grain : 0;
      std::uint8_t* px = image.rgba.data() + (std::size_t{y} * width + x) * 4;
      px[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 300.0) + jitter);
      px[1] = static_cast<std::uint8_t>(128 + 90 * std::cos(y / 250.0) + jitter);
      px[2] = static_cast<std::uint8_t>((x + y) / 32 + jitter);
      px[3] = 255;
    }
  }
  return image;
}

std::string jpeg_of(const images::DecodedImage& image, int quality) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(image.rgba.data() + std::size_t{info.next_scanline} * image.width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

void make_inputs(const std::filesystem::path& folder) {
  // As much grain as still fits the 8 MiB picture limit.
  auto png = images::encode_png(photo_like(4096, 4096, 2));
  if (png && png->size() > deck_actions::kMaxIconPictureBytes) {
    // Still too large: a picture of flat 64-pixel tiles, which PNG compresses far better.
    images::DecodedImage tiles = photo_like(4096, 4096, 0);
    for (std::size_t at = 0; at < tiles.rgba.size(); at += 4) {
      const std::size_t pixel = at / 4;
      const auto tile = static_cast<std::uint8_t>(((pixel % 4096) / 64 + (pixel / 4096) / 64) * 4);
      tiles.rgba[at] = tile;
      tiles.rgba[at + 1] = static_cast<std::uint8_t>(255 - tile);
      tiles.rgba[at + 2] = 128;
    }
    png = images::encode_png(tiles);
  }
  if (!png) std::_Exit(2);
  (void)runtime::write_file_directly(folder / "input.png", std::string(png->begin(), png->end()));
  (void)runtime::write_file_directly(folder / "input.jpg", jpeg_of(photo_like(3000, 2000, 24), 92));
}

void store_picture(benchmark::State& bench, const std::string& picture) {
  for (auto _ : bench) {
    auto id =
        deck_actions::store_custom_deck_icon(*g_state, images::bytes_of(picture), std::nullopt);
    if (!id) {
      bench.SkipWithError(id.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(id);
  }
  bench.counters["input_bytes"] = static_cast<double>(picture.size());
  bench.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_store_4096_png(benchmark::State& bench) {
  store_picture(bench, g_png);
}
void BM_store_2mb_jpeg(benchmark::State& bench) {
  store_picture(bench, g_jpeg);
}
BENCHMARK(BM_store_4096_png)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_store_2mb_jpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessarix-icons-bench-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_folder = pattern;
  const pid_t child = ::fork();
  if (child == 0) {
    make_inputs(g_folder);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  g_png = runtime::read_whole_file(g_folder / "input.png").value_or("");
  g_jpeg = runtime::read_whole_file(g_folder / "input.jpg").value_or("");
  std::printf("inputs: PNG 4096 x 4096 of %zu bytes, JPEG 3000 x 2000 of %zu bytes\n", g_png.size(),
              g_jpeg.size());

  ::setenv("TESSARIX_CONFIG_DIR", (g_folder / "config").c_str(), 1);
  state::CompanionStateOptions options;
  options.clock = std::make_shared<runtime::ManualClock>();
  options.data_protection = std::make_shared<platform::StandinDataProtection>();
  auto started = state::try_new_companion_state(std::move(options));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  g_state = std::make_unique<state::CompanionState>(std::move(started->state));
  const double before = peak_rss_mib();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("peak RSS: %.1f MiB (%.1f MiB before the first store; aim below 200 MiB)\n",
              peak_rss_mib(), before);
  g_state.reset();
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
  return 0;
}
