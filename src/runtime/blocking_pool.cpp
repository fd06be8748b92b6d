// The blocking pool's threads: started on demand, each taking queued jobs until the pool stops.
#include "runtime/blocking_pool.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/fatal.h"
#include "runtime/named_thread.h"

namespace tessarix::runtime {

namespace {
constexpr std::string_view kThreadName = "tessarix-block";
}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
  // The jobs hold handlers of other contexts' tasks: released here, before those contexts go.
  jobs_.clear();
}

void BlockingPool::enqueue(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  jobs_.push_back(std::move(job));
  // A waiting thread takes it; only when every started thread is busy does another start.
  if (idle_threads_ >= jobs_.size() || threads_.size() >= max_threads_) {
    lock.unlock();
    job_arrived_.notify_one();
    return;
  }
  // A refused thread leaves the job waiting for a thread already started; with none at all the
  // program cannot do its blocking work. The room for a started thread is made first: one that
  // could not be kept would wait for the lock held here.
  threads_.reserve(threads_.size() + 1);
  auto thread = spawn_named_thread(std::string(kThreadName), [this] { run_jobs(); });
  if (thread) {
    threads_.push_back(std::move(*thread));
  } else if (threads_.empty()) {
    stop_program(thread.error());
  }
}

void BlockingPool::run_jobs() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_threads_;
    job_arrived_.wait(lock, [this] { return stopped_ || draining_ || !jobs_.empty(); });
    --idle_threads_;
    if (stopped_) return;
    if (jobs_.empty()) return;  // draining, and nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // The job's captures go before the lock is taken again: they may post to this pool.
    job = nullptr;
    lock.lock();
  }
}

void BlockingPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  job_arrived_.notify_all();
}

void BlockingPool::join() {
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
  }
  job_arrived_.notify_all();
  // A job may post another while the threads drain the queue: its thread is joined in the next
  // round.
  while (true) {
    std::vector<std::jthread> started;
    {
      std::lock_guard lock(mutex_);
      started.swap(threads_);
    }
    if (started.empty()) return;
    for (auto& thread : started) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
        continue;
      }
      thread.join();
    }
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::idle_thread_count() const {
  std::lock_guard lock(mutex_);
  return idle_threads_;
}

}  // namespace tessarix::runtime
