// The headless runner.
#include "main/headless_companion.h"

#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <utility>

#include "deck_actions/deck_icons.h"
#include "main/companion_wiring.h"
#include "runtime/fatal.h"
#include "second_screen/display_manager.h"
#include "server/companion_server.h"
#include "core/server_addresses.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/pairing.h"

namespace tessarix::main {
namespace {

constexpr std::string_view kRuler = "=======================================================";

void write_standard_output(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::optional<std::string_view> environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Never destroyed, and held here so that the leak check sees it in use: the detached worker
// threads (trackpad, gamepad, keyboard) still hold the facilities after the runner returns, and
// closing the X display under them while the process exits crashes it.
const state::PlatformFacilities* process_facilities = nullptr;
// Never destroyed either: a copy of the state keeps the worker threads' channels open, so they stay
// parked while the process exits instead of ending under it (a thread that ends while the exit's
// leak check runs has handed back its OpenSSL thread state only halfway).
const state::CompanionState* process_state = nullptr;

}  // namespace

std::uint16_t headless_port(std::optional<std::string_view> variable) {
  if (!variable) return server::kDefaultBasePort;
  std::string_view digits = *variable;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return server::kDefaultBasePort;
  std::uint32_t value = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return server::kDefaultBasePort;
    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    if (value > 65535) return server::kDefaultBasePort;
  }
  return static_cast<std::uint16_t>(value);
}

std::string headless_banner(std::uint16_t port, std::string_view pin, std::string_view expires_at) {
  const std::string port_text = std::to_string(port);
  std::string banner;
  const auto line = [&banner](std::string_view text) {
    banner += text;
    banner += '\n';
  };
  line(kRuler);
  line("  Tessarix Companion (Headless Mode)");
  line(kRuler);
  line("  Listening on http://0.0.0.0:" + port_text);
  line("  WebSocket:    ws://0.0.0.0:" + port_text + "/ws");
  line("  Pairing PIN:  " + std::string(pin));
  line("  Expires At:   " + std::string(expires_at));
  line(kRuler);
  line("  Press Ctrl+C to terminate");
  return banner;
}

void run_headless_companion(server::ServerRuntime& runtime) {
  const std::uint16_t port = headless_port(environment_value(kPortVariable));
  const std::string bind_address = "0.0.0.0:" + std::to_string(port);

  // The deck file is checked against the wiring's action rules while the state is built.
  process_facilities = new state::PlatformFacilities(make_platform_facilities());
  state::CompanionStateOptions options;
  options.wiring = make_companion_wiring(runtime.blocking(), runtime.io(), *process_facilities);
  auto started = state::new_companion_state(std::move(options));
  install_second_screen_frame_sink(started.state);
  // The stored icons through the icon store's own load: only files that decode are served.
  deck_actions::load_stored_custom_icons(started.state);
  const state::PairingSession session = state::start_pairing(started.state);
  process_state = new state::CompanionState(started.state);

  // The signals are caught from before the banner on, so that a SIGINT sent as soon as the
  // banner shows ends the wait instead of the process.
  boost::asio::signal_set signals(runtime.io());
  boost::system::error_code interrupt_error;
  boost::system::error_code terminate_error;
  signals.add(SIGINT, interrupt_error);
  signals.add(SIGTERM, terminate_error);

  write_standard_output(headless_banner(port, session.pin, session.expires_at));

  // The server reports its own failures on standard error; the runner waits for the signal
  // either way, with the banner left as printed.
  server::spawn_detached(
      runtime.io().get_executor(),
      server::run_companion_server_at(runtime, std::move(started.state), bind_address));

  // Without the handlers there is nothing to wait for: the shutdown follows at once.
  if (!interrupt_error && !terminate_error) {
    auto signalled = std::make_shared<std::promise<void>>();
    auto waited = signalled->get_future();
    signals.async_wait(
        [signalled](const boost::system::error_code&, int) { signalled->set_value(); });
    waited.wait();
  }

  // The virtual display's monitors go with the program.
  if (process_state->wiring && process_state->wiring->displays) {
    second_screen::stop_all_second_screens(*process_state->wiring->displays);
  }
  write_standard_output(kShutdownText);
}

std::unique_ptr<server::ServerRuntime> start_server_runtime() {
  auto server_runtime = server::ServerRuntime::start(server::io_thread_count_for_machine());
  if (!server_runtime) {
    runtime::stop_program("the asynchronous runtime failed to start: " + server_runtime.error());
  }
  return std::move(*server_runtime);
}

int run_headless_mode() {
  const auto server_runtime = start_server_runtime();
  run_headless_companion(*server_runtime);
  server_runtime->shutdown();
  return 0;
}

}  // namespace tessarix::main
