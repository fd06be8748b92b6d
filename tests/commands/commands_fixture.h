// The desktop commands over a companion state of stand-ins: a private configuration folder, a
// ManualClock, the data-protection, network-interface and shell-opener stand-ins, a small blocking
// pool, a two-thread asynchronous runtime for the async and blocking kinds, a recording shell
// application, and a server launcher and start-up checks of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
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
#include "runtime/clock.h"
#include "server/core/server_runtime.h"
#include "server/dispatch/dispatcher.h"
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

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TESSARIX_CONFIG_DIR", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data-home").c_str(), 1);
    wiring_->messages = std::make_shared<server::MessageTable>();
    wiring_->blocking = &pool_;
    wiring_->platform = state::PlatformFacilities{
        .input_injector = std::make_shared<platform::RecordingInputInjector>(),
        .gamepad_bus = std::make_shared<platform::RecordingGamepadBus>(),
        .media_session = std::make_shared<platform::StandinMediaSession>(),
        .shell_opener = opener_,
        .clipboard = std::make_shared<platform::StandinClipboard>(),
        .usb_bus = nullptr,
        .displays = nullptr,
        .virtual_camera = nullptr,
    };
    wiring_->media_command_sender = [this](std::string_view command) {
      return media_command(command);
    };
    interfaces_->set_addresses({{"eth0", platform::Ipv4Address::of(192, 168, 1, 20)}});
    state::CompanionStateOptions options;
    options.wiring = wiring_;
    options.clock = clock_;
    options.data_protection = std::make_shared<platform::StandinDataProtection>();
    options.network_interfaces = interfaces_;
    options.trackpad_handler = [](state::TrackpadCommand&&) {};
    auto started = state::try_new_companion_state(std::move(options));
    ASSERT_TRUE(started) << started.error();
    desktop_token_ = started->desktop_token;

    auto server_runtime = server::ServerRuntime::start(2);
    ASSERT_TRUE(server_runtime) << server_runtime.error();
    runtime_ = std::move(*server_runtime);

    auto endpoint = make_server_endpoint(started->state, desktop_token_);
    commands_ = std::make_shared<DesktopCommands>(DesktopCommands{
        .endpoint = std::move(endpoint),
        .pairing = std::move(started->state),
        .runtime = {},
        .app = app_,
        .tasks = runtime_->io().get_executor(),
        // The fake server serves at once; a test that wants another launch sets launch_ first.
        .launch_server =
            [this](state::CompanionState, server::CompanionRuntime runtime) {
              ++launches_;
              if (launch_) {
                launch_(std::move(runtime));
                return;
              }
              runtime.started->store(true);
            },
        .inspect_setup =
            [](const state::CompanionState&, bool services_started) {
              return test_startup_checks(services_started);
            },
        .start_wait = {},
        .facilities = std::make_shared<const DesktopFacilities>(DesktopFacilities{
            .windows = windows_,
            .sites = {.maker_site = "https://maker.test",
                      .controller_driver_releases = "https://driver.test/releases/latest",
                      .store_product_id = ""},
            // Refused before anything is sent: the table needs no update service.
            .update_settings =
                [] {
                  return UpdateSettings{.endpoint = "http://updates.test", .ca_file = std::nullopt};
                },
        }),
    });
  }

  void TearDown() override {
    // Jobs still on the pool resume on the runtime: they finish before it stops.
    pool_.join();
    if (runtime_) runtime_->shutdown();
  }

  // The media key sender of the deck actions; tests replace it to be slow or to fail.
  std::function<bool(std::string_view)> media_command = [](std::string_view) { return true; };

  struct Dispatched {
    bool handled = false;
    std::future<CommandAnswer> answer;
    // Held here too, so that a call dropped unanswered leaves the future waiting rather than
    // broken.
    std::shared_ptr<std::promise<CommandAnswer>> promise;
  };

  Dispatched dispatch(std::string name, std::string arguments) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    Dispatched dispatched;
    dispatched.answer = promise->get_future();
    dispatched.promise = promise;
    ShellCall call{
        std::move(name), std::move(arguments),
        CommandReply([promise](CommandAnswer answer) { promise->set_value(std::move(answer)); })};
    dispatched.handled = dispatch_shell_command(commands_, std::move(call));
    return dispatched;
  }

  // The answer of a handled call, waited for; none when it did not come within kAnswerWait.
  std::optional<CommandAnswer> call(std::string name, std::string arguments = "{}") {
    auto dispatched = dispatch(std::move(name), std::move(arguments));
    EXPECT_TRUE(dispatched.handled);
    if (dispatched.answer.wait_for(kAnswerWait) != std::future_status::ready) return std::nullopt;
    return dispatched.answer.get();
  }

  DesktopCommands& commands() { return *commands_; }

  // Before the state: the pool joins its jobs after the state's copies are gone.
  boost::asio::thread_pool pool_{2};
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
