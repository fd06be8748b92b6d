// The "state.snapshot" message of a large deck, built and written as it is on every connect under
// the state lock: 32 profiles x 8 pages x 32 buttons of 2 actions each, and 500 lyric lines.
// Reports the time per snapshot and the message size in bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "records/json_writer.h"
#include "records/snapshot_records.h"
#include "state/deck.h"
#include "state/snapshot.h"

namespace {

using namespace tessarix;

constexpr int kProfiles = 32;
constexpr int kPagesPerProfile = 8;
constexpr int kButtonsPerPage = 32;
constexpr int kLyricLines = 500;

records::StateSnapshot large_snapshot() {
  records::StoredDeckConfig deck{"profile-0", {}};
  for (int p = 0; p < kProfiles; ++p) {
    records::Profile profile{
        "profile-" + std::to_string(p), "Profile " + std::to_string(p), "page-0", {}};
    for (int g = 0; g < kPagesPerProfile; ++g) {
      records::DeckPage page{"page-" + std::to_string(g), "Page " + std::to_string(g), 8, {}};
      for (int b = 0; b < kButtonsPerPage; ++b) {
        const std::string id =
            "button-" + std::to_string(p) + "-" + std::to_string(g) + "-" + std::to_string(b);
        records::DeckButton button{
            id, "Button " + std::to_string(b), "builtin:volume-mute", "#334155", {}};
        button.actions.push_back(records::JsonValue(records::JsonObject{
            {"type", records::JsonValue("hotkey")},
            {"keys", records::JsonValue(records::JsonArray{records::JsonValue("primary"),
                                                           records::JsonValue("c")})}}));
        button.actions.push_back(records::JsonValue(
            records::JsonObject{{"type", records::JsonValue("page_switch")},
                                {"pageId", records::JsonValue("page-" + std::to_string(g))}}));
        page.buttons.push_back(std::move(button));
      }
      profile.pages.push_back(std::move(page));
    }
    deck.profiles.push_back(std::move(profile));
  }
  records::StateSnapshot snapshot =
      state::starting_snapshot("2024-01-01T00:00:00.000Z", std::move(deck));
  snapshot.lyrics.is_available = true;
  snapshot.lyrics.status = "found";
  for (int k = 0; k < kLyricLines; ++k) {
    snapshot.lyrics.lines.push_back(records::LyricLine{
        static_cast<std::uint64_t>(k) * 2000, static_cast<std::uint64_t>(k) * 2000 + 1900,
        "A line of the song, number " + std::to_string(k)});
  }
  snapshot.system.cpu_percent = 12.3f;
  snapshot.devices.push_back(records::Device{"desktop-dev", "Desktop UI", "desktop",
                                             "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z",
                                             true, std::nullopt});
  return snapshot;
}

// What a session's first message costs: the text written straight from the records.
void BM_SnapshotMessageText(benchmark::State& state) {
  const records::StateSnapshot snapshot = large_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = state::snapshot_message_text(snapshot, "token");
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["message_bytes"] = static_cast<double>(bytes);
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SnapshotMessageText)->Unit(benchmark::kMicrosecond);

// The same message built as a JSON value and then written: the general road, for comparison.
void BM_SnapshotMessageValueThenText(benchmark::State& state) {
  const records::StateSnapshot snapshot = large_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = records::to_compact_text(state::snapshot_message(snapshot, "token"));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["message_bytes"] = static_cast<double>(bytes);
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SnapshotMessageValueThenText)->Unit(benchmark::kMicrosecond);

// The usual case: the default deck of a fresh start.
void BM_StartSnapshotMessageText(benchmark::State& state) {
  const records::StateSnapshot snapshot =
      state::starting_snapshot("2024-01-01T00:00:00.000Z", state::default_deck_config());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = state::snapshot_message_text(snapshot, "token");
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StartSnapshotMessageText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
