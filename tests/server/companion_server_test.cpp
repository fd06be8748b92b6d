// The server start's failures, run in-process on loopback: what ends the start at which step,
// the one error line it writes, and that the sockets it had bound are released; and the
// camera-audio relay's thread, which lives from the start to the start task's end.
#include "server/companion_server.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "camera/camera.h"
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
  std::string run_failing_start(const std::string& address,
                                DetachedThreadStarter start_thread = start_detached_thread) {
    ::testing::internal::CaptureStderr();
    auto ended = asio::co_spawn(runtime_->io(),
                                run_companion_server_at(*runtime_, state(), address, start_thread),
                                asio::use_future);
    ended.get();
    return ::testing::internal::GetCapturedStderr();
  }

  bool can_bind(std::uint16_t port, const char* host = "127.0.0.1") {
    return bind_tcp_listener(runtime_->io().get_executor(), {ip::make_address(host), port})
        .has_value();
  }

  // A base port P on 127.0.0.3 whose TCP P and P+3 are free right now.
  std::uint16_t free_base_port() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 60000);
    while (true) {
      const auto port = static_cast<std::uint16_t>(ports(random));
      if (can_bind(port, "127.0.0.3") && can_bind(port + 3, "127.0.0.3")) return port;
    }
  }

  // The camera whose audio the relay thread serves; the fixture's wiring has none.
  void give_the_wiring_a_camera() {
    camera::CameraFacilities facilities;
    facilities.clock = clock_;
    wiring_->camera = std::make_shared<camera::Camera>(std::move(facilities));
  }

  std::unique_ptr<ServerRuntime> runtime_;
};

// The threads of this process that carry `name` (as Linux keeps it, cut to 15 bytes).
std::size_t threads_named(std::string_view name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name.substr(0, 15)) ++count;
  }
  return count;
}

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

TEST_F(CompanionServerTest, ARefusedSpeakerThreadEndsTheStartWithTheSystemsError) {
  give_the_wiring_a_camera();
  std::vector<std::string> asked;
  const auto refuse = [&asked](std::string name,
                               std::function<void()> /*body*/) -> std::expected<void, std::string> {
    asked.push_back(std::move(name));
    return std::unexpected(std::error_code(EAGAIN, std::generic_category()).message());
  };
  const auto port = free_base_port();
  EXPECT_EQ(run_failing_start("127.0.0.3:" + std::to_string(port), refuse),
            "failed to run Tessarix companion server: Resource temporarily unavailable\n");
  EXPECT_EQ(asked, std::vector<std::string>{"tessarix-speaker"});
  EXPECT_TRUE(can_bind(port, "127.0.0.3")) << "the plain listener was released";
  EXPECT_TRUE(can_bind(port + 3, "127.0.0.3")) << "the TLS listener socket was closed";
}

// Started during the start, before any phone asks for camera audio; ended with the start task,
// here when the runtime's shutdown drops it while it serves.
TEST_F(CompanionServerTest, TheSpeakerThreadRunsFromTheStartUntilTheStartTaskEnds) {
  give_the_wiring_a_camera();
  ASSERT_EQ(threads_named(camera::kSpeakerThreadName), 0u);
  CompanionRuntime companion;
  companion.starting->store(true);
  asio::co_spawn(runtime_->io(),
                 run_companion_server(*runtime_, state(), companion,
                                      "127.0.0.3:" + std::to_string(free_base_port())),
                 asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!companion.started->load() && companion.starting->load()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the start never finished";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(companion.started->load()) << companion.startup_error->lock()->value_or("");
  EXPECT_EQ(threads_named(camera::kSpeakerThreadName), 1u);

  runtime_->shutdown();
  while (threads_named(camera::kSpeakerThreadName) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the speaker thread outlived the start";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
}  // namespace tessarix::server
