// The relay side of the computer link: hellos and departures from the server's sessions.
#include "computer_link/computer_link.h"

#include <utility>

#include "computer_link/arrangement_store.h"
#include "computer_link/computer_input.h"
#include "computer_link/computer_link_store.h"
#include "computer_link/display_topology.h"
#include "computer_link/edge_crossing.h"
#include "computer_link/inbound_computers.h"
#include "computer_link/inbound_input.h"
#include "computer_link/link_client.h"
#include "platform/input_capture.h"
#include "records/json_value.h"
#include "runtime/clock.h"
#include "state/wiring.h"

namespace tessarix::computer_link {
namespace {

using records::JsonValue;

}  // namespace

void ComputerLink::attach_events(runtime::BroadcastSender<records::ClientEvent> events) {
  set_computer_broadcaster(connections_, std::move(events));
}

std::expected<void, std::string> ComputerLink::accept_linked_computer_hello(
    const state::LinkedComputerHello& hello, const std::string& token,
    const std::string& connection_id) {
  const auto update = lock_computer_update(connections_);
  return computer_link::accept_linked_computer_hello(connections_,
                                                     LinkedComputerHello{
                                                         .computer_id = hello.computer_id,
                                                         .computer_name = hello.computer_name,
                                                         .device_token = token,
                                                         .connection_id = connection_id,
                                                         .topology = hello.topology,
                                                         .layout = hello.layout,
                                                     });
}

void ComputerLink::drop_inbound_computer(const std::string& token,
                                         const std::string& connection_id) {
  computer_link::drop_inbound_computer(connections_, token, connection_id);
}

std::shared_ptr<ComputerLink> computer_link_of(const state::CompanionState& state) {
  if (!state.computer_control) return nullptr;
  const std::shared_ptr<state::ComputerEventRelay> relay = *state.computer_control->lock();
  return std::dynamic_pointer_cast<ComputerLink>(relay);
}

}  // namespace tessarix::computer_link

namespace tessarix::computer_link {

std::shared_ptr<ComputerLink> start_computer_link(const state::CompanionState& state,
                                                  ComputerLinkSetup setup) {
  const TopologySource topology = display_topology_source(setup.displays, setup.injector);
  auto input = std::make_shared<ComputerInput>(ComputerInputOptions{
      .injector = setup.injector,
      .topology = topology,
      .keyboard = named_key_path(setup.injector),
      .clock = runtime::system_clock(),
  });
  auto held = std::make_shared<InboundComputerInput>(
      input, state.wiring ? state.wiring->media_command_sender : MediaCommandRunner{});
  // The tasks say what this computer is and shows from the link's own wiring below.
  LinkClientOptions client;
  ComputerLinkWiring wiring{
      .start_link_task = make_link_task_starter(setup.executor, std::move(client)),
      .release_held_input = [held](std::string_view key) { release_held_input(*held, key); },
      .desktop_id = setup.desktop_id,
      .display_name = setup.display_name,
      .clock = runtime::system_clock(),
      .local_topology = topology,
      .apply_remote_input =
          [held](const JsonValue& message, std::string_view key) {
            return apply_inbound_computer_input(*held, message, key);
          },
  };
  auto connections = new_computer_links_runtime(load_computer_links(std::move(setup.protection)),
                                                load_computer_layout(), std::move(wiring));
  auto capture = new_computer_capture(
      connections.layout, connections,
      ComputerCaptureWiring{
          .source = setup.capture_source ? setup.capture_source : platform::make_input_capture(),
          .input = input,
          .handlers = remote_input_handlers(),
          .clock = runtime::system_clock(),
          .run_later = make_delayed_runner(setup.executor),
      });
  auto link = std::make_shared<ComputerLink>(connections, std::move(input), capture,
                                             std::move(setup.pairing_network));
  state::register_computer_event_relay(state, link);
  connect_all_linked_computers(connections);
  return link;
}

}  // namespace tessarix::computer_link
