// The arrangement's per-movement questions as the low-level mouse hook asks them: mapping a
// pointer movement across a full arrangement of five computers through a three-monitor desktop,
// and clamping a point onto the nearest monitor; validating an arrangement beside them, as the
// store and every shared arrangement do; and whether the computer the pointer crosses into is
// reachable. Prints the time per call and the heap allocations per call, counted through a
// replaced operator new.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "computer_link/arrangement_geometry.h"
#include "computer_link/link_state.h"

using tessarix::bench::allocations;

namespace {

using namespace tessarix;
using computer_link::ComputerLayout;
using computer_link::ComputerPlacement;
using computer_link::DisplayTopology;

constexpr int kCallsPerRound = 10'000;

records::DisplayMonitor monitor(std::uint32_t id, double x, double y, double width, double height) {
  return {.id = id,
          .kind = "external",
          .primary = id == 1,
          .x = x,
          .y = y,
          .width = width,
          .height = height,
          .pixel_width = static_cast<std::uint64_t>(width),
          .pixel_height = static_cast<std::uint64_t>(height)};
}

// Two 1920 x 1080 monitors side by side and a third below the second.
DisplayTopology three_monitors() {
  return {.width = 3840,
          .height = 2160,
          .monitors = {monitor(1, 0, 0, 1920, 1080), monitor(2, 1920, 0, 1920, 1080),
                       monitor(3, 1920, 1080, 1920, 1080)},
          .supports_macos_gestures = false};
}

// Five computers around this one, with ids as long as the desktop ids they are (so that an id
// copied into the answer would allocate).
ComputerLayout five_computers() {
  const auto placement = [](const char* id, const char* name, double x, double y) {
    return ComputerPlacement{std::string(id), std::string(name), x, y, 1, 1, true};
  };
  return {{placement("6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "Studio", 1, 0),
           placement("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "Attic", -1, 0),
           placement("11223344-5566-4778-899a-abbccddeeff0", "Loft", 0, -1),
           placement("99887766-5544-4332-a110-ffeeddccbbaa", "Cellar", 0, 1),
           placement("deadbeef-0000-4000-8000-000000000001", "Annex", 2, 0)}};
}

struct Move {
  double x, y, dx, dy;
};

// A pointer's path as the hook sees it: mostly movement inside the desktop (the common case, which
// must stay cheap), a share of it onto the other monitors, and crossings out of each outer edge.
std::vector<Move> hook_movements() {
  std::vector<Move> moves;
  for (int i = 0; i < kCallsPerRound; ++i) {
    const double x = (i % 3840) / 3840.0;
    const double y = (i * 7 % 2160) / 2160.0;
    switch (i % 8) {
      case 0:
        moves.push_back({3835 / 3840.0, 500 / 2160.0, 12 / 3840.0, 0});
        break;  // right out
      case 1:
        moves.push_back({4 / 3840.0, 500 / 2160.0, -9 / 3840.0, 0});
        break;  // left out
      case 2:
        moves.push_back({1000 / 3840.0, 2 / 2160.0, 0, -5 / 2160.0});
        break;  // top out
      case 3:
        moves.push_back({1900 / 3840.0, 500 / 2160.0, 40 / 3840.0, 0});
        break;  // monitor
      default:
        moves.push_back({x, y, 3 / 3840.0, -2 / 2160.0});
        break;  // inside
    }
  }
  return moves;
}

template <typename Call>
void measure(benchmark::State& state, Call&& call) {
  for (int i = 0; i < 100; ++i) call();  // warm
  std::uint64_t counted = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto before = allocations.load(std::memory_order_relaxed);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerRound; ++i) call();
    spent += std::chrono::steady_clock::now() - started;
    counted += allocations.load(std::memory_order_relaxed) - before;
  }
  const double total = static_cast<double>(state.iterations()) * kCallsPerRound;
  state.counters["ns_per_call"] = static_cast<double>(spent.count()) / total;
  state.counters["allocations_per_call"] = static_cast<double>(counted) / total;
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

void BM_MapPointerAcrossLayout(benchmark::State& state) {
  const ComputerLayout layout = five_computers();
  const DisplayTopology topology = three_monitors();
  const std::vector<Move> moves = hook_movements();
  std::size_t next = 0;
  std::size_t crossings = 0;
  measure(state, [&] {
    const Move& m = moves[next++ % moves.size()];
    const auto crossing = computer_link::map_pointer_across_layout(layout, std::nullopt, &topology,
                                                                   m.x, m.y, m.dx, m.dy);
    crossings += crossing.has_value();
    benchmark::DoNotOptimize(crossing);
  });
  state.counters["crossing_share"] = static_cast<double>(crossings) / static_cast<double>(next);
}
BENCHMARK(BM_MapPointerAcrossLayout)->Unit(benchmark::kMillisecond);

// Only crossings, each out of an outer edge into a neighbour: the longest road through the code.
void BM_MapPointerAcrossLayoutCrossingsOnly(benchmark::State& state) {
  const ComputerLayout layout = five_computers();
  const DisplayTopology topology = three_monitors();
  const std::array<Move, 3> moves{{{3835 / 3840.0, 500 / 2160.0, 12 / 3840.0, 0},
                                   {4 / 3840.0, 500 / 2160.0, -9 / 3840.0, 0},
                                   {1000 / 3840.0, 2 / 2160.0, 0, -5 / 2160.0}}};
  std::size_t next = 0;
  measure(state, [&] {
    const Move& m = moves[next++ % moves.size()];
    benchmark::DoNotOptimize(computer_link::map_pointer_across_layout(
        layout, std::nullopt, &topology, m.x, m.y, m.dx, m.dy));
  });
}
BENCHMARK(BM_MapPointerAcrossLayoutCrossingsOnly)->Unit(benchmark::kMillisecond);

// Driving a linked computer: no topology of its own, the arrangement's edges alone.
void BM_MapPointerAcrossLayoutRemote(benchmark::State& state) {
  const ComputerLayout layout = five_computers();
  const std::string driven = layout.computers[0].id;
  const std::array<Move, 2> moves{{{0.01, 0.5, -0.02, 0}, {0.5, 0.5, 0.001, 0.001}}};
  std::size_t next = 0;
  measure(state, [&] {
    const Move& m = moves[next++ % moves.size()];
    benchmark::DoNotOptimize(computer_link::map_pointer_across_layout(
        layout, std::string_view(driven), nullptr, m.x, m.y, m.dx, m.dy));
  });
}
BENCHMARK(BM_MapPointerAcrossLayoutRemote)->Unit(benchmark::kMillisecond);

void BM_ClampToNearestMonitor(benchmark::State& state) {
  const DisplayTopology topology = three_monitors();
  const std::vector<Move> moves = hook_movements();
  std::size_t next = 0;
  measure(state, [&] {
    const Move& m = moves[next++ % moves.size()];
    benchmark::DoNotOptimize(
        computer_link::clamp_to_nearest_monitor(topology, m.x + m.dx, m.y + m.dy, 24));
  });
}
BENCHMARK(BM_ClampToNearestMonitor)->Unit(benchmark::kMillisecond);

void BM_ValidateComputerLayout(benchmark::State& state) {
  const ComputerLayout layout = five_computers();
  measure(state,
          [&] { benchmark::DoNotOptimize(computer_link::validate_computer_layout(layout)); });
}
BENCHMARK(BM_ValidateComputerLayout)->Unit(benchmark::kMillisecond);

// A link state as full as it gets: five stored links with sessions, the first three connected, two
// inbound computers, and routes through a connected session, an inbound computer and an
// unconnected session.
class NoLinkTask final : public computer_link::LinkTaskHandle {};

computer_link::ComputerConnections busy_link_state() {
  const ComputerLayout layout = five_computers();
  std::vector<records::StoredComputerLink> stored;
  for (const auto& placement : layout.computers) {
    stored.push_back(
        {placement.id, placement.name, "192.168.1.20", std::string(64, 'f'), std::string(48, 't')});
  }
  auto links = computer_link::new_computer_links_runtime(
      std::make_shared<computer_link::ComputerLinkStore>(std::nullopt, stored, std::nullopt,
                                                         nullptr),
      std::make_shared<computer_link::ComputerLayoutStore>(std::nullopt, layout, std::nullopt),
      {.start_link_task =
           [](computer_link::LinkTaskStart) -> std::unique_ptr<computer_link::LinkTaskHandle> {
         return std::make_unique<NoLinkTask>();
       },
       .release_held_input = {},
       .desktop_id = "bench-desktop",
       .display_name = "Bench desk",
       .clock = nullptr,
       .local_topology = {},
       .apply_remote_input = {}});
  computer_link::connect_all_linked_computers(links);
  {
    auto sessions = links.sessions->lock();
    int connected = 0;
    for (auto& [id, session] : *sessions) session.connected->store(connected++ < 3);
  }
  const auto inbound = [&](std::string id) {
    links.inbound->lock()->emplace(
        std::move(id), computer_link::InboundComputer{"Inbound", std::string(48, 'd'),
                                                      "connection-1", three_monitors()});
  };
  inbound("a7c3e9f1-2b4d-4c6e-8f0a-1b2c3d4e5f60");
  inbound("b8d4f0a2-3c5e-4d7f-9a1b-2c3d4e5f6071");
  const auto route = [&](std::string id, const std::string& via) {
    links.relay->lock()->emplace(std::move(id),
                                 computer_link::RelayRoute{via, "Routed", three_monitors(), 2});
  };
  route("c9e5a1b3-4d6f-4e80-8b2c-3d4e5f607182", layout.computers[0].id);
  route("d0f6b2c4-5e70-4f91-9c3d-4e5f60718293", "a7c3e9f1-2b4d-4c6e-8f0a-1b2c3d4e5f60");
  route("e1a7c3d5-6f81-40a2-8d4e-5f60718293a4", layout.computers[4].id);
  return links;
}

// The pointer crossing into the computer `target`; the range goes from the shortest road (one
// lock) to the longest (five, through a route).
void BM_IsComputerReachable(benchmark::State& state, std::string target, bool expected) {
  const computer_link::ComputerConnections links = busy_link_state();
  if (computer_link::is_computer_reachable(links, target) != expected) {
    state.SkipWithError("the link state does not answer as the benchmark expects");
    return;
  }
  measure(state,
          [&] { benchmark::DoNotOptimize(computer_link::is_computer_reachable(links, target)); });
}
BENCHMARK_CAPTURE(BM_IsComputerReachable, inbound, "a7c3e9f1-2b4d-4c6e-8f0a-1b2c3d4e5f60", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsComputerReachable, connected_session, "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0",
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsComputerReachable, routed_through_session,
                  "c9e5a1b3-4d6f-4e80-8b2c-3d4e5f607182", true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IsComputerReachable, routed_through_unconnected_session,
                  "e1a7c3d5-6f81-40a2-8d4e-5f60718293a4", false)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
