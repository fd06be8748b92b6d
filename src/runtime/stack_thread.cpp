// The pthread half of run_on_thread_with_stack: std::thread cannot choose its stack size.
#include "runtime/stack_thread.h"

#include <pthread.h>

#include <cstring>

#include "runtime/named_thread.h"

namespace tessarix::runtime {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* run_thread_start(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  detail::set_current_thread_name(start->name);
  start->body();
  return nullptr;
}

// Owns the attribute object so that every early return destroys it.
class ThreadAttributes {
 public:
  ThreadAttributes() : status_(pthread_attr_init(&attributes_)) {}
  ~ThreadAttributes() {
    if (status_ == 0) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int status() const { return status_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  int status_;
};

std::string system_reason(int code) {
  return std::strerror(code);
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::string_view name,
                                                          std::size_t stack_bytes,
                                                          std::function<void()> body) {
  ThreadAttributes attributes;
  if (attributes.status() != 0) return std::unexpected(system_reason(attributes.status()));
  if (int code = pthread_attr_setstacksize(attributes.get(), stack_bytes); code != 0) {
    return std::unexpected(system_reason(code));
  }
  ThreadStart start{std::string(name), std::move(body)};
  pthread_t thread{};
  if (int code = pthread_create(&thread, attributes.get(), run_thread_start, &start); code != 0) {
    return std::unexpected(system_reason(code));
  }
  // The start record lives on this frame, so the thread is always joined before it goes.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tessarix::runtime
