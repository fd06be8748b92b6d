// The one hop from an asynchronous task to a blocking thread pool and back. Header-only (a
// template); whoever includes it links Boost::headers.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

#include "runtime/blocking_pool.h"

namespace tessarix::runtime {

// Runs `job` on `pool` and resumes the awaiting coroutine on its own executor with the job's
// result; the awaiting thread is free meanwhile. The job must answer a value: a job that can fail
// answers std::expected (or catches and answers a fallback), since an exception escaping it would
// end the pool thread, not the awaiting task.
//
// g++ 12 miscompiles a non-trivial temporary inside a co_await expression: name the job first,
//   auto job = [...] { ... };
//   auto result = co_await runtime::run_blocking(pool, std::move(job));
template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> run_blocking(runtime::BlockingPool& pool,
                                                                Job job) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Job&>;
  static_assert(!std::is_void_v<Result>, "a blocking job answers a value");
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [&pool](auto handler, Job work) {
        // Keeps the awaiting executor alive until the result is handed back.
        auto resume = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work),
                          resume = std::move(resume)]() mutable {
          auto result = work();
          auto executor = resume.get_executor();
          asio::dispatch(executor, [handler = std::move(handler), result = std::move(result),
                                    resume = std::move(resume)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace tessarix::runtime
