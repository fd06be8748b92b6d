// A small program for the OBS integration tests: it runs the OBS client alone (settings from
// obs.json of TESSARIX_CONFIG_DIR), and once the client is identified it runs the deck actions
// given as a JSON array in its argument through the deck's OBS action runner (obs::run_obs_action
// over the wiring's command slot, as the program's wiring holds it), as a button press would. It
// prints every client message the state broadcasts ("event <json>") and every action outcome
// ("action ok" / "action error <text>"), and ends when its standard input closes.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "obs/obs_client.h"
#include "obs/obs_requests.h"
#include "records/json_reader.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/wiring.h"

namespace {

using namespace tessarix;

void print_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

bool obs_connected(const state::CompanionState& state) {
  return state.state->lock()->snapshot.obs.is_connected;
}

}  // namespace

int main(int argc, char** argv) {
  records::JsonArray actions;
  if (argc > 1) {
    auto parsed = records::parse_json_value_text(argv[1]);
    if (!parsed || !parsed->is_array()) {
      std::cerr << "usage: obs_action_probe '[{\"type\":\"obs_record_toggle\"}, ...]'\n";
      return 2;
    }
    actions = *parsed->as_array();
  }
  // The probe's own wiring: only the slot the client leaves its channel in.
  auto obs_commands = std::make_shared<obs::ObsCommandSlot>();
  auto wiring = std::make_shared<state::Wiring>();
  wiring->obs_commands = obs_commands;
  state::CompanionStateOptions options;
  options.wiring = wiring;
  auto started = state::try_new_companion_state(std::move(options));
  if (!started) {
    std::cerr << started.error() << '\n';
    return 1;
  }
  const state::CompanionState state = started->state;
  auto events = state.events.subscribe();

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  obs::start_obs_client(io.get_executor(), state);
  std::jthread runner([&io] { io.run(); });

  std::atomic<bool> input_closed = false;
  std::thread input([&input_closed] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    input_closed = true;
  });

  bool actions_run = false;
  while (!input_closed) {
    for (auto received = events.try_receive(); received.status == runtime::ReceiveStatus::message;
         received = events.try_receive()) {
      print_line("event " + received.message->text);
    }
    if (!actions_run && obs_connected(state)) {
      actions_run = true;
      for (const auto& action : actions) {
        auto outcome = obs::run_obs_action(*obs_commands, action);
        print_line(outcome ? "action ok" : "action error " + outcome.error());
      }
    }
    // A probe, not a test: polling the broadcast here keeps it to one thread of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  input.join();
  work.reset();
  io.stop();
  runner.join();
  return 0;
}
