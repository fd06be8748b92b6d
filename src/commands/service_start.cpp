// The start guard, the bounded wait and the start-up checks' job.
#include "commands/service_start.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "commands/command_jobs.h"
#include "state/wiring.h"

namespace tessarix::commands {

void start_companion_services_once(const server::CompanionRuntime& runtime,
                                   state::CompanionState state, const ServerLauncher& launch) {
  if (runtime.started->load()) return;
  bool expected = false;
  if (!runtime.starting->compare_exchange_strong(expected, true)) return;
  runtime.startup_error->lock()->reset();
  launch(std::move(state), runtime);
}

ServerLauncher server_launcher(server::ServerRuntime& server_runtime, std::string address) {
  return [&server_runtime, address = std::move(address)](state::CompanionState state,
                                                         server::CompanionRuntime runtime) {
    server::spawn_detached(server_runtime.io().get_executor(),
                           server::run_companion_server(server_runtime, std::move(state),
                                                        std::move(runtime), address));
  };
}

boost::asio::awaitable<StartupChecks> await_startup_checks(
    std::shared_ptr<const DesktopCommands> commands) {
  auto& pool = state::blocking_pool(*commands->pairing.wiring);
  auto job = [commands] {
    return commands->inspect_setup(commands->pairing, commands->runtime.started->load());
  };
  auto outcome = co_await run_guarded_job(pool, std::move(job));
  if (!outcome) co_return std::unexpected(std::string(kSetupInspectionFailed) + outcome.error());
  co_return std::move(*outcome);
}

boost::asio::awaitable<StartupChecks> start_companion_services(
    std::shared_ptr<const DesktopCommands> commands) {
  start_companion_services_once(commands->runtime, commands->pairing, commands->launch_server);
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer pause(executor);
  const server::CompanionRuntime& runtime = commands->runtime;
  for (int attempt = 0; attempt < commands->start_wait.attempts; ++attempt) {
    if (runtime.started->load()) break;
    // The slot is read only while nothing serves: an error of an earlier task is never taken
    // for the answer once a later one serves.
    if (auto failure = *runtime.startup_error->lock()) {
      co_return std::unexpected(std::string(kServicesCouldNotStart) + *failure);
    }
    pause.expires_after(commands->start_wait.pause);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  if (!runtime.started->load()) co_return std::unexpected(std::string(kServicesDidNotStart));
  co_return co_await await_startup_checks(std::move(commands));
}

}  // namespace tessarix::commands
