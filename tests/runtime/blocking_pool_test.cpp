// The blocking pool: threads only as the work needs them, up to the bound; every job run by
// join(), including those that jobs post; none after stop(); run_blocking's hop there and back.
#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "runtime/run_blocking.h"

namespace tessarix::runtime {
namespace {

namespace asio = boost::asio;

TEST(BlockingPool, StartsThreadsOnlyWhenEveryStartedOneIsBusy) {
  BlockingPool pool(16);
  EXPECT_EQ(pool.thread_count(), 0u);

  // One job after another, each posted once the thread is back waiting: the one thread takes
  // them all.
  for (int round = 0; round < 5; ++round) {
    std::promise<void> ran;
    asio::post(pool, [&ran] { ran.set_value(); });
    ran.get_future().wait();
    while (pool.idle_thread_count() < pool.thread_count()) std::this_thread::yield();
  }
  EXPECT_EQ(pool.thread_count(), 1u);

  // Three jobs that each wait for the other two need three threads at once.
  std::latch all_running(4);
  for (int job = 0; job < 3; ++job) {
    asio::post(pool, [&all_running] { all_running.arrive_and_wait(); });
  }
  all_running.arrive_and_wait();
  EXPECT_EQ(pool.thread_count(), 3u);
  pool.join();
  EXPECT_EQ(pool.thread_count(), 0u);  // joined
}

TEST(BlockingPool, NeverRunsMoreThreadsThanItsBound) {
  BlockingPool pool(2);
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::latch both_busy(2);
  std::promise<void> release;
  const auto released = release.get_future().share();
  for (int job = 0; job < 6; ++job) {
    asio::post(pool, [&, released] {
      const int now = ++running;
      int seen = most.load();
      while (seen < now && !most.compare_exchange_weak(seen, now)) {
      }
      if (now <= 2) both_busy.count_down();
      released.wait();
      --running;
    });
  }
  both_busy.wait();
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  pool.join();
  EXPECT_EQ(most.load(), 2);
}

TEST(BlockingPool, JoinRunsEveryQueuedJobAndStopDropsThem) {
  {
    BlockingPool pool(1);
    std::atomic<int> ran = 0;
    // A job that posts another: join waits for that one too.
    asio::post(pool, [&] {
      ++ran;
      asio::post(pool, [&] { ++ran; });
    });
    for (int job = 0; job < 10; ++job) asio::post(pool, [&] { ++ran; });
    pool.join();
    EXPECT_EQ(ran.load(), 12);
  }
  {
    BlockingPool pool(1);
    std::atomic<int> ran = 0;
    std::promise<void> release;
    std::promise<void> started;
    asio::post(pool, [&] {
      started.set_value();
      release.get_future().wait();
      ++ran;
    });
    for (int job = 0; job < 10; ++job) asio::post(pool, [&] { ++ran; });
    started.get_future().wait();
    pool.stop();
    release.set_value();
    pool.join();
    // The running job finished; the queued ones never ran, nor does a later one.
    EXPECT_EQ(ran.load(), 1);
    asio::post(pool, [&] { ++ran; });
    pool.join();
    EXPECT_EQ(ran.load(), 1);
  }
}

TEST(BlockingPool, RunBlockingHandsTheResultBackToTheAwaitingContext) {
  BlockingPool pool(4);
  asio::io_context io;
  std::thread::id job_thread;
  std::thread::id resumed_on;
  int answer = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto job = [&job_thread] {
          job_thread = std::this_thread::get_id();
          return 42;
        };
        answer = co_await run_blocking(pool, std::move(job));
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(answer, 42);
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace tessarix::runtime
