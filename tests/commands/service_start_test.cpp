// The start of the companion services: the start guard raced from eight threads, the bounded wait
// of start_companion_services with a server that serves, fails or never comes up, the start-up
// checks' job, and the server's desktop form setting and clearing the flags for real.
#include "commands/service_start.h"

#include <gtest/gtest.h>

#include <barrier>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "commands_fixture.h"
#include "server/listeners.h"

namespace tessarix::commands {
namespace {

using namespace std::chrono_literals;

class ServiceStartTest : public testing::CommandsTest {
 protected:
  const server::CompanionRuntime& flags() { return commands().runtime; }
  std::string checks_text(bool started) {
    return records::to_compact_json(testing::test_startup_checks(started));
  }
};

TEST_F(ServiceStartTest, EightThreadsRacingTheStartLaunchOneServer) {
  launch_ = [](server::CompanionRuntime) {};  // stays starting: the launch is under way
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::barrier ready(kThreads);
    std::vector<std::jthread> threads;
    for (int k = 0; k < kThreads; ++k) {
      threads.emplace_back([&] {
        ready.arrive_and_wait();
        start_companion_services_once(flags(), commands().pairing, commands().launch_server);
      });
    }
    threads.clear();
    EXPECT_EQ(launches_.load(), round + 1) << "round " << round;
    EXPECT_TRUE(flags().starting->load());
    // The server task ends: the next round may launch again.
    flags().starting->store(false);
  }
}

TEST_F(ServiceStartTest, NoLaunchWhileServingOrStartingAndANewOneAfterAFailedTask) {
  flags().started->store(true);
  start_companion_services_once(flags(), commands().pairing, commands().launch_server);
  EXPECT_EQ(launches_.load(), 0) << "serving";
  flags().started->store(false);
  flags().starting->store(true);
  start_companion_services_once(flags(), commands().pairing, commands().launch_server);
  EXPECT_EQ(launches_.load(), 0) << "starting";

  // A task that failed left false/false and its text; the next launch empties the slot first.
  flags().starting->store(false);
  *flags().startup_error->lock() = "Address already in use";
  launch_ = [](server::CompanionRuntime runtime) {
    EXPECT_FALSE(runtime.startup_error->lock()->has_value());
  };
  start_companion_services_once(flags(), commands().pairing, commands().launch_server);
  EXPECT_EQ(launches_.load(), 1);
}

TEST_F(ServiceStartTest, AServingServerAnswersTheChecksWithoutAPause) {
  flags().started->store(true);
  commands().start_wait.pause = 60s;  // any pause would outlast the answer's wait
  const auto answer = call("start_companion_services");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value(), checks_text(true));
  EXPECT_EQ(launches_.load(), 0);
}

TEST_F(ServiceStartTest, EightConcurrentCommandsShareOneLaunchAndAllSeeItServe) {
  launch_ = [this](server::CompanionRuntime runtime) {
    std::thread([runtime] {
      std::this_thread::sleep_for(30ms);
      runtime.started->store(true);
    }).detach();
  };
  commands().start_wait.pause = 5ms;
  std::vector<Dispatched> calls;
  for (int k = 0; k < 8; ++k) calls.push_back(dispatch("start_companion_services", "{}"));
  for (auto& c : calls) {
    ASSERT_EQ(c.answer.wait_for(testing::kAnswerWait), std::future_status::ready);
    EXPECT_EQ(c.answer.get().value(), checks_text(true));
  }
  EXPECT_EQ(launches_.load(), 1);
}

TEST_F(ServiceStartTest, AServerThatFailsEndsTheWaitWithItsError) {
  launch_ = [](server::CompanionRuntime runtime) {
    *runtime.startup_error->lock() = "Address already in use";
    runtime.started->store(false);
    runtime.starting->store(false);
  };
  commands().start_wait.pause = 1ms;
  EXPECT_EQ(call("start_companion_services")->error(),
            "Tessarix could not start its connection services: Address already in use");
  EXPECT_EQ(call("start_companion_services")->error(),
            "Tessarix could not start its connection services: Address already in use");
  EXPECT_EQ(launches_.load(), 2) << "each call after a failed task launches a new one";
}

TEST_F(ServiceStartTest, AnOldErrorDoesNotEndTheWaitOfANewLaunch) {
  *flags().startup_error->lock() = "an earlier failure";
  launch_ = [](server::CompanionRuntime runtime) {
    std::thread([runtime] {
      std::this_thread::sleep_for(20ms);
      runtime.started->store(true);
    }).detach();
  };
  commands().start_wait.pause = 5ms;
  EXPECT_EQ(call("start_companion_services")->value(), checks_text(true));
}

TEST_F(ServiceStartTest, AServerThatNeverComesUpEndsTheWaitAfterItsAttempts) {
  launch_ = [](server::CompanionRuntime) {};
  commands().start_wait = StartWait{.attempts = 4, .pause = 2ms};
  EXPECT_EQ(call("start_companion_services")->error(),
            "Tessarix connection services did not start within five seconds. Retry the setup "
            "checks.");
  EXPECT_EQ(call("start_companion_services")->error(),
            "Tessarix connection services did not start within five seconds. Retry the setup "
            "checks.");
  EXPECT_EQ(launches_.load(), 1) << "the launch goes on; a later call waits for it again";
}

TEST_F(ServiceStartTest, TheChecksReadTheStartedFlagOnThePoolAndReportAFailedJob) {
  EXPECT_EQ(call("startup_preflight_status")->value(), checks_text(false));
  flags().started->store(true);
  EXPECT_EQ(call("startup_preflight_status")->value(), checks_text(true));
  commands().inspect_setup =
      [](const state::CompanionState&,
         bool) -> std::expected<records::StartupPreflightStatus, std::string> {
    throw std::runtime_error("probe crashed");
  };
  EXPECT_EQ(call("startup_preflight_status")->error(),
            "could not inspect desktop setup: the blocking job failed: probe crashed");
}

// The real server task in its desktop form, on ports of its own.
class DesktopServerTest : public ServiceStartTest {
 protected:
  // A base port P whose five service ports (TCP and UDP P to P+4) are free now. It is taken below
  // the ephemeral range, so that no outgoing connection of a test running beside this one can
  // take one of them between the look and the start.
  std::uint16_t free_base_port() {
    std::minstd_rand pick(std::random_device{}());
    std::uniform_int_distribution<int> base(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto port = static_cast<std::uint16_t>(base(pick));
      if (all_free(port)) return port;
    }
    ADD_FAILURE() << "no free base port";
    return 0;
  }

 private:
  bool all_free(std::uint16_t base) {
    namespace ip = boost::asio::ip;
    const auto loopback = ip::make_address("127.0.0.1");
    for (std::uint16_t offset = 0; offset < 5; ++offset) {
      boost::system::error_code error;
      ip::tcp::acceptor tcp(runtime_->io());
      tcp.open(ip::tcp::v4(), error);
      if (!error) tcp.bind({loopback, static_cast<std::uint16_t>(base + offset)}, error);
      ip::udp::socket udp(runtime_->io());
      if (!error) udp.open(ip::udp::v4(), error);
      if (!error) udp.bind({loopback, static_cast<std::uint16_t>(base + offset)}, error);
      if (error) return false;
    }
    return true;
  }
};

TEST_F(DesktopServerTest, ATakenPortFailsTheStartAndLeavesTheFlagsDown) {
  auto taken = server::bind_tcp_listener(runtime_->io().get_executor(),
                                         {boost::asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(taken);
  commands().launch_server =
      server_launcher(*runtime_, "127.0.0.1:" + std::to_string(taken->local_endpoint().port()));
  ::testing::internal::CaptureStderr();
  const auto answer = call("start_companion_services");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(),
            "Tessarix could not start its connection services: Address already in use");
  EXPECT_EQ(logged, "failed to run Tessarix companion server: Address already in use\n");
  EXPECT_FALSE(flags().started->load());
  EXPECT_FALSE(flags().starting->load());
}

TEST_F(DesktopServerTest, AFreePortServesAndTheChecksSeeItStarted) {
  commands().launch_server =
      server_launcher(*runtime_, "127.0.0.1:" + std::to_string(free_base_port()));
  const auto answer = call("start_companion_services");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value(), checks_text(true));
  EXPECT_TRUE(flags().started->load());
  EXPECT_TRUE(flags().starting->load());
  EXPECT_FALSE(flags().startup_error->lock()->has_value());
}

}  // namespace
}  // namespace tessarix::commands
