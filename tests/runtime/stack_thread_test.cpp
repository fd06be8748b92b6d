// run_on_thread_with_stack: the body runs to its end on a thread of the asked stack size and
// name, and a thread that cannot be made is a value, with the body never run.
#include "runtime/stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace tessarix::runtime {
namespace {

struct SeenOnThread {
  std::size_t stack_bytes = 0;
  std::string name;
  std::thread::id id;
};

SeenOnThread look_at_this_thread() {
  SeenOnThread seen;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &seen.stack_bytes);
    pthread_attr_destroy(&attributes);
  }
  char name[64]{};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.name = name;
  seen.id = std::this_thread::get_id();
  return seen;
}

TEST(StackThread, BodyRunsToItsEndOnAThreadWithTheStackAndName) {
  constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
  SeenOnThread seen;
  auto ran = run_on_thread_with_stack("shell-context", kEightMiB, [&] {
    // Uses a good part of the stack, which the main thread's 1 MiB could not hold.
    volatile char deep[4 * 1024 * 1024];
    deep[0] = 1;
    deep[sizeof deep - 1] = deep[0];
    seen = look_at_this_thread();
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_GE(seen.stack_bytes, kEightMiB);
  EXPECT_EQ(seen.name, "shell-context");
  EXPECT_NE(seen.id, std::this_thread::get_id());
}

TEST(StackThread, ARefusedStackSizeIsAValueAndTheBodyNeverRuns) {
  bool ran_body = false;
  auto ran = run_on_thread_with_stack("too-small", 1, [&] { ran_body = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "Invalid argument");
  EXPECT_FALSE(ran_body);
}

}  // namespace
}  // namespace tessarix::runtime
