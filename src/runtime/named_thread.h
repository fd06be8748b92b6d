// Named OS worker threads: a std::jthread whose name shows in ps, top and debuggers, and a failure
// to start reported as a value.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessarix::runtime {

namespace detail {
// Names the calling thread; Linux keeps at most 15 bytes, so longer names are cut there (at a
// UTF-8 character boundary) for the OS only.
void set_current_thread_name(std::string_view name);
std::string thread_start_failure(std::string_view name, const std::error_code& error);
}  // namespace detail

// Starts `body` on a new thread that carries `name` before the body runs. A body that takes a
// std::stop_token gets the thread's, so destroying or stopping the jthread asks it to end. A
// refused thread answers the operating system's error (EAGAIN when the process or the user has
// no threads left).
template <typename F>
std::expected<std::jthread, std::error_code> start_named_thread(std::string name, F&& body) {
  auto run = [name, body = std::forward<F>(body)](std::stop_token stop) mutable {
    detail::set_current_thread_name(name);
    if constexpr (std::is_invocable_v<std::decay_t<F>&, std::stop_token>) {
      body(std::move(stop));
    } else {
      body();
    }
  };
  // The thread constructor reports a refused thread (no resources) only by throwing; this is the
  // one place where an exception is turned into a value.
  try {
    return std::jthread(std::move(run));
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
}

// The same, with the failure as a text that names the thread.
template <typename F>
std::expected<std::jthread, std::string> spawn_named_thread(std::string name, F&& body) {
  auto started = start_named_thread(name, std::forward<F>(body));
  if (!started) return std::unexpected(detail::thread_start_failure(name, started.error()));
  return std::move(*started);
}

}  // namespace tessarix::runtime
