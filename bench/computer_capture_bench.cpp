// The local side of driving another computer: one captured pointer movement of this computer's
// mouse, from the capture handing it over to the "computer.pointer" text waiting in the link's
// outgoing channel (the re-park of the local pointer included, through the recording injector).
// The aim is under 0.2 ms in our code; the network and the other computer are the relay
// benchmark's (bench/computer_link_relay.sh).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer_link/computer_capture.h"
#include "computer_link/computer_input.h"
#include "computer_link/edge_crossing.h"
#include "computer_link/link_state.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/scripted_input_capture.h"
#include "records/computer_link_records.h"
#include "runtime/clock.h"

namespace {

using namespace tessarix;
namespace cl = computer_link;

class NoLinkTask final : public cl::LinkTaskHandle {};

records::DisplayTopology screen(std::int32_t width, std::int32_t height) {
  return cl::topology_of_desktop({.left = 0, .top = 0, .width = width, .height = height});
}

void BM_LocalPointerToQueuedMessage(benchmark::State& state) {
  auto clock = std::make_shared<runtime::ManualClock>();
  auto outgoing = std::make_shared<std::optional<cl::LinkOutgoingReceiver>>();
  const records::ComputerLayout layout{
      .computers = {
          {.id = "a", .name = "Desk", .x = 1, .y = 0, .width = 1, .height = 1, .enabled = true}}};
  auto links = cl::new_computer_links_runtime(
      std::make_shared<cl::ComputerLinkStore>(
          std::nullopt,
          std::vector<records::StoredComputerLink>{
              {"a", "Desk", "192.168.1.20", std::string(64, 'f'), std::string(48, 't')}},
          std::nullopt, nullptr),
      std::make_shared<cl::ComputerLayoutStore>(std::nullopt, layout, std::nullopt),
      {.start_link_task =
           [outgoing](cl::LinkTaskStart start) -> std::unique_ptr<cl::LinkTaskHandle> {
         start.connected->store(true);
         *start.topology->lock() = screen(1920, 1080);
         *outgoing = std::move(start.outgoing);
         return std::make_unique<NoLinkTask>();
       },
       .release_held_input = {},
       .desktop_id = "bench-desktop",
       .display_name = "Bench desk",
       .clock = clock,
       .local_topology = {},
       .apply_remote_input = {}});
  cl::connect_all_linked_computers(links);
  auto injector = std::make_shared<platform::RecordingInputInjector>();
  auto input = std::make_shared<cl::ComputerInput>(
      cl::ComputerInputOptions{.injector = injector,
                               .topology = [] { return screen(2560, 1440); },
                               .keyboard = {},
                               .clock = clock});
  const cl::ComputerCapture capture = cl::new_computer_capture(
      links.layout, links,
      cl::ComputerCaptureWiring{.source = std::make_shared<platform::ScriptedInputCapture>(),
                                .input = input,
                                .handlers = {},
                                .clock = clock});
  capture.enabled->store(true);
  *capture.cursor->lock() = cl::new_remote_cursor("a", 0.5, 0.5, 1280, 720, clock->steady_now());

  std::int32_t step = 0;
  std::int64_t queued = 0;
  for (auto _ : state) {
    // Past the 4 ms between pointer texts, so every movement is one text.
    clock->set_steady(clock->steady_now() + std::chrono::milliseconds(5));
    const std::int32_t offset = (++step % 2 == 0) ? 3 : -3;
    benchmark::DoNotOptimize(
        cl::handle_local_mouse_event(capture, {.action = cl::LocalMouseAction::move,
                                               .point = {1280 + offset, 720 + offset},
                                               .wheel_delta = 0}));
    state.PauseTiming();
    while ((*outgoing)->try_receive()) ++queued;
    if (step % 256 == 0) injector->take_mouse_inputs();
    state.ResumeTiming();
  }
  state.counters["texts_queued_per_event"] =
      static_cast<double>(queued) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LocalPointerToQueuedMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
