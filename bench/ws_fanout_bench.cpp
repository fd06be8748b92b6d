// Websocket fan-out end to end: an in-process companion server on loopback, 200 websocket
// clients (Beast coroutines on a few reading threads), and one publisher broadcasting 1,000 client
// events per second for 10 s through broadcast_json. Reports the delivery latency (publish to
// client read) p50 and p99 and the events lost across all clients; every client here keeps up, so
// the loss must be 0. It also reports the busiest reading thread's CPU time over the run, so that
// a saturated client side shows instead of passing for a slow server. TESSARIX_WS_CLIENTS,
// TESSARIX_WS_RATE and TESSARIX_WS_READER_THREADS (4) change the shape for exploring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/json_value.h"
#include "server/companion_server.h"
#include "core/server_runtime.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/companion_state.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tessarix::records::JsonObject;
using tessarix::records::JsonValue;
using Clock = std::chrono::steady_clock;

int env_or(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : std::atoi(text);
}
const int kClients = env_or("TESSARIX_WS_CLIENTS", 200);
const int kRate = env_or("TESSARIX_WS_RATE", 1000);  // events per second
const int kSeconds = 10;
const int kEvents = kRate * kSeconds;
const std::string kToken(64, 'e');

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double thread_cpu_seconds() {
  timespec spent{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

std::int64_t number_after(const std::string& text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return -1;
  std::int64_t value = -1;
  const char* start = text.data() + at + key.size();
  std::from_chars(start, text.data() + text.size(), value);
  return value;
}

// A base port whose plain and TLS ports are free now.
std::uint16_t free_base_port() {
  for (std::uint16_t base = 31000; base < 60000; base += 7) {
    asio::io_context io;
    boost::system::error_code error;
    asio::ip::tcp::acceptor probe(io);
    bool free = true;
    for (int offset : {0, 3}) {
      asio::ip::tcp::acceptor one(io);
      one.open(asio::ip::tcp::v4(), error);
      one.bind({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(base + offset)},
               error);
      if (error) free = false;
    }
    if (free) return base;
  }
  return 0;
}

struct ClientResult {
  std::vector<std::int64_t> latencies_ns;
  int received = 0;
  bool failed = false;
};

// One client as a coroutine: the clients share a few reading threads, so that the readers'
// own scheduling (one thread woken per client per event) does not stand in for the server's.
// The companion holds at most 64 connections from one address (core/connection_gate.h):
// client n connects from 127.0.1.(n % 200 + 1), the whole of 127/8 being this machine's own.
asio::ip::address_v4 client_source(int client) {
  return asio::ip::make_address_v4(0x7F000101u + static_cast<std::uint32_t>(client % 200));
}

asio::awaitable<void> run_client(std::uint16_t port, asio::ip::address_v4 source,
                                 ClientResult& result, std::latch& ready) {
  auto executor = co_await asio::this_coro::executor;
  beast::websocket::stream<asio::ip::tcp::socket> socket(executor);
  bool counted = false;
  try {
    socket.next_layer().open(asio::ip::tcp::v4());
    socket.next_layer().bind({source, 0});
    const asio::ip::tcp::endpoint companion(asio::ip::make_address_v4("127.0.0.1"), port);
    co_await socket.next_layer().async_connect(companion, asio::use_awaitable);
    socket.next_layer().set_option(asio::ip::tcp::no_delay(true));
    co_await socket.async_handshake("127.0.0.1", "/ws?token=" + kToken, asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await socket.async_read(buffer, asio::use_awaitable);  // the snapshot
    buffer.clear();
    ready.count_down();
    counted = true;
    result.latencies_ns.reserve(static_cast<std::size_t>(kEvents));
    while (true) {
      co_await socket.async_read(buffer, asio::use_awaitable);
      const auto received_at = now_ns();
      const std::string text = beast::buffers_to_string(buffer.data());
      buffer.clear();
      const auto sent = number_after(text, "\"sentNs\":");
      if (sent < 0) continue;  // device patches and the like
      if (number_after(text, "\"seq\":") == kEvents) break;
      result.latencies_ns.push_back(received_at - sent);
      ++result.received;
    }
    co_await socket.async_close(beast::websocket::close_code::normal, asio::use_awaitable);
  } catch (const std::exception& error) {
    // The reason of the first failure is shown once; a lagging client is closed with 1013.
    static std::once_flag shown;
    std::call_once(shown, [&] { std::fprintf(stderr, "client failed: %s\n", error.what()); });
    result.failed = true;
    if (!counted) ready.count_down();
  }
}

JsonValue bench_event(int seq) {
  JsonObject event;
  event.insert("type", JsonValue("bench.tick"));
  event.insert("seq", JsonValue(static_cast<std::int64_t>(seq)));
  event.insert("sentNs", JsonValue(now_ns()));
  return JsonValue(std::move(event));
}

void BM_WebsocketFanout(benchmark::State& bench) {
  const auto config =
      std::filesystem::temp_directory_path() / ("tessarix-ws-fanout-" + std::to_string(::getpid()));
  std::filesystem::create_directories(config);
  ::setenv("TESSARIX_CONFIG_DIR", config.c_str(), 1);
  auto started = tessarix::state::try_new_companion_state();
  if (!started) {
    bench.SkipWithError(started.error().c_str());
    return;
  }
  auto state = started->state;
  {
    auto data = state.state->lock();
    data->registry[kToken] = tessarix::records::Device{.id = "bench",
                                                       .name = "Bench",
                                                       .platform = "android",
                                                       .paired_at = "2024-01-01T00:00:00.000Z",
                                                       .last_seen_at = std::nullopt,
                                                       .is_connected = std::nullopt,
                                                       .connection_type = std::nullopt};
  }
  auto server = tessarix::server::ServerRuntime::start(4);
  if (!server) {
    bench.SkipWithError(server.error().c_str());
    return;
  }
  const auto port = free_base_port();
  asio::co_spawn((*server)->io(),
                 tessarix::server::run_companion_server_at(**server, state,
                                                           "127.0.0.1:" + std::to_string(port)),
                 asio::detached);

  for (auto _ : bench) {
    std::vector<ClientResult> results(kClients);
    std::latch ready(kClients);
    // The server start binds its listeners at once; this leaves it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int reader_threads = std::clamp(env_or("TESSARIX_WS_READER_THREADS", 4), 1, kClients);
    std::vector<std::unique_ptr<asio::io_context>> readers;
    std::vector<std::thread> clients;
    for (int t = 0; t < reader_threads; ++t) {
      readers.push_back(std::make_unique<asio::io_context>(1));
    }
    for (int i = 0; i < kClients; ++i) {
      asio::co_spawn(
          *readers[static_cast<std::size_t>(i % reader_threads)],
          run_client(port, client_source(i), results[static_cast<std::size_t>(i)], ready),
          asio::detached);
    }
    std::vector<double> reader_cpu(readers.size(), 0.0);
    for (std::size_t t = 0; t < readers.size(); ++t) {
      clients.emplace_back([&io = *readers[t], &spent = reader_cpu[t]] {
        io.run();
        spent = thread_cpu_seconds();
      });
    }
    ready.wait();
    const auto start = Clock::now();
    for (int seq = 0; seq <= kEvents; ++seq) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * seq / kRate));
      tessarix::state::broadcast_json(state, bench_event(seq));
    }
    for (auto& client : clients) client.join();
    const double run_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Includes the connecting phase, so it slightly overstates the share of the run.
    const double busiest_reader =
        100.0 * *std::max_element(reader_cpu.begin(), reader_cpu.end()) / run_seconds;

    std::vector<std::int64_t> all;
    std::int64_t lost = 0;
    int failed = 0;
    for (const auto& result : results) {
      all.insert(all.end(), result.latencies_ns.begin(), result.latencies_ns.end());
      lost += kEvents - result.received;
      failed += result.failed ? 1 : 0;
    }
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
      return all.empty()
                 ? 0.0
                 : static_cast<double>(all[static_cast<std::size_t>(p * (all.size() - 1))]) /
                       1000.0;
    };
    bench.counters["clients"] = kClients;
    bench.counters["events"] = kEvents;
    bench.counters["p50_us"] = percentile(0.50);
    bench.counters["p99_us"] = percentile(0.99);
    bench.counters["max_us"] = percentile(1.0);
    bench.counters["lost"] = static_cast<double>(lost);
    bench.counters["failed_clients"] = failed;
    bench.counters["busiest_reader_cpu_pct"] = busiest_reader;
    std::printf(
        "ws_fanout: %d clients, %d events each: p50 %.1f us, p99 %.1f us, lost %lld, "
        "failed clients %d, busiest reading thread %.0f%% CPU\n",
        kClients, kEvents, percentile(0.50), percentile(0.99), static_cast<long long>(lost), failed,
        busiest_reader);
  }
  (*server)->shutdown();
  std::filesystem::remove_all(config);
}

BENCHMARK(BM_WebsocketFanout)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
