// The asynchronous runtime the companion server runs on: one multi-threaded io_context for all
// network work and a separate blocking pool for file, process and key work, plus the few helpers
// that move work between them. Which tasks run on it is the server start's business.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/blocking_pool.h"
#include "runtime/fatal.h"
#include "runtime/run_blocking.h"

namespace tessarix::server {

namespace asio = boost::asio;

// The machine's hardware threads, at least 2, so that one slow handler never stalls the network.
std::size_t io_thread_count_for_machine();

// Jobs that wait on a process or a device may hold a pool thread for seconds (a probe time-out,
// the controller attach); up to this many let the short file jobs through meanwhile. They start
// as the work needs them: an idle process holds the few its start used.
inline constexpr std::size_t kBlockingThreads = 16;

class ServerRuntime {
 public:
  // Starts `io_threads` named threads running the io_context ("tessarix-io-<n>"); the blocking
  // pool starts its threads with its jobs. Fails with the text of the first thread that could not
  // be started.
  static std::expected<std::unique_ptr<ServerRuntime>, std::string> start(std::size_t io_threads);

  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;
  // Shuts down (below) when that has not happened yet.
  ~ServerRuntime();

  asio::io_context& io() { return io_; }
  runtime::BlockingPool& blocking() { return blocking_; }
  std::size_t io_thread_count() const { return io_threads_.size(); }

  // Stops the io_context and waits for its threads, then for the jobs running on the blocking
  // pool. Tasks still waiting (the listeners, the sessions) are dropped with their sockets when
  // the runtime is destroyed. Call it from outside the runtime's own threads.
  void shutdown();

 private:
  ServerRuntime();

  // Declared first so that it is destroyed last: the blocking pool's queued jobs hold handlers
  // of io_context tasks, which must be released while the io_context still exists.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  runtime::BlockingPool blocking_;
  std::vector<std::jthread> io_threads_;
  bool shut_down_ = false;
};

// Runs a job on the blocking pool and resumes the awaiting coroutine on its own executor with the
// job's result (runtime/run_blocking.h).
using runtime::run_blocking;

// Starts a task that nobody waits for; what it answers is dropped. Tasks report their failures
// themselves; an exception leaving one is a broken invariant and stops the program.
template <typename Executor, typename Task>
void spawn_detached(const Executor& executor, Task&& task) {
  asio::co_spawn(executor, std::forward<Task>(task), [](std::exception_ptr failure, auto&&...) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      runtime::stop_program(std::string("a companion server task failed: ") + error.what());
    } catch (...) {
      runtime::stop_program("a companion server task failed");
    }
  });
}

}  // namespace tessarix::server
