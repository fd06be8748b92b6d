// The client event channel under load: one publisher writes 100,000 client events (each
// serialized once, as broadcast_json does) to 200 subscribers, drained either by 8 threads or by
// one thread per subscriber, the way session writers drain them (try_receive until empty, then
// a waker); once as fast as the publisher can, once paced. Reports the publish rate, the
// deliveries, the lag events and the messages lost to them, and how many texts reached a
// subscriber as a copy rather than the one shared text (always 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/json_value.h"
#include "records/json_writer.h"
#include "runtime/broadcast_channel.h"
#include "state/companion_state.h"

namespace {

using tessarix::records::JsonObject;
using tessarix::records::JsonValue;
using tessarix::runtime::BroadcastReceiver;
using tessarix::runtime::ReceiveStatus;

constexpr int kSubscribers = 200;
constexpr std::uint64_t kMessages = 100'000;

// A "state.patch" of the metrics kind, about 250 bytes; "n" comes first in byte order, so the
// sequence number sits at a fixed place and a subscriber finds it without parsing the rest.
std::string event_text(std::uint64_t n) {
  JsonObject system{{"cpuPercent", 12.5},
                    {"memoryPercent", 48.1},
                    {"memoryTotalBytes", 17179869184ull},
                    {"memoryUsedBytes", 8263536640ull},
                    {"networkRxBytesPerSec", 123456},
                    {"networkTxBytesPerSec", 65432},
                    {"updatedAt", "2024-01-01T00:00:00.000Z"}};
  return tessarix::records::to_compact_text(JsonValue(JsonObject{
      {"n", n}, {"state", JsonObject{{"system", std::move(system)}}}, {"type", "state.patch"}}));
}

std::uint64_t sequence_of(const std::string& text) {
  std::uint64_t n = 0;
  std::from_chars(text.data() + 5, text.data() + text.size(), n);  // after {"n":
  return n;
}

// One draining thread and the receivers it serves. Lives until every thread is joined: a waker
// of the last send may still be running in the publisher when the drainer sees the close.
struct Drainer {
  std::vector<BroadcastReceiver<std::string>> receivers;
  std::atomic<bool> ready{false};
  std::uint64_t delivered = 0;
  std::uint64_t lag_events = 0;
  std::uint64_t missed = 0;
  std::uint64_t copies = 0;
};

void drain(Drainer& drainer, std::vector<std::atomic<const std::string*>>& first_seen) {
  std::vector<bool> open(drainer.receivers.size(), true);
  std::size_t still_open = drainer.receivers.size();
  // Any of the drainer's receivers may wake it; only the first waker of a round calls the OS.
  const auto wake = [&drainer] {
    if (!drainer.ready.exchange(true, std::memory_order_acq_rel)) drainer.ready.notify_one();
  };
  while (still_open > 0) {
    bool took = false;
    for (std::size_t i = 0; i < drainer.receivers.size(); ++i) {
      if (!open[i]) continue;
      while (true) {
        auto received = drainer.receivers[i].try_receive();
        if (received.status == ReceiveStatus::empty) break;
        took = true;
        if (received.status == ReceiveStatus::closed) {
          open[i] = false;
          --still_open;
          break;
        }
        if (received.status == ReceiveStatus::lagged) {
          ++drainer.lag_events;
          drainer.missed += received.missed;
          continue;
        }
        ++drainer.delivered;
        const std::string* text = received.message.get();
        const std::string* expected = nullptr;
        auto& slot = first_seen[sequence_of(*text)];
        if (!slot.compare_exchange_strong(expected, text) && expected != text) ++drainer.copies;
      }
    }
    if (took || still_open == 0) continue;
    drainer.ready.store(false, std::memory_order_relaxed);
    for (std::size_t i = 0; i < drainer.receivers.size(); ++i) {
      if (open[i]) drainer.receivers[i].notify_when_ready(wake);
    }
    drainer.ready.wait(false, std::memory_order_acquire);
  }
}

void BM_ClientEventBroadcast(benchmark::State& bench) {
  const auto threads = static_cast<int>(bench.range(0));
  // Messages per second the publisher keeps to; 0 publishes as fast as it can.
  const auto rate = static_cast<std::uint64_t>(bench.range(1));
  std::uint64_t delivered = 0, lag_events = 0, missed = 0, copies = 0;
  double publish_seconds = 0;

  for (auto _ : bench) {
    bench.PauseTiming();
    std::optional sender(tessarix::runtime::make_broadcast_channel<std::string>(
        tessarix::state::kClientEventCapacity));
    std::vector<std::unique_ptr<Drainer>> drainers;
    for (int t = 0; t < threads; ++t) drainers.push_back(std::make_unique<Drainer>());
    for (int s = 0; s < kSubscribers; ++s) {
      drainers[s % threads]->receivers.push_back(sender->subscribe());
    }
    std::vector<std::atomic<const std::string*>> first_seen(kMessages);
    std::latch started(threads + 1);
    std::vector<std::jthread> workers;
    for (auto& drainer : drainers) {
      workers.emplace_back([&started, &first_seen, &drainer = *drainer] {
        started.arrive_and_wait();
        drain(drainer, first_seen);
      });
    }
    started.arrive_and_wait();
    bench.ResumeTiming();

    const auto begin = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; n < kMessages; ++n) {
      if (rate > 0) {
        const auto due = begin + std::chrono::nanoseconds(n * 1'000'000'000 / rate);
        while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
      }
      sender->send(event_text(n));
    }
    publish_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    sender.reset();  // the close lets every drainer finish
    workers.clear();

    bench.PauseTiming();
    for (const auto& drainer : drainers) {
      delivered += drainer->delivered;
      lag_events += drainer->lag_events;
      missed += drainer->missed;
      copies += drainer->copies;
    }
    bench.ResumeTiming();
  }

  const auto runs = static_cast<double>(bench.iterations());
  bench.counters["published_per_s"] = static_cast<double>(kMessages) * runs / publish_seconds;
  bench.counters["delivered_share"] =
      static_cast<double>(delivered) / (static_cast<double>(kMessages) * kSubscribers * runs);
  bench.counters["deliveries_per_run"] = static_cast<double>(delivered) / runs;
  bench.counters["delivered_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  bench.counters["lag_events_per_run"] = static_cast<double>(lag_events) / runs;
  bench.counters["missed_per_run"] = static_cast<double>(missed) / runs;
  bench.counters["copied_texts"] = static_cast<double>(copies);
}

BENCHMARK(BM_ClientEventBroadcast)
    ->ArgNames({"drain_threads", "rate"})
    ->Args({8, 0})
    ->Args({kSubscribers, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Paced: 5,000 events a second (far more than the companion publishes) reach all 200 subscribers
// of 8 draining threads.
BENCHMARK(BM_ClientEventBroadcast)
    ->ArgNames({"drain_threads", "rate"})
    ->Args({8, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
