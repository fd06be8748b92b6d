// Starting and stopping the server's io_context threads and its blocking pool (whose threads
// start with its first jobs).
#include "core/server_runtime.h"

#include <algorithm>
#include <system_error>

#include "runtime/named_thread.h"

namespace tessarix::server {

std::size_t io_thread_count_for_machine() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

ServerRuntime::ServerRuntime()
    : keep_running_(asio::make_work_guard(io_)), blocking_(kBlockingThreads) {}

std::expected<std::unique_ptr<ServerRuntime>, std::string> ServerRuntime::start(
    std::size_t io_threads) {
  std::unique_ptr<ServerRuntime> started(new ServerRuntime());
  for (std::size_t index = 0; index < io_threads; ++index) {
    auto thread =
        runtime::spawn_named_thread("tessarix-io-" + std::to_string(index), [&io = started->io_] {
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

void ServerRuntime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  keep_running_.reset();
  io_.stop();
  io_threads_.clear();  // joins
  blocking_.stop();
  blocking_.join();
}

}  // namespace tessarix::server
