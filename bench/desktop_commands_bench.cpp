// The desktop commands through dispatch_shell_command: 100,000 sync calls of `server_endpoint`
// (each answered inside its dispatch, the LAN addresses read afresh) and 10,000 blocking calls of
// `test_deck_action` with a media key (each a task on the runtime and a job on the blocking pool,
// up to 64 in flight; the press's state patch is built under the state lock), and 10,000 blocking
// calls whose body answers at once, over a companion state of stand-ins. Prints commands per second
// and the median and 99th-percentile latency from dispatch to answer.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/desktop_commands.h"
#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "platform/standin/recording_shell_opener.h"
#include "platform/standin/standin_clipboard.h"
#include "platform/standin/standin_data_protection.h"
#include "platform/standin/standin_media_session.h"
#include "platform/standin/standin_network_interfaces.h"
#include "platform/windows_components.h"
#include "core/server_runtime.h"
#include "dispatch/dispatcher.h"
#include "state/wiring.h"
#include "test_files.h"

namespace {

using namespace tessarix;
using Clock = std::chrono::steady_clock;

constexpr int kSyncCalls = 100000;
constexpr int kBlockingCalls = 10000;
constexpr int kInFlight = 64;

struct Figures {
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

Figures figures_of(std::vector<double> latencies_us, Clock::duration total) {
  std::ranges::sort(latencies_us);
  const auto at = [&](double share) {
    return latencies_us[static_cast<std::size_t>(share *
                                                 static_cast<double>(latencies_us.size() - 1))];
  };
  return Figures{
      static_cast<double>(latencies_us.size()) / std::chrono::duration<double>(total).count(),
      at(0.50), at(0.99)};
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

Figures run_sync(const std::shared_ptr<const commands::DesktopCommands>& desktop) {
  std::vector<double> latencies;
  latencies.reserve(kSyncCalls);
  int failures = 0;
  const auto begin = Clock::now();
  for (int k = 0; k < kSyncCalls; ++k) {
    const auto start = Clock::now();
    commands::dispatch_shell_command(
        desktop, commands::ShellCall{"server_endpoint", "{}",
                                     commands::CommandReply([&](commands::CommandAnswer answer) {
                                       latencies.push_back(micros_since(start));
                                       if (!answer) ++failures;
                                     })});
  }
  const auto total = Clock::now() - begin;
  if (failures != 0) std::printf("  %d sync calls failed\n", failures);
  return figures_of(std::move(latencies), total);
}

Figures run_blocking(const std::shared_ptr<const commands::DesktopCommands>& desktop,
                     const std::string& name, const std::string& arguments, bool answers_error) {
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  int failures = 0;
  std::vector<double> latencies;
  latencies.reserve(kBlockingCalls);
  const auto begin = Clock::now();
  for (int k = 0; k < kBlockingCalls; ++k) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return in_flight < kInFlight; });
      ++in_flight;
    }
    const auto start = Clock::now();
    commands::dispatch_shell_command(
        desktop,
        commands::ShellCall{name, arguments,
                            commands::CommandReply([&, start](commands::CommandAnswer answer) {
                              const double took = micros_since(start);
                              std::lock_guard lock(mutex);
                              latencies.push_back(took);
                              if (answer.has_value() == answers_error) ++failures;
                              --in_flight;
                              changed.notify_all();
                            })});
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return in_flight == 0; });
  const auto total = Clock::now() - begin;
  if (failures != 0) std::printf("  %d blocking calls failed\n", failures);
  return figures_of(std::move(latencies), total);
}

}  // namespace

int main() {
  testing_support::TempFolder folder("desktop-commands-bench");
  ::setenv("TESSARIX_CONFIG_DIR", (folder.path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);

  auto runtime = server::ServerRuntime::start(2);
  if (!runtime) {
    std::printf("the runtime did not start: %s\n", runtime.error().c_str());
    return 1;
  }
  auto wiring = std::make_shared<state::Wiring>();
  wiring->messages = std::make_shared<server::MessageTable>();
  wiring->blocking = &(*runtime)->blocking();
  wiring->platform = state::PlatformFacilities{
      .input_injector = std::make_shared<platform::RecordingInputInjector>(),
      .gamepad_bus = std::make_shared<platform::RecordingGamepadBus>(),
      .media_session = std::make_shared<platform::StandinMediaSession>(),
      .shell_opener = std::make_shared<platform::RecordingShellOpener>(),
      .clipboard = std::make_shared<platform::StandinClipboard>(),
  };
  wiring->media_command_sender = [](std::string_view) { return true; };
  auto interfaces =
      std::make_shared<platform::StandinNetworkInterfaces>(std::vector<platform::InterfaceAddress>{
          {"eth0", platform::Ipv4Address::of(192, 168, 1, 20)}});
  state::CompanionStateOptions options;
  options.wiring = wiring;
  options.data_protection = std::make_shared<platform::StandinDataProtection>();
  options.network_interfaces = interfaces;
  options.trackpad_handler = [](state::TrackpadCommand&&) {};
  auto started = state::try_new_companion_state(std::move(options));
  if (!started) {
    std::printf("the state was not built: %s\n", started.error().c_str());
    return 1;
  }
  auto endpoint = commands::make_server_endpoint(started->state, started->desktop_token);
  // A computer without the Windows components, as the set-up run finds on this platform.
  const std::shared_ptr<platform::WindowsComponents> windows = platform::make_windows_components();
  auto desktop = std::make_shared<const commands::DesktopCommands>(commands::DesktopCommands{
      .endpoint = std::move(endpoint),
      .pairing = started->state,
      .runtime = {},
      .app = nullptr,
      .tasks = (*runtime)->io().get_executor(),
      .launch_server = {},
      .inspect_setup = commands::start_up_checks(windows),
      .start_wait = {},
      .facilities = std::make_shared<const commands::DesktopFacilities>(
          commands::DesktopFacilities{.windows = windows}),
      .application_chooser = nullptr,
  });

  const Figures sync = run_sync(desktop);
  std::printf("sync server_endpoint   x%d: %.0f commands/s, p50 %.1f us, p99 %.1f us\n", kSyncCalls,
              sync.per_second, sync.p50_us, sync.p99_us);
  const Figures deck =
      run_blocking(desktop, "test_deck_action", R"({"action":{"type":"media_play_pause"}})", false);
  std::printf(
      "blocking test_deck_action x%d (%d in flight): %.0f commands/s, p50 %.1f us, "
      "p99 %.1f us\n",
      kBlockingCalls, kInFlight, deck.per_second, deck.p50_us, deck.p99_us);
  // A body that answers at once: what the task and the hop to the pool and back cost alone.
  const Figures hop = run_blocking(desktop, "setup_android_usb", "{}", true);
  std::printf(
      "blocking setup_android_usb x%d (%d in flight, body answers at once): %.0f "
      "commands/s, p50 %.1f us, p99 %.1f us\n",
      kBlockingCalls, kInFlight, hop.per_second, hop.p50_us, hop.p99_us);
  (*runtime)->shutdown();
  return 0;
}
