// The pool that runs blocking work (files, processes, probes, key work) off the I/O threads. Its
// threads start when work arrives and finds every started thread busy, up to a fixed bound, so
// an idle process holds only as many as its busiest moment needed. An Asio execution context:
// asio::post(pool, job) and run_blocking (run_blocking.h) hand work to it.
#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessarix::runtime {

class BlockingPool : public boost::asio::execution_context {
 public:
  class executor_type;

  // At most `max_threads` (at least one) run at once; none starts before the first job.
  explicit BlockingPool(std::size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Stops and joins (below); the jobs still queued are dropped unrun.
  ~BlockingPool();

  executor_type get_executor() noexcept;

  // The threads finish the job they run and take no other; later jobs are dropped unrun.
  void stop();
  // Waits for every started thread to end: at once after stop(), otherwise once the queued jobs
  // (and those they post meanwhile) are done.
  void join();

  // The threads started so far, and those of them waiting for a job.
  std::size_t thread_count() const;
  std::size_t idle_thread_count() const;

 private:
  void enqueue(std::move_only_function<void()> job);
  void run_jobs();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable job_arrived_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::jthread> threads_;
  std::size_t idle_threads_ = 0;
  bool stopped_ = false;
  bool draining_ = false;
};

// The pool's handle as an Asio standard executor. Jobs never run inside execute(), whatever
// blocking property is asked for.
class BlockingPool::executor_type {
 public:
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

  template <typename F>
  void execute(F&& job) const {
    pool_->enqueue(std::move_only_function<void()>(std::forward<F>(job)));
  }

  BlockingPool& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr boost::asio::execution::blocking_t query(
      boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return *this;
  }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept {
  return executor_type(*this);
}

}  // namespace tessarix::runtime
