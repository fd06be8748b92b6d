// The cable's frame path: 1,000 frames of 200 KB from the writer to the reader over a socket
// pair (the iOS path) and over a fake bulk endpoint in 16 KiB transfers (the Android path), and a
// phone that reads at only 5 MB/s while screen video arrives at 30 frames per second: with
// keyframes the pending queue's policy drops obsolete frames and the newest frame waits at most
// for the one already on the wire; without keyframes (nothing may be dropped) the backlog grows.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cable/cable_channel_async.h"
#include "cable/cable_frames.h"
#include "cable/cable_stream.h"
#include "records/media_frame.h"

namespace {

namespace asio = boost::asio;
using namespace tessarix;
using namespace tessarix::cable;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrames = 1'000;
constexpr std::size_t kFrameBytes = 200'000;

CablePayload video_frame(bool keyframe, std::uint32_t sequence, std::size_t size) {
  const std::size_t body = size - records::kMediaFrameHeaderSize;
  const auto stamp =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
          .count();
  return records::build_media_frame({.kind = 3,
                                     .flags = static_cast<std::uint8_t>(keyframe ? 1 : 0),
                                     .frame_bits = static_cast<std::uint16_t>(keyframe ? 5 : 4),
                                     .payload_length = static_cast<std::uint32_t>(body),
                                     .sequence = sequence,
                                     .timestamp_us = static_cast<std::uint64_t>(stamp)},
                                    std::string(body, 'v'));
}

// Non-key frames, so that the policy drops none and all 1,000 arrive.
std::vector<CablePayload> frames_to_send() {
  std::vector<CablePayload> frames;
  frames.reserve(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    frames.push_back(video_frame(false, static_cast<std::uint32_t>(i), kFrameBytes));
  }
  return frames;
}

void BM_SocketPairWriterToReader(benchmark::State& state) {
  std::size_t received_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto frames = frames_to_send();
    asio::io_context context;
    asio::local::stream_protocol::socket a(context), b(context);
    asio::local::connect_pair(a, b);
    const asio::generic::stream_protocol unix_stream(AF_UNIX, 0);
    CableStream desktop(context, unix_stream, a.release());
    CableStream phone(context, unix_stream, b.release());
    auto [to_writer, send_queue] = make_cable_channel(kIosSendQueueCapacity);
    auto [to_app, inbound] = make_cable_channel(kInboundFrameCapacity);
    state.ResumeTiming();

    asio::co_spawn(
        context,
        [&, sender = std::move(to_writer)]() mutable -> asio::awaitable<void> {
          for (auto& frame : frames) co_await async_send(sender, std::move(frame));
        },
        asio::detached);
    asio::co_spawn(context, write_usb_frames(std::move(send_queue), desktop), asio::detached);
    asio::co_spawn(context, read_usb_frames(phone, std::move(to_app)), asio::detached);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < kFrames; ++i) {
            auto payload = co_await async_receive(inbound);
            if (!payload) break;
            ++received_total;
          }
          context.stop();
        },
        asio::detached);
    context.run();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kFrameBytes));
  state.counters["frames_received"] =
      static_cast<double>(received_total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SocketPairWriterToReader)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A bulk pipe whose OUT transfers feed its IN transfers through a 64 KiB buffer, as a host
// controller and the phone's accessory driver would between them.
class FakeBulkEndpoint final : public BulkPipe {
 public:
  BulkResult read_in(std::uint8_t, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !bytes_.empty(); })) {
      return {BulkStatus::timed_out, 0, "Operation timed out"};
    }
    const std::size_t n = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    changed_.notify_all();
    return {BulkStatus::completed, n, {}};
  }
  BulkResult write_out(std::uint8_t, std::span<const std::uint8_t> bytes,
                       std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout,
                           [&] { return kCapacity - bytes_.size() >= bytes.size(); })) {
      return {BulkStatus::timed_out, 0, "Operation timed out"};
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
    return {BulkStatus::completed, bytes.size(), {}};
  }

 private:
  static constexpr std::size_t kCapacity = 64 * 1024;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint8_t> bytes_;
};

class FinishedFlag final : public WriterFinished {
 public:
  bool finished() const override { return done.load(); }
  std::atomic<bool> done{false};
};

void BM_BulkEndpointWriterToReader(benchmark::State& state) {
  std::size_t received_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto frames = frames_to_send();
    FakeBulkEndpoint endpoint;
    FinishedFlag writer_done;
    auto [to_writer, send_queue] = make_cable_channel(kAndroidSendQueueCapacity);
    auto [to_session, inbound] = make_cable_channel(kInboundFrameCapacity);
    state.ResumeTiming();

    std::thread writer([&, queue = std::move(send_queue)]() mutable {
      (void)write_android_usb_frames(queue, endpoint, 0x02);
      writer_done.done = true;
    });
    std::thread reader([&, sender = std::move(to_session)]() mutable {
      (void)read_android_usb_frames(endpoint, 0x81, sender, writer_done);
    });
    std::thread producer([&, sender = std::move(to_writer)]() mutable {
      for (auto& frame : frames) sender.send_blocking(std::move(frame));
    });
    for (std::size_t i = 0; i < kFrames; ++i) {
      if (!inbound.receive_blocking()) break;
      ++received_total;
    }
    state.PauseTiming();
    producer.join();
    writer.join();
    reader.join();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kFrameBytes));
  state.counters["frames_received"] =
      static_cast<double>(received_total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BulkEndpointWriterToReader)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// ---- a phone reading at 5 MB/s ----

constexpr double kPhoneRate = 5'000'000.0;  // bytes per second
constexpr auto kFrameInterval = std::chrono::microseconds(33'333);
constexpr std::size_t kSlowFrames = 90;

struct SlowRun {
  std::size_t sent = 0;
  std::size_t delivered = 0;
  std::vector<double> waits_ms;  // time in the desktop's queues: latency minus own transfer time
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Reads frames from the phone's end at the phone's rate, noting how long each frame waited.
void phone_reads_slowly(int fd, SlowRun& run) {
  const auto start = Clock::now();
  std::uint64_t total = 0;
  std::string buffered;
  char chunk[4096];
  while (true) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    const auto now = Clock::now();
    total += static_cast<std::uint64_t>(n);
    buffered.append(chunk, static_cast<std::size_t>(n));
    while (buffered.size() >= 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(buffered.data());
      const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                                 (std::size_t{b[2]} << 8) | std::size_t{b[3]};
      if (buffered.size() < 4 + length) break;
      auto frame = records::parse_media_frame_header(std::string_view(buffered).substr(4, length));
      if (frame) {
        const auto sent_at =
            Clock::time_point(std::chrono::microseconds(frame->header.timestamp_us));
        const double latency_ms = std::chrono::duration<double, std::milli>(now - sent_at).count();
        const double own_transfer_ms = static_cast<double>(length + 4) / kPhoneRate * 1000.0;
        run.waits_ms.push_back(std::max(0.0, latency_ms - own_transfer_ms));
        ++run.delivered;
      }
      buffered.erase(0, 4 + length);
    }
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(total) / kPhoneRate)));
  }
}

SlowRun run_slow_phone(bool keyframes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  // Small socket buffers, as on the USB path, so the desktop's own queues hold the backlog.
  const int small = 16 * 1024;
  for (int fd : fds) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  SlowRun run;
  std::thread phone([&] { phone_reads_slowly(fds[1], run); });

  asio::io_context context;
  CableStream desktop(context, asio::generic::stream_protocol(AF_UNIX, 0), fds[0]);
  auto [to_writer, send_queue] = make_cable_channel(kIosSendQueueCapacity);
  asio::co_spawn(
      context,
      [&, sender = std::move(to_writer)]() mutable -> asio::awaitable<void> {
        asio::steady_timer pace(co_await asio::this_coro::executor);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < kSlowFrames; ++i) {
          co_await async_send(sender,
                              video_frame(keyframes, static_cast<std::uint32_t>(i), kFrameBytes));
          ++run.sent;
          pace.expires_at(start + kFrameInterval * static_cast<int>(i + 1));
          co_await pace.async_wait(asio::use_awaitable);
        }
      },
      asio::detached);
  asio::co_spawn(
      context, write_usb_frames(std::move(send_queue), desktop),
      [&](std::exception_ptr, auto) { desktop.shutdown(asio::socket_base::shutdown_send); });
  context.run();
  phone.join();
  ::close(fds[1]);
  return run;
}

void BM_SlowPhoneScreenVideo(benchmark::State& state) {
  const bool keyframes = state.range(0) != 0;
  SlowRun run;
  for (auto _ : state) run = run_slow_phone(keyframes);
  const double interval_ms = std::chrono::duration<double, std::milli>(kFrameInterval).count();
  state.counters["frames_sent"] = static_cast<double>(run.sent);
  state.counters["frames_delivered"] = static_cast<double>(run.delivered);
  state.counters["frames_purged"] = static_cast<double>(run.sent - run.delivered);
  state.counters["wait_p50_ms"] = percentile(run.waits_ms, 0.5);
  state.counters["wait_p90_ms"] = percentile(run.waits_ms, 0.9);
  state.counters["wait_max_ms"] = percentile(run.waits_ms, 1.0);
  state.counters["newest_wait_ms"] = run.waits_ms.empty() ? 0 : run.waits_ms.back();
  state.counters["frame_interval_ms"] = interval_ms;
  std::printf(
      "slow phone, %s: %zu sent, %zu delivered, %zu purged; wait in the desktop's queues "
      "p50 %.1f ms, p90 %.1f ms, max %.1f ms, newest %.1f ms (frame interval %.1f ms)\n",
      keyframes ? "every frame a keyframe" : "no keyframes", run.sent, run.delivered,
      run.sent - run.delivered, percentile(run.waits_ms, 0.5), percentile(run.waits_ms, 0.9),
      percentile(run.waits_ms, 1.0), run.waits_ms.empty() ? 0.0 : run.waits_ms.back(), interval_ms);
}
BENCHMARK(BM_SlowPhoneScreenVideo)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
