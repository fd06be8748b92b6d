// Starting and stopping the server's io threads, each with its own io_context, spreading the
// connections over them, and the blocking pool (whose threads start with its first jobs).
#include "core/server_runtime.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>

#include "runtime/named_thread.h"

namespace tessarix::server {

// Run by one thread only: the scheduler then neither wakes another thread for work it posts
// itself nor keeps a queue that other threads take from.
class ServerRuntime::Context : public asio::io_context {
 public:
  Context() : asio::io_context(1) {}
  // Destroys every handler still queued or waiting, while every other context is still there
  // for what those handlers release.
  using asio::execution_context::shutdown;
};

struct ServerRuntime::Loads {
  explicit Loads(std::size_t count) : connections(count) {}

  std::vector<std::atomic<std::size_t>> connections;
  // Where the search for the least loaded context starts next.
  std::atomic<std::size_t> next{0};
};

std::size_t io_thread_count_for(std::size_t hardware_threads) {
  return std::clamp<std::size_t>(hardware_threads, 2, kMostIoThreads);
}

std::size_t io_thread_count_for_machine() {
  return io_thread_count_for(std::thread::hardware_concurrency());
}

ServerRuntime::ConnectionHome::ConnectionHome(asio::io_context& context,
                                              std::shared_ptr<Loads> loads, std::size_t index)
    : context_(&context), loads_(std::move(loads)), index_(index) {}

ServerRuntime::ConnectionHome::ConnectionHome(ConnectionHome&& other) noexcept = default;

ServerRuntime::ConnectionHome::~ConnectionHome() {
  if (loads_ && settled_) loads_->connections[index_].fetch_sub(1, std::memory_order_relaxed);
}

void ServerRuntime::ConnectionHome::settle() {
  if (!loads_ || settled_) return;
  settled_ = true;
  loads_->connections[index_].fetch_add(1, std::memory_order_relaxed);
}

ServerRuntime::ServerRuntime(std::size_t io_threads)
    : loads_(std::make_shared<Loads>(std::max<std::size_t>(1, io_threads))),
      blocking_(kBlockingThreads) {
  for (std::size_t index = 0; index < loads_->connections.size(); ++index) {
    contexts_.push_back(std::make_unique<Context>());
    keep_running_.push_back(asio::make_work_guard(*contexts_.back()));
  }
}

std::expected<std::unique_ptr<ServerRuntime>, std::string> ServerRuntime::start(
    std::size_t io_threads) {
  std::unique_ptr<ServerRuntime> started(new ServerRuntime(io_threads));
  for (std::size_t index = 0; index < started->contexts_.size(); ++index) {
    auto thread = runtime::spawn_named_thread(
        "tessarix-io-" + std::to_string(index), [&io = *started->contexts_[index]] {
          // Handlers report failures as values; one that throws anyway has broken an invariant.
          try {
            io.run();
          } catch (const std::exception& error) {
            runtime::stop_program(std::string("a companion server handler failed: ") +
                                  error.what());
          }
        });
    if (!thread) return std::unexpected(thread.error());
    started->io_threads_.push_back(std::move(*thread));
  }
  return started;
}

ServerRuntime::~ServerRuntime() {
  shutdown();
}

asio::io_context& ServerRuntime::io() {
  return *contexts_.front();
}

ServerRuntime::ConnectionHome ServerRuntime::home_for_connection() {
  const std::size_t count = contexts_.size();
  const std::size_t first = loads_->next.load(std::memory_order_relaxed) % count;
  std::size_t chosen = first;
  std::size_t fewest = std::numeric_limits<std::size_t>::max();
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t index = (first + step) % count;
    const std::size_t held = loads_->connections[index].load(std::memory_order_relaxed);
    if (held < fewest) {
      fewest = held;
      chosen = index;
    }
  }
  // The next search starts past this choice, so that contexts of equal load take turns.
  loads_->next.store(chosen + 1, std::memory_order_relaxed);
  return ConnectionHome(*contexts_[chosen], loads_, chosen);
}

std::vector<std::size_t> ServerRuntime::connections_by_context() const {
  std::vector<std::size_t> held;
  for (const auto& load : loads_->connections) held.push_back(load.load(std::memory_order_relaxed));
  return held;
}

void ServerRuntime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  keep_running_.clear();
  for (const auto& context : contexts_) context->stop();
  io_threads_.clear();  // joins
  blocking_.stop();
  blocking_.join();
  // A handler dropped on one context may hand work to another (a session's end to the gate's
  // task, a waker to a session): the second round drops what the first one posted.
  for (int round = 0; round < 2; ++round) {
    for (const auto& context : contexts_) context->shutdown();
  }
}

}  // namespace tessarix::server
