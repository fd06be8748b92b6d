// Storing custom deck icons from large pictures: a 4096 x 4096 PNG and a JPEG of about 2 MB,
// each decoded, scaled to 512 x 512, encoded, written and entered in the asset map. Reports the
// time per store and the process's peak resident memory (getrusage), which should stay below
// 1 s and 200 MB. The input pictures are made in a forked child so that making them does not
// count towards the peak.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "deck_actions/deck_icons.h"
#include "images/image_codec.h"
#include "images/test_pictures.h"
#include "platform/standin/standin_data_protection.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "state/companion_state.h"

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

void make_inputs(const std::filesystem::path& folder) {
  // As much grain as still fits the 8 MiB picture limit.
  auto png = images::encode_png(testing_support::photo_like_picture(4096, 4096, 2));
  if (png && png->size() > deck_actions::kMaxIconPictureBytes) {
    // Still too large: a picture of flat 64-pixel tiles, which PNG compresses far better.
    images::DecodedImage tiles = testing_support::photo_like_picture(4096, 4096, 0);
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
  (void)runtime::write_file_directly(folder / "input.png", testing_support::text_of(*png));
  (void)runtime::write_file_directly(folder / "input.jpg",
                                     testing_support::text_of(testing_support::jpeg_of(
                                         testing_support::photo_like_picture(3000, 2000, 24), 92)));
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
