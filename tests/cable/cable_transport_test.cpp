// The cable transport's start: both thread bodies run, under their names, with the state and the
// main runtime they were given, and the start returns without waiting for either.
#include "cable/cable_transport.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <string>

#include "server/server_state_fixture.h"

namespace tessarix::cable {
namespace {

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

class CableTransportTest : public server::testing::ServerStateTest {};

TEST_F(CableTransportTest, StartsBothThreadsAndReturnsAtOnce) {
  boost::asio::io_context main_runtime;
  std::promise<std::string> ios_ran;
  std::promise<std::string> android_ran;
  std::promise<void> release;
  auto released = release.get_future().share();
  const auto shared = state().state;

  start_cable_threads(
      state(), main_runtime.get_executor(),
      CableThreadBodies{
          .ios =
              [&, released](state::CompanionState given) {
                ios_ran.set_value(current_thread_name() +
                                  (given.state == shared ? " same state" : " other state"));
                released.wait();
              },
          .android =
              [&, released](state::CompanionState given, boost::asio::any_io_executor runtime) {
                const bool same =
                    runtime == boost::asio::any_io_executor(main_runtime.get_executor());
                android_ran.set_value(current_thread_name() +
                                      (given.state == shared && same ? " same" : " other"));
                released.wait();
              }});
  // The bodies are still running (they wait for `release`): the start did not wait for them.
  auto ios = ios_ran.get_future();
  auto android = android_ran.get_future();
  ASSERT_EQ(ios.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(android.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Linux keeps 15 bytes of a thread's name.
  EXPECT_EQ(ios.get(), "Tessarix-iOS-US same state");
  EXPECT_EQ(android.get(), "Tessarix-Androi same");
  release.set_value();
}

}  // namespace
}  // namespace tessarix::cable
