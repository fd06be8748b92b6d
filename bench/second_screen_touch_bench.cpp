// The second screen's touch path: 10,000 contacts of a phone's batches mapped onto the virtual
// monitor and injected into the recording injector (the X server left out), with every heap
// allocation counted through a replaced operator new. Prints the time per contact and the
// allocations per contact once the session is warm.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "allocation_counter.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_displays.h"
#include "runtime/clock.h"
#include "second_screen/display_manager.h"
#include "second_screen/touch_input.h"

using tessarix::bench::allocations;

namespace {

using namespace tessarix;

constexpr int kContacts = 10'000;
const std::string kTablet(64, 'a');

platform::ScriptedDisplayModel computer_with_virtual_display() {
  platform::ScriptedDisplayModel model;
  model.monitors = {{R"(\\.\DISPLAY1)", "Panel", 0, 0, 1920, 1080, true}};
  model.outputs = {{R"(\\.\DISPLAY1)", "Panel"}, {R"(\\.\DISPLAY2)", "Tessarix Virtual Display"}};
  model.virtual_monitors = {
      {R"(\\.\DISPLAY2)", "Tessarix Virtual Display", 1920, 0, 1280, 800, false}};
  model.modes[R"(\\.\DISPLAY2)"] = {{1280, 800, 60}};
  model.task_start = {.ran = true, .exit_code = 0, .error_output = {}};
  model.provides_virtual_display = true;
  return model;
}

void BM_TouchContacts(benchmark::State& state) {
  auto clock = std::make_shared<runtime::ManualClock>();
  auto injector = std::make_shared<platform::RecordingInputInjector>();
  second_screen::DisplayManager manager({
      .displays = std::make_shared<platform::ScriptedDisplays>(computer_with_virtual_display()),
      .injector = injector,
      .clock = clock,
      .pause = [clock](std::chrono::milliseconds pause) { clock->advance(pause); },
      .config_folder = [] { return std::optional<std::filesystem::path>(); },
      .controller_search = {},
      .streamers = {},
  });
  second_screen::SecondScreenStartRequest request{};
  request.width = 1280;
  request.height = 800;
  request.framerate = 60;
  if (!second_screen::admit_second_screen_session(manager, kTablet, request)) {
    state.SkipWithError("the session did not start");
    return;
  }
  // Batches as a phone sends them: a drag across the screen, one contact per batch.
  std::vector<trackpad::TouchContact> contacts;
  for (int i = 0; i < kContacts; ++i) {
    contacts.push_back({i % 100 == 99 ? "up" : "move", (i % 100) / 100.0, (i % 37) / 37.0, 1.0,
                        std::nullopt, static_cast<std::uint64_t>(i + 1)});
  }
  std::uint64_t next_seq = kContacts;
  // Warm: the recorder's ring is full and the monitor read once.
  for (int i = 0; i < 600; ++i) {
    auto contact = contacts[static_cast<std::size_t>(i) % contacts.size()];
    contact.seq = ++next_seq;
    (void)second_screen::apply_second_screen_touch(manager, kTablet, contact);
  }

  std::uint64_t counted = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto before = allocations.load(std::memory_order_relaxed);
    const auto started = std::chrono::steady_clock::now();
    for (auto& contact : contacts) {
      contact.seq = ++next_seq;
      benchmark::DoNotOptimize(second_screen::apply_second_screen_touch(manager, kTablet, contact));
    }
    spent += std::chrono::steady_clock::now() - started;
    counted += allocations.load(std::memory_order_relaxed) - before;
  }
  const double total = static_cast<double>(state.iterations()) * kContacts;
  state.counters["ns_per_contact"] = static_cast<double>(spent.count()) / total;
  state.counters["allocations_per_contact"] = static_cast<double>(counted) / total;
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_TouchContacts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
