// The OS half of spawn_named_thread: pthread naming and the failure text.
#include "runtime/named_thread.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>

namespace tessarix::runtime::detail {

void set_current_thread_name(std::string_view name) {
  constexpr std::size_t kLongestOsName = 15;
  std::size_t length = std::min(name.size(), kLongestOsName);
  // Never leave half of a multi-byte character at the end.
  if (length < name.size()) {
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xc0) == 0x80) --length;
  }
  const std::string os_name(name.substr(0, length));
  // A name is a convenience for people reading ps; a refusal changes nothing the thread does.
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string thread_start_failure(std::string_view name, const std::error_code& error) {
  return fmt::format("could not start thread {}: {}", name, error.message());
}

}  // namespace tessarix::runtime::detail
