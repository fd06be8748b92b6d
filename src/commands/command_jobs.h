// One hop of a command's work onto the blocking pool, with a job that fails (throws) answered as
// a value: the description of the failure, never an exception through the pool thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/blocking_pool.h"
#include "runtime/run_blocking.h"

namespace tessarix::commands {

// The description of a job that failed instead of answering, after this prefix.
inline constexpr std::string_view kJobFailed = "the blocking job failed: ";

template <class Job>
using JobOutcome = std::expected<std::invoke_result_t<Job&>, std::string>;

// Runs `job` on the calling thread and answers its result, or `failed` followed by the
// description of its failure.
template <class Job>
JobOutcome<Job> run_guarded(std::string_view failed, Job& job) {
  try {
    return job();
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failed) + failure.what());
  } catch (...) {
    return std::unexpected(std::string(failed) + "unknown failure");
  }
}

// Runs `job` on `pool` and answers its result, or the description of its failure.
template <class Job>
boost::asio::awaitable<JobOutcome<Job>> run_guarded_job(runtime::BlockingPool& pool, Job job) {
  auto guarded = [job = std::move(job)]() mutable -> JobOutcome<Job> {
    return run_guarded(kJobFailed, job);
  };
  co_return co_await runtime::run_blocking(pool, std::move(guarded));
}

}  // namespace tessarix::commands
