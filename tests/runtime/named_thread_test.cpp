// spawn_named_thread: the body runs under its OS name (cut to Linux's 15 bytes) and can be
// stopped through its stop token.
#include "runtime/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <ostream>

namespace tessarix::runtime {
namespace {

std::string current_thread_name() {
  char name[64]{};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct NameCase {
  std::string requested;
  std::string seen_by_os;

  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.requested << '"'; }
};

class NamedThread : public testing::TestWithParam<NameCase> {};

TEST_P(NamedThread, BodyRunsUnderItsName) {
  std::string seen;
  {
    auto thread =
        spawn_named_thread(GetParam().requested, [&seen] { seen = current_thread_name(); });
    ASSERT_TRUE(thread) << thread.error();
  }
  EXPECT_EQ(seen, GetParam().seen_by_os);
}

INSTANTIATE_TEST_SUITE_P(Names, NamedThread,
                         testing::Values(NameCase{"tessarix-gamepad", "tessarix-gamepa"},
                                         NameCase{"Tessarix-Clipboard", "Tessarix-Clipbo"},
                                         NameCase{"tessarix-keyboa",
                                                  "tessarix-keyboa"},  // exactly 15 bytes
                                         NameCase{"worker", "worker"},
                                         // "é" would straddle the 15-byte cut: drop it whole
                                         NameCase{"tessarix-micro\xc3\xa9", "tessarix-micro"}));

TEST(NamedThreadStop, BodyTakingStopTokenEndsWhenAsked) {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool started = false;
  bool ended = false;
  auto thread = spawn_named_thread("tessarix-test", [&](std::stop_token stop) {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, stop, [] { return false; });
    ended = true;
  });
  ASSERT_TRUE(thread) << thread.error();
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  thread->request_stop();
  thread->join();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tessarix::runtime
