// Our JSON writer and reader against nlohmann::json on the same data: a deck-profiles-sized
// document (about 40 KB, indented) and a 200-byte client message (compact). Prints, after the
// usual table, how many times faster ours is for each pair (above 1.0: ours is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "records/json_reader.h"
#include "records/json_writer.h"

namespace {

using tessarix::records::JsonArray;
using tessarix::records::JsonObject;
using tessarix::records::JsonValue;

// A deck: profiles of pages of buttons, each button with a couple of actions.
JsonValue deck_document(int profiles, int pages, int buttons) {
  JsonArray profile_list;
  for (int p = 0; p < profiles; ++p) {
    JsonArray page_list;
    for (int g = 0; g < pages; ++g) {
      JsonArray button_list;
      for (int b = 0; b < buttons; ++b) {
        JsonArray actions{
            JsonValue(JsonObject{{"type", "hotkey"}, {"keys", JsonArray{"ctrl", "shift", "m"}}}),
            JsonValue(JsonObject{{"type", "open_url"},
                                 {"url", "https://example.com/p/" + std::to_string(b)}}),
        };
        button_list.push_back(JsonValue(JsonObject{{"id", "button-" + std::to_string(b)},
                                                   {"label", "Button " + std::to_string(b)},
                                                   {"color", "#1f6feb"},
                                                   {"actions", std::move(actions)}}));
      }
      page_list.push_back(JsonValue(JsonObject{{"id", "page-" + std::to_string(g)},
                                               {"name", "Page " + std::to_string(g)},
                                               {"columns", 4},
                                               {"buttons", std::move(button_list)}}));
    }
    profile_list.push_back(JsonValue(JsonObject{{"id", "profile-" + std::to_string(p)},
                                                {"name", "Profile " + std::to_string(p)},
                                                {"activePageId", "page-0"},
                                                {"pages", std::move(page_list)}}));
  }
  return JsonValue(
      JsonObject{{"activeProfileId", "profile-0"}, {"profiles", std::move(profile_list)}});
}

JsonValue small_message() {
  return JsonValue(JsonObject{
      {"type", "state.patch"},
      {"state", JsonObject{{"system", JsonObject{{"cpuPercent", 12.300000190734863},
                                                 {"memoryPercent", 48.5},
                                                 {"memoryUsedBytes", 8123456789ull},
                                                 {"memoryTotalBytes", 17179869184ull},
                                                 {"networkRxBytesPerSec", 120345},
                                                 {"networkTxBytesPerSec", 4567},
                                                 {"updatedAt", "2026-12-15T10:00:00.123Z"}}}}}});
}

const JsonValue& deck() {
  static const JsonValue value = deck_document(3, 3, 8);
  return value;
}
const std::string& deck_text() {
  static const std::string text = tessarix::records::to_indented_text(deck());
  return text;
}
const JsonValue& message() {
  static const JsonValue value = small_message();
  return value;
}
const std::string& message_text() {
  static const std::string text = tessarix::records::to_compact_text(message());
  return text;
}

void BM_Ours_WriteDeck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tessarix::records::to_indented_text(deck()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * deck_text().size()));
}
void BM_Nlohmann_WriteDeck(benchmark::State& state) {
  const auto doc = nlohmann::json::parse(deck_text());
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump(2));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * deck_text().size()));
}
void BM_Ours_ReadDeck(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tessarix::records::parse_json_value_bytes(deck_text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * deck_text().size()));
}
void BM_Nlohmann_ReadDeck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(deck_text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * deck_text().size()));
}
void BM_Ours_WriteMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tessarix::records::to_compact_text(message()));
}
void BM_Nlohmann_WriteMessage(benchmark::State& state) {
  const auto doc = nlohmann::json::parse(message_text());
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump());
}
void BM_Ours_ReadMessage(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tessarix::records::parse_json_value_text(message_text()));
}
void BM_Nlohmann_ReadMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(message_text()));
}

BENCHMARK(BM_Ours_WriteDeck);
BENCHMARK(BM_Nlohmann_WriteDeck);
BENCHMARK(BM_Ours_ReadDeck);
BENCHMARK(BM_Nlohmann_ReadDeck);
BENCHMARK(BM_Ours_WriteMessage);
BENCHMARK(BM_Nlohmann_WriteMessage);
BENCHMARK(BM_Ours_ReadMessage);
BENCHMARK(BM_Nlohmann_ReadMessage);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    std::printf("\nsizes: deck document %zu bytes, message %zu bytes\n", deck_text().size(),
                message_text().size());
    for (const char* pair : {"WriteDeck", "ReadDeck", "WriteMessage", "ReadMessage"}) {
      const double ours = times_.at(std::string("BM_Ours_") + pair);
      const double theirs = times_.at(std::string("BM_Nlohmann_") + pair);
      std::printf("%-13s ours %10.1f ns  nlohmann %10.1f ns  ratio (nlohmann/ours) %.2f\n", pair,
                  ours, theirs, theirs / ours);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
