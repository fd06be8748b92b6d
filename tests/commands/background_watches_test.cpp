// The two background watches against a scripted computer link: the control target's messages,
// misses and close, and the capture start on each change from no linked computer connected to
// some, with a failed start written to standard error.
#include "commands/background_watches.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/server_runtime.h"

namespace tessarix::commands {
namespace {

using namespace std::chrono_literals;

class ScriptedLink final : public ComputerLinkWatch {
 public:
  explicit ScriptedLink(std::deque<bool> connected = {}) : connected_(std::move(connected)) {}

  void drop_cursor_if_unreachable(const std::string& computer_id) override {
    record("drop " + computer_id);
  }
  void clear_control_target() override { record("clear"); }
  bool any_linked_computer_connected() override {
    std::lock_guard lock(mutex_);
    ++checks_;
    if (connected_.empty()) return false;
    const bool now = connected_.front();
    connected_.pop_front();
    return now;
  }
  std::expected<void, std::string> start_input_monitor() override {
    record("start");
    if (fail_start_) return std::unexpected(std::string("Windows input monitor did not start"));
    return {};
  }

  void fail_start() { fail_start_ = true; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int checks() {
    std::lock_guard lock(mutex_);
    return checks_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::deque<bool> connected_;
  std::vector<std::string> calls_;
  int checks_ = 0;
  std::atomic<bool> fail_start_{false};
};

class BackgroundWatchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server::ServerRuntime::start(2);
    ASSERT_TRUE(started) << started.error();
    runtime_ = std::move(*started);
  }
  void TearDown() override { runtime_->shutdown(); }

  template <class Done>
  static bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::unique_ptr<server::ServerRuntime> runtime_;
};

TEST_F(BackgroundWatchesTest, TheControlTargetIsFollowedUntilTheChannelCloses) {
  auto link = std::make_shared<ScriptedLink>();
  auto sender = std::make_unique<runtime::BroadcastSender<std::optional<std::string>>>(
      runtime::make_broadcast_channel<std::optional<std::string>>(2));
  auto receiver = sender->subscribe();
  // Five into a channel of two before the watch looks: it misses three and takes control back.
  for (const char* id : {"a", "b", "c", "d", "e"}) sender->send(std::string(id));
  auto ended = boost::asio::co_spawn(boost::asio::make_strand(runtime_->io()),
                                     watch_control_target(link, std::move(receiver)),
                                     boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return link->calls().size() == 3; }));
  sender->send(std::string("pc-1"));
  sender->send(std::nullopt);
  ASSERT_TRUE(eventually([&] { return link->calls().size() == 5; }));
  sender.reset();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "the close ends the watch";
  EXPECT_EQ(link->calls(),
            (std::vector<std::string>{"clear", "drop d", "drop e", "drop pc-1", "clear"}));
}

TEST_F(BackgroundWatchesTest, TheCaptureStartsOnEachChangeToAConnectedComputer) {
  auto link =
      std::make_shared<ScriptedLink>(std::deque<bool>{false, true, true, false, true, true});
  auto sender = runtime::make_broadcast_channel<std::optional<std::string>>(4);
  spawn_background_watches(runtime_->io().get_executor(), link, sender.subscribe(),
                           runtime_->blocking(), 1ms);
  ASSERT_TRUE(eventually([&] { return link->checks() > 8; }));
  EXPECT_EQ(link->calls(), (std::vector<std::string>{"start", "start"}));
}

TEST_F(BackgroundWatchesTest, AFailedCaptureStartIsWrittenAndTriedAtTheNextChange) {
  auto link = std::make_shared<ScriptedLink>(std::deque<bool>{true, false, true});
  link->fail_start();
  ::testing::internal::CaptureStderr();
  boost::asio::co_spawn(boost::asio::make_strand(runtime_->io()),
                        watch_computer_sessions(link, runtime_->blocking(), 1ms),
                        boost::asio::detached);
  const bool checked = eventually([&] { return link->checks() > 5; });
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(checked);
  EXPECT_EQ(logged,
            "[tessarix] automatic cursor sharing unavailable: Windows input monitor did not "
            "start\n"
            "[tessarix] automatic cursor sharing unavailable: Windows input monitor did not "
            "start\n");
}

}  // namespace
}  // namespace tessarix::commands
