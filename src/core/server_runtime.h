// The asynchronous runtime the companion server runs on: a few io threads, each running an
// io_context of its own, with the connections spread over them so that everything one connection
// does stays on one thread from its accept to its close; a separate blocking pool for file,
// process and key work; and the few helpers that move work between them. Which tasks run on it is
// the server start's business.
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

// The io threads of a companion: it serves a few phones and computers, whose connections spread
// over them; more threads than that only hold stacks, arenas and descriptors (an epoll, an eventfd
// and a timerfd each) of an idle process.
inline constexpr std::size_t kMostIoThreads = 4;

// The io threads for a machine of `hardware_threads`: one per hardware thread, at least 2 so that
// one slow handler never stalls the network, at most kMostIoThreads.
std::size_t io_thread_count_for(std::size_t hardware_threads);
// The same for this machine.
std::size_t io_thread_count_for_machine();

// Jobs that wait on a process or a device may hold a pool thread for seconds (a probe time-out,
// the controller attach); up to this many let the short file jobs through meanwhile. They start
// as the work needs them: an idle process holds the few its start used.
inline constexpr std::size_t kBlockingThreads = 16;

class ServerRuntime {
  class Context;
  struct Loads;

 public:
  // Where one connection is served: an io_context run by one thread only, so the connection's
  // handlers never run at once and never change thread. Chosen before the accept, so that the
  // socket is made on that context; from settle() on, the connection counts towards its
  // context's load for as long as the home is kept.
  class ConnectionHome {
   public:
    ConnectionHome(ConnectionHome&& other) noexcept;
    ConnectionHome& operator=(ConnectionHome&&) = delete;
    ~ConnectionHome();

    asio::io_context& context() const { return *context_; }
    // The connection was accepted: it counts from here on. Once only.
    void settle();

   private:
    friend class ServerRuntime;
    ConnectionHome(asio::io_context& context, std::shared_ptr<Loads> loads, std::size_t index);

    asio::io_context* context_;
    std::shared_ptr<Loads> loads_;  // empty once moved from
    std::size_t index_;
    bool settled_ = false;
  };

  // Starts `io_threads` named threads ("tessarix-io-<n>"), each running its own io_context; the
  // blocking pool starts its threads with its jobs. Fails with the text of the first thread that
  // could not be started.
  static std::expected<std::unique_ptr<ServerRuntime>, std::string> start(std::size_t io_threads);

  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;
  // Shuts down (below) when that has not happened yet.
  ~ServerRuntime();

  // The first thread's context, where the listeners and the server's own tasks run.
  asio::io_context& io();
  runtime::BlockingPool& blocking() { return blocking_; }
  std::size_t io_thread_count() const { return io_threads_.size(); }

  // The home of the connection a listener accepts next: the context holding the fewest settled
  // connections, among equals the next one after the last choice. Safe from any thread.
  ConnectionHome home_for_connection();
  // The connections each context holds now, by context.
  std::vector<std::size_t> connections_by_context() const;

  // Stops every io_context and waits for their threads, then for the jobs running on the blocking
  // pool; then every task still waiting (the listeners, the sessions) is dropped with its
  // sockets, on every context before any context goes. Call it from outside the runtime's own
  // threads.
  void shutdown();

 private:
  explicit ServerRuntime(std::size_t io_threads);

  // Declared first so that they are destroyed last: the blocking pool's queued jobs hold handlers
  // of io_context tasks, which must be released while the contexts still exist.
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  // Shared with the homes handed out, which may outlive the runtime in a task dropped late.
  std::shared_ptr<Loads> loads_;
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
