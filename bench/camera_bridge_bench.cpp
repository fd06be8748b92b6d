// The camera bridge with three readers on loopback: two read every frame as fast as they can, the
// third connects and never reads. 1280x720 frames are made and offered at 30 per second for five
// seconds from a thread of their own, as the camera's decoder does. Prints the frames per second
// and the offer-to-read latency of each reading reader, and what became of the stalled one (when
// the bridge let it go, and how much of the stream it had been sent). The summary's verdict: the
// two readers keep ~30 fps while the third stalls.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_bridge.h"
#include "sample_spread.h"

namespace {

using namespace tessarix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr int kFramesPerSecond = 30;
constexpr std::chrono::seconds kRunTime{5};
constexpr std::size_t kFramesOffered = kFramesPerSecond * 5;
// A reading reader that gets at least this share of the offered rate keeps up.
constexpr double kKeepsUpShare = 0.95;

std::int64_t nanoseconds_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

int connect_to(std::uint16_t port, std::optional<int> receive_window = std::nullopt) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_window) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*receive_window, sizeof *receive_window);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_exactly(int fd, std::uint8_t* into, std::size_t length) {
  while (length > 0) {
    const ssize_t got = ::recv(fd, into, length, 0);
    if (got <= 0) return false;
    into += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// When each run frame was offered, by its number (the payload's first four bytes).
std::array<std::atomic<std::int64_t>, kFramesOffered + 1> offered_at{};

struct ReaderTally {
  std::size_t run_frames = 0;  // frames of the timed run (not the primers)
  std::size_t bad_headers = 0;
  std::vector<double> latency_ms;
};

ReaderTally read_frames(int fd) {
  ReaderTally tally;
  std::array<std::uint8_t, tessarix::camera::kCameraBridgeHeaderSize> header{};
  std::vector<std::uint8_t> payload;
  while (read_exactly(fd, header.data(), header.size())) {
    std::uint32_t length = 0;
    std::memcpy(&length, header.data() + 48, 4);
    if (std::memcmp(header.data(), "EKAV", 4) != 0) ++tally.bad_headers;
    payload.resize(length);
    if (!read_exactly(fd, payload.data(), payload.size())) break;
    std::uint32_t number = 0;
    std::memcpy(&number, payload.data(), 4);
    if (number == 0 || number > kFramesOffered) continue;  // a primer
    ++tally.run_frames;
    const auto offered = offered_at[number].load();
    tally.latency_ms.push_back(static_cast<double>(nanoseconds_now() - offered) / 1e6);
  }
  return tally;
}

using bench::Spread;
using bench::spread_of;

struct Findings {
  std::vector<double> reader_fps;
  std::vector<Spread> reader_latency;
  std::size_t offered = 0;
  std::size_t refused = 0;
  std::optional<double> stalled_dropped_after_ms;  // from the first run frame offered
  std::size_t stalled_bytes = 0;
  bool stalled_closed = false;
};
Findings findings;

// The observer's counts, with when each came.
class Counts {
 public:
  void add(std::size_t connected) {
    {
      std::lock_guard lock(mutex_);
      if (connected != last_) changes_.push_back({Clock::now(), connected});
      last_ = connected;
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t connected, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return last_ == connected; });
  }
  std::optional<Clock::time_point> first_time_at(std::size_t connected) {
    std::lock_guard lock(mutex_);
    for (const auto& [when, count] : changes_) {
      if (count == connected) return when;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t last_ = 0;
  std::vector<std::pair<Clock::time_point, std::size_t>> changes_;
};

void BM_ThreeReadersOneStalled720p30(benchmark::State& state) {
  for (auto _ : state) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> runners;
    for (int k = 0; k < 2; ++k) runners.emplace_back([&] { io.run(); });
    Counts counts;
    auto bridge = camera::CameraBridge::start(
        io, "127.0.0.1", 0,
        {.bind_failed = {}, .clients_counted = [&](std::size_t n) { counts.add(n); }});
    const std::uint16_t port = bridge->bound_port();

    const int stalled = connect_to(port, 4096);
    std::vector<std::thread> reading;
    std::vector<ReaderTally> tallies(2);
    for (std::size_t k = 0; k < tallies.size(); ++k) {
      const int fd = connect_to(port);
      reading.emplace_back([fd, &tallies, k] {
        tallies[k] = read_frames(fd);
        ::close(fd);
      });
    }
    // Tiny primers (number 0) until the bridge counts all three readers, so that the stalled one
    // is still connected when the run starts.
    const std::vector<std::uint8_t> nothing(4, 0);
    const auto primer = *camera::make_camera_bridge_frame(1, 1, nothing);
    while (!counts.wait_for(3, 20ms)) bridge->offer(primer);
    std::vector<std::uint8_t> picture(std::size_t{kWidth} * kHeight * 4, 0x80);

    const auto started = Clock::now();
    Clock::time_point first_offered;
    std::thread decoder([&] {
      for (std::uint32_t number = 1; number <= kFramesOffered; ++number) {
        std::this_thread::sleep_until(started + number * std::chrono::microseconds(1'000'000) /
                                                    kFramesPerSecond);
        std::memcpy(picture.data(), &number, 4);
        if (number == 1) first_offered = Clock::now();
        offered_at[number].store(nanoseconds_now());
        auto frame = camera::make_camera_bridge_frame(kWidth, kHeight, picture);
        ++findings.offered;
        if (!bridge->offer(std::move(*frame))) ++findings.refused;
      }
    });
    decoder.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The last frames reach the readers; then the bridge closes and every reader sees the end.
    std::this_thread::sleep_for(200ms);
    bridge->close();
    for (auto& thread : reading) thread.join();

    std::array<std::uint8_t, 1 << 16> sink{};
    for (;;) {
      const ssize_t got = ::recv(stalled, sink.data(), sink.size(), 0);
      if (got <= 0) {
        findings.stalled_closed = got == 0 || errno == ECONNRESET;
        break;
      }
      findings.stalled_bytes += static_cast<std::size_t>(got);
    }
    ::close(stalled);
    if (const auto dropped = counts.first_time_at(2)) {
      findings.stalled_dropped_after_ms =
          std::chrono::duration<double, std::milli>(*dropped - first_offered).count();
    }

    bridge.reset();
    work.reset();
    for (auto& runner : runners) runner.join();

    state.SetIterationTime(seconds);
    for (std::size_t k = 0; k < tallies.size(); ++k) {
      const double fps = static_cast<double>(tallies[k].run_frames) /
                         std::chrono::duration<double>(kRunTime).count();
      findings.reader_fps.push_back(fps);
      findings.reader_latency.push_back(spread_of(tallies[k].latency_ms));
      state.counters[fmt::format("reader{}_fps", k + 1)] = fps;
      if (tallies[k].bad_headers != 0) state.SkipWithError("a reader read a bad header");
    }
    state.counters["refused"] = static_cast<double>(findings.refused);
    state.counters["stalled_dropped_ms"] = findings.stalled_dropped_after_ms.value_or(-1);
  }
}
BENCHMARK(BM_ThreeReadersOneStalled720p30)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void print_summary() {
  const std::size_t frame_bytes =
      camera::kCameraBridgeHeaderSize + std::size_t{kWidth} * kHeight * 4;
  fmt::print("\n---- camera bridge summary\n");
  fmt::print("{} frames of {}x{} ({} bytes each) offered at {} fps for {} s, {} refused\n",
             findings.offered, kWidth, kHeight, frame_bytes, kFramesPerSecond, kRunTime.count(),
             findings.refused);
  bool kept_up = findings.reader_fps.size() == 2;
  for (std::size_t k = 0; k < findings.reader_fps.size(); ++k) {
    const Spread& latency = findings.reader_latency[k];
    fmt::print(
        "reader {}: {:.1f} fps, offer-to-read latency p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} "
        "ms\n",
        k + 1, findings.reader_fps[k], latency.p50, latency.p99, latency.max);
    kept_up = kept_up && findings.reader_fps[k] >= kKeepsUpShare * kFramesPerSecond;
  }
  if (findings.stalled_dropped_after_ms) {
    fmt::print(
        "stalled reader: counted out {:.0f} ms after the first frame was offered (its writer "
        "closes "
        "at the {} ms write limit, the count follows at the next frame); it had been sent {} bytes "
        "({:.2f} frames), then {}\n",
        *findings.stalled_dropped_after_ms, camera::kCameraBridgeWriteLimit.count(),
        findings.stalled_bytes, static_cast<double>(findings.stalled_bytes) / frame_bytes,
        findings.stalled_closed ? "the end of the stream" : "no end of the stream");
  } else {
    fmt::print("stalled reader: never dropped\n");
  }
  const bool dropped = findings.stalled_dropped_after_ms.has_value() && findings.stalled_closed;
  fmt::print("two readers at >= {:.1f} fps while the third stalls, the third disconnected: {}\n",
             kKeepsUpShare * kFramesPerSecond, kept_up && dropped ? "MET" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_summary();
  benchmark::Shutdown();
  return 0;
}
