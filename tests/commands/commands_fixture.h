// The desktop commands over a companion state of stand-ins: a private configuration folder, a
// ManualClock, the data-protection, network-interface and shell-opener stand-ins, a small blocking
// pool, a two-thread asynchronous runtime for the async and blocking kinds, a recording shell
// application, and a server launcher and start-up checks of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/desktop_commands.h"
#include "commands/shell_application.h"
#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/recording_shell_opener.h"
#include "platform/standin/standin_clipboard.h"
#include "platform/standin/standin_data_protection.h"
#include "platform/standin/standin_media_session.h"
#include "platform/standin/standin_network_interfaces.h"
#include "platform/standin/standin_windows_components.h"
#include "runtime/blocking_pool.h"
#include "runtime/clock.h"
#include "core/server_runtime.h"
#include "dispatch/dispatcher.h"
#include "state/companion_state.h"
#include "state/wiring.h"
#include "test_files.h"

namespace tessarix::commands::testing {

// The start-at-login facility in memory, and a restart that is only counted.
class RecordingShellApplication final : public ShellApplication {
 public:
  std::expected<bool, std::string> autostart_enabled() override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    return enabled_;
  }
  std::expected<void, std::string> set_autostart_enabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    enabled_ = enabled;
    return {};
  }
  void restart() override { ++restarts; }

  void fail_with(std::string reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
  }

  std::atomic<int> restarts{0};

 private:
  std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> failure_;
};

// What the fixture's start-up checks answer, with the flag they were given as servicesStarted.
inline records::StartupPreflightStatus test_startup_checks(bool services_started) {
  return records::StartupPreflightStatus{.development_mode = false,
                                         .platform = "linux",
                                         .services_started = services_started,
                                         .can_start = services_started,
                                         .checks = {}};
}

inline constexpr auto kAnswerWait = std::chrono::seconds(10);

// Whether the whole of `text` matches the regular expression `pattern` (std::regex is compiled
// once, in the fixture's own file).
bool matches_whole(const std::string& text, const std::string& pattern);

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The media key sender of the deck actions; tests replace it to be slow or to fail.
  std::function<bool(std::string_view)> media_command = [](std::string_view) { return true; };

  struct Dispatched {
    bool handled = false;
    std::future<CommandAnswer> answer;
    // Held here too, so that a call dropped unanswered leaves the future waiting rather than
    // broken.
    std::shared_ptr<std::promise<CommandAnswer>> promise;
  };

  Dispatched dispatch(std::string name, std::string arguments);

  // The answer of a handled call, waited for; none when it did not come within kAnswerWait.
  std::optional<CommandAnswer> call(std::string name, std::string arguments = "{}");

  DesktopCommands& commands() { return *commands_; }

  // Before the state: the pool joins its jobs after the state's copies are gone.
  tessarix::runtime::BlockingPool pool_{2};
  testing_support::TempFolder folder_{"commands"};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<platform::StandinNetworkInterfaces> interfaces_ =
      std::make_shared<platform::StandinNetworkInterfaces>();
  std::shared_ptr<platform::RecordingShellOpener> opener_ =
      std::make_shared<platform::RecordingShellOpener>();
  std::shared_ptr<state::Wiring> wiring_ = std::make_shared<state::Wiring>();
  std::shared_ptr<platform::StandinWindowsComponents> windows_ =
      std::make_shared<platform::StandinWindowsComponents>();
  std::shared_ptr<RecordingShellApplication> app_ = std::make_shared<RecordingShellApplication>();
  std::atomic<int> launches_{0};
  std::function<void(server::CompanionRuntime)> launch_;
  std::string desktop_token_;
  std::unique_ptr<server::ServerRuntime> runtime_;
  std::shared_ptr<DesktopCommands> commands_;
};

}  // namespace tessarix::commands::testing
