// The blocking-pool hop of media_tasks.h (a template, so it lives in a header). The server keeps
// its own copy in server_runtime.h; this library cannot reach up to it.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace tessarix::media {

template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> run_on_pool(boost::asio::thread_pool& pool,
                                                               Job job) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Job&>;
  static_assert(!std::is_void_v<Result>, "a blocking job answers a value");
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [&pool](auto handler, Job work) {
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

}  // namespace tessarix::media
