// A thread with a stack of a chosen size, run to its end before the caller goes on: for work that
// needs more stack than the main thread's (the shell context is one deep constant record).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tessarix::runtime {

// Runs `body` on a new thread named `name` whose stack is `stack_bytes` long and waits for it.
// Fails, without running `body`, with the system's reason when such a thread cannot be made (a
// size below the system's minimum, no memory for the stack).
std::expected<void, std::string> run_on_thread_with_stack(std::string_view name,
                                                          std::size_t stack_bytes,
                                                          std::function<void()> body);

}  // namespace tessarix::runtime
