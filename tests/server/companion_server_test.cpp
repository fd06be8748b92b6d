// The server start's failures, run in-process on loopback: what ends the start at which step,
// the one error line it writes, and that the sockets it had bound are released.
#include "server/companion_server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>

#include "server/listeners.h"
#include "server_state_fixture.h"
#include "state/companion_data.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

class CompanionServerTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    auto started = ServerRuntime::start(2);
    ASSERT_TRUE(started) << started.error();
    runtime_ = std::move(*started);
  }
  void TearDown() override { runtime_->shutdown(); }

  // Runs the start until it ends (each case here makes it fail) and answers what it wrote.
  std::string run_failing_start(const std::string& address) {
    ::testing::internal::CaptureStderr();
    auto ended = asio::co_spawn(
        runtime_->io(), run_companion_server_at(*runtime_, state(), address), asio::use_future);
    ended.get();
    return ::testing::internal::GetCapturedStderr();
  }

  bool can_bind(std::uint16_t port, const char* host = "127.0.0.1") {
    return bind_tcp_listener(runtime_->io().get_executor(), {ip::make_address(host), port})
        .has_value();
  }

  std::unique_ptr<ServerRuntime> runtime_;
};

TEST_F(CompanionServerTest, ABusyPlainPortEndsTheStartWithTheSystemsError) {
  auto taken = bind_tcp_listener(runtime_->io().get_executor(), {ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(taken);
  const auto port = taken->local_endpoint().port();
  EXPECT_EQ(run_failing_start("127.0.0.1:" + std::to_string(port)),
            "failed to run Tessarix companion server: Address already in use\n");
}

TEST_F(CompanionServerTest, BasePortsAbove65532HaveNoSecurePort) {
  for (const std::uint16_t port : {65533, 65534, 65535}) {
    EXPECT_EQ(run_failing_start("127.0.0.1:" + std::to_string(port)),
              "failed to run Tessarix companion server: invalid secure companion port\n");
    EXPECT_TRUE(can_bind(port)) << "the plain listener was released";
  }
}

// On 127.0.0.2: the case above binds the same high ports on 127.0.0.1 and may run at the same time.
TEST_F(CompanionServerTest, BasePort65532BindsTheSecurePortThenHasNoFastLanePort) {
  EXPECT_EQ(run_failing_start("127.0.0.2:65532"),
            "failed to run Tessarix companion server: invalid trackpad port\n");
  EXPECT_TRUE(can_bind(65532, "127.0.0.2"));
  EXPECT_TRUE(can_bind(65535, "127.0.0.2")) << "the TLS listener socket was closed";
}

TEST_F(CompanionServerTest, AnAddressWithoutPortIsRefusedBeforeAnyLookup) {
  EXPECT_EQ(run_failing_start("localhost"),
            "failed to run Tessarix companion server: invalid socket address\n");
  EXPECT_EQ(run_failing_start("localhost:http"),
            "failed to run Tessarix companion server: invalid port value\n");
}

}  // namespace
}  // namespace tessarix::server
