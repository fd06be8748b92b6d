// The trackpad worker's cost: one Move command plus one tick (with every heap allocation counted
// through a replaced operator new), and a 10 s soak at 1,000 move events per second on the real
// clock: how late the 4 ms ticks run and how long an event waits for its first injection, once
// at the thread's inherited priority and once raised as the production thread raises it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "trackpad/trackpad_worker.h"
#include "trackpad/worker_priority.h"

using tessarix::bench::allocations;

namespace {

using namespace tessarix;
using Clock = std::chrono::steady_clock;

// Takes every input and, when asked, notes when each move reached it.
class TimingInjector final : public platform::InputInjector {
 public:
  explicit TimingInjector(bool stamp) : stamp_(stamp) {
    if (stamp_) stamps_.reserve(200000);
  }
  platform::InjectionResult send_key_strokes(std::span<const platform::KeyStroke> s) override {
    return {s.size(), {}};
  }
  platform::InjectionResult send_mouse_inputs(
      std::span<const platform::MouseInputSpec> inputs) override {
    if (stamp_) {
      std::lock_guard lock(mutex_);
      stamps_.push_back(Clock::now());
    }
    return {inputs.size(), {}};
  }
  bool set_cursor_position(platform::ScreenPoint) override { return true; }
  std::expected<platform::ScreenPoint, std::string> cursor_position() override {
    return platform::ScreenPoint{};
  }
  platform::DesktopBounds desktop_bounds() override { return {0, 0, 1920, 1080}; }
  std::expected<void, std::string> type_text(std::string_view) override { return {}; }
  std::string_view backend_name() const override { return "bench"; }

  std::vector<Clock::time_point> stamps() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  bool stamp_;
  std::mutex mutex_;
  std::vector<Clock::time_point> stamps_;
};

void BM_MoveCommandAndTick(benchmark::State& state) {
  auto injector = std::make_shared<TimingInjector>(false);
  trackpad::TrackpadWorker worker(trackpad::TrackpadWorkerEnvironment{
      .clock = runtime::system_clock(), .injector = [injector] { return injector; }});
  trackpad::TrackpadCommand command = trackpad::TrackpadEventCommand{
      std::string(64, 'a'), trackpad::Move{.dx = 3, .dy = -1, .dt = 0.008}};
  auto& move = std::get<trackpad::Move>(std::get<trackpad::TrackpadEventCommand>(command).event);
  std::uint64_t seq = 1;
  move.seq = seq;
  (void)worker.handle(command);  // the device's sequence window is made once, before timing
  (void)worker.tick();
  const std::uint64_t before = allocations.load();
  for (auto _ : state) {
    move.seq = ++seq;
    benchmark::DoNotOptimize(worker.handle(command));
    benchmark::DoNotOptimize(worker.tick());
  }
  const std::uint64_t counted = allocations.load() - before;
  state.counters["allocations_per_iteration"] =
      static_cast<double>(counted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MoveCommandAndTick);

double percentile_us(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

// The loop's real timer, noting each deadline it is asked to wait for.
class NotingTimer final : public trackpad::TrackpadTimer {
 public:
  trackpad::Instant now() override { return Clock::now(); }
  std::expected<trackpad::TrackpadCommand, runtime::TryReceiveError> receive_until(
      runtime::ChannelReceiver<trackpad::TrackpadCommand>& commands,
      trackpad::Instant deadline) override {
    last_deadline.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
    return commands.receive_until(deadline);
  }
  std::atomic<Clock::rep> last_deadline{0};
};

// The injector of the soak: when a move arrives, how late the tick that sent it runs.
class LatenessInjector final : public platform::InputInjector {
 public:
  explicit LatenessInjector(const NotingTimer& timer) : timer_(timer) {
    lateness_us.reserve(5000);
    stamps.reserve(5000);
  }
  platform::InjectionResult send_key_strokes(std::span<const platform::KeyStroke> s) override {
    return {s.size(), {}};
  }
  platform::InjectionResult send_mouse_inputs(
      std::span<const platform::MouseInputSpec> inputs) override {
    const auto now = Clock::now();
    const Clock::time_point deadline(Clock::duration(timer_.last_deadline.load()));
    lateness_us.push_back(std::chrono::duration<double, std::micro>(now - deadline).count());
    stamps.push_back(now);
    return {inputs.size(), {}};
  }
  bool set_cursor_position(platform::ScreenPoint) override { return true; }
  std::expected<platform::ScreenPoint, std::string> cursor_position() override {
    return platform::ScreenPoint{};
  }
  platform::DesktopBounds desktop_bounds() override { return {0, 0, 1920, 1080}; }
  std::expected<void, std::string> type_text(std::string_view) override { return {}; }
  std::string_view backend_name() const override { return "bench"; }

  std::vector<double> lateness_us;  // written by the worker thread only
  std::vector<Clock::time_point> stamps;

 private:
  const NotingTimer& timer_;
};

void BM_SoakThousandEventsPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    NotingTimer timer;
    auto injector = std::make_shared<LatenessInjector>(timer);
    auto [sender, receiver] = runtime::make_channel<trackpad::TrackpadCommand>();
    const bool raised = state.range(1) != 0;
    std::thread worker_thread([&, raised, receiver = std::move(receiver)]() mutable {
      if (raised) trackpad::raise_worker_priority();
      trackpad::TrackpadWorker worker(trackpad::TrackpadWorkerEnvironment{
          .clock = runtime::system_clock(), .injector = [injector] { return injector; }});
      run_trackpad_loop(receiver, worker, timer);
    });

    const int events = static_cast<int>(state.range(0));
    std::vector<Clock::time_point> sent;
    sent.reserve(static_cast<std::size_t>(events));
    const auto start = Clock::now();
    const std::string token(64, 'a');
    for (int i = 0; i < events; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
      sent.push_back(Clock::now());
      (void)sender.send(trackpad::TrackpadEventCommand{
          token,
          trackpad::Move{.dx = 2, .dy = 1, .dt = 0.001, .seq = static_cast<std::uint64_t>(i + 1)}});
    }
    { auto done = std::move(sender); }
    worker_thread.join();

    // An event's first pixel goes out with the first injection after it was sent.
    std::vector<double> delays_us;
    std::size_t next = 0;
    for (const auto at : sent) {
      while (next < injector->stamps.size() && injector->stamps[next] < at) ++next;
      if (next == injector->stamps.size()) break;
      delays_us.push_back(
          std::chrono::duration<double, std::micro>(injector->stamps[next] - at).count());
    }
    state.counters["ticks_injected"] = static_cast<double>(injector->lateness_us.size());
    state.counters["lateness_p50_us"] = percentile_us(injector->lateness_us, 0.50);
    state.counters["lateness_p99_us"] = percentile_us(injector->lateness_us, 0.99);
    state.counters["lateness_max_us"] = percentile_us(injector->lateness_us, 1.0);
    state.counters["event_to_injection_p50_us"] = percentile_us(delays_us, 0.50);
    state.counters["event_to_injection_p99_us"] = percentile_us(delays_us, 0.99);
  }
}
BENCHMARK(BM_SoakThousandEventsPerSecond)
    ->ArgNames({"events", "priority_raised"})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
