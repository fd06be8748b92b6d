// The relay side of the computer link: hellos and departures from the server's sessions.
#include "computer_link/computer_link.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "computer_link/arrangement_store.h"
#include "computer_link/computer_input.h"
#include "computer_link/computer_link_store.h"
#include "computer_link/display_topology.h"
#include "computer_link/inbound_computers.h"
#include "computer_link/link_client.h"
#include "records/json_value.h"
#include "runtime/clock.h"

namespace tessarix::computer_link {
namespace {

using records::JsonObject;
using records::JsonValue;

// The mouse buttons each controlling computer holds down here, by the key its input is recorded
// under, so that a computer that loses control or goes away never leaves a button pressed.
// Keys are not forwarded yet (the keyboard path is empty), so buttons are all there is to hold.
class HeldButtons {
 public:
  explicit HeldButtons(std::shared_ptr<ComputerInput> input) : input_(std::move(input)) {}

  std::expected<void, std::string> apply(const JsonValue& message, std::string_view key) {
    auto applied = inject_computer_input(*input_, message);
    if (!applied) return applied;
    const JsonObject* object = message.as_object();
    if (object == nullptr || records::text_member_or_empty(message, "type") != "computer.button") {
      return applied;
    }
    const std::string button(records::text_member_or_empty(message, "button"));
    const JsonValue* down = object->find("down");
    const bool pressed = down != nullptr && down->as_bool() && *down->as_bool();
    std::lock_guard lock(mutex_);
    if (pressed) {
      held_[std::string(key)].insert(button);
    } else if (auto found = held_.find(key); found != held_.end()) {
      found->second.erase(button);
      if (found->second.empty()) held_.erase(found);
    }
    return applied;
  }

  void release(std::string_view key) {
    std::set<std::string> buttons;
    {
      std::lock_guard lock(mutex_);
      auto found = held_.find(key);
      if (found == held_.end()) return;
      buttons = std::move(found->second);
      held_.erase(found);
    }
    for (const std::string& button : buttons) {
      (void)inject_computer_input(
          *input_, JsonValue(JsonObject{{"type", JsonValue(std::string("computer.button"))},
                                        {"button", JsonValue(button)},
                                        {"down", JsonValue(false)}}));
    }
  }

 private:
  std::shared_ptr<ComputerInput> input_;
  std::mutex mutex_;
  std::map<std::string, std::set<std::string>, std::less<>> held_;
};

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
      .keyboard = {},
      .clock = runtime::system_clock(),
  });
  auto held = std::make_shared<HeldButtons>(input);
  // The tasks say what this computer is and shows from the link's own wiring below.
  LinkClientOptions client;
  ComputerLinkWiring wiring{
      .start_link_task = make_link_task_starter(setup.executor, std::move(client)),
      .release_held_input = [held](std::string_view key) { held->release(key); },
      .desktop_id = setup.desktop_id,
      .display_name = setup.display_name,
      .clock = runtime::system_clock(),
      .local_topology = topology,
      .apply_remote_input = [held](const JsonValue& message,
                                   std::string_view key) { return held->apply(message, key); },
  };
  auto connections = new_computer_links_runtime(load_computer_links(std::move(setup.protection)),
                                                load_computer_layout(), std::move(wiring));
  auto link = std::make_shared<ComputerLink>(connections, std::move(input));
  state::register_computer_event_relay(state, link);
  connect_all_linked_computers(connections);
  return link;
}

}  // namespace tessarix::computer_link
