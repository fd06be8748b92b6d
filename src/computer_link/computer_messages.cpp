// The handlers of the computer-link family inside the client message dispatcher.
#include "computer_link/computer_messages.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/arrangement_sharing.h"
#include "computer_link/computer_control.h"
#include "computer_link/computer_link.h"
#include "computer_link/display_topology.h"
#include "computer_link/inbound_computers.h"
#include "computer_link/relay_routes.h"
#include "records/json_value.h"
#include "runtime/log.h"
#include "dispatch/dispatcher.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/link_helpers.h"
#include "state/registry.h"
#include "state/wiring.h"

namespace tessarix::computer_link {
namespace {

using records::JsonObject;
using records::JsonValue;

constexpr std::array<std::string_view, 6> kInputTypes = {
    "computer.key",    "computer.media",   "computer.button",
    "computer.scroll", "computer.pointer", "computer.gesture",
};
constexpr std::string_view kControlRelease = "computer.control.release";
constexpr std::string_view kControlTakeover = "computer.control.takeover";

bool is_input_type(std::string_view type) {
  for (const std::string_view input : kInputTypes) {
    if (type == input) return true;
  }
  return false;
}

bool is_control_type(std::string_view type) {
  return type == kControlRelease || type == kControlTakeover;
}

const std::string* text_of(const JsonObject& object, std::string_view key) {
  return records::text_member(object, key);
}

// This computer's displays: the link's own source in the desktop program, else the platform's
// facilities (headless mode still answers a linked computer's question).
std::optional<records::DisplayTopology> local_topology(const state::CompanionState& state,
                                                       const ComputerLink* link) {
  if (link != nullptr && link->connections().wiring && link->connections().wiring->local_topology) {
    return link->connections().wiring->local_topology();
  }
  if (!state.wiring || !state.wiring->platform.input_injector) return std::nullopt;
  const state::PlatformFacilities& platform = state.wiring->platform;
  return display_topology_source(platform.displays, platform.input_injector)();
}

// {"type": "computer.displays", "targetToken", "topology"} to the sender alone.
void answer_displays(const state::CompanionState& state, const std::string& token,
                     const ComputerLink* link) {
  const auto topology = local_topology(state, link);
  if (!topology) return;
  state::broadcast_json(state, JsonValue(JsonObject{
                                   {"type", JsonValue(std::string("computer.displays"))},
                                   {"targetToken", JsonValue(token)},
                                   {"topology", records::display_topology_to_value(*topology)},
                               }));
}

// The sender and source of an input or control message, once the sender is a linked computer
// that may speak for the source.
struct Speaker {
  std::string sender;
  std::string source;
};

std::optional<Speaker> authorised_speaker(const ComputerConnections& links,
                                          const std::string& token, const std::string* named) {
  auto sender = linked_computer_id_for_token(links, token);
  if (!sender) return std::nullopt;
  std::string source = named != nullptr ? *named : *sender;
  if (!is_authorized_computer_source(links, source, *sender)) return std::nullopt;
  return Speaker{std::move(*sender), std::move(source)};
}

// The input group and the two control types: the "computer control" lock is held for the whole
// handler, the update lock inside it.
void handle_input_or_control(const server::ClientMessage& message, std::string_view type) {
  const auto slot = message.state.computer_control->lock();
  const auto link = std::dynamic_pointer_cast<ComputerLink>(*slot);
  if (!link) return;
  const ComputerConnections& links = link->connections();
  const auto update = lock_computer_update(links);
  const std::string* named = text_of(message.object, "computerId");
  if (is_control_type(type)) {
    // A control message names its computer; one without a text id speaks for nobody.
    if (named == nullptr) return;
    if (!authorised_speaker(links, message.token, named)) return;
    if (type == kControlTakeover) {
      signal_local_control(links);
    } else {
      release_control_from(links, *named);
    }
    return;
  }
  const auto speaker = authorised_speaker(links, message.token, named);
  if (!speaker) return;
  const std::string label = speaker->source == speaker->sender
                                ? message.token
                                : std::string(kRemoteHeldInputPrefix) + speaker->source;
  const auto applied =
      handle_remote_computer_input(links, speaker->source, label, JsonValue(message.object));
  if (!applied) runtime::log_line(std::string(kComputerInputRejected) + applied.error());
}

// The prologue of the messages that let the "computer control" lock go at once: runs `body`
// with the link and the sending computer, under the update lock; nothing without a link (headless)
// or when the token is not a linked computer's inbound connection.
template <class Body>
void with_link_sender(const server::ClientMessage& message, Body body) {
  const auto link = computer_link_of(message.state);
  if (!link) return;
  const ComputerConnections& links = link->connections();
  const auto update = lock_computer_update(links);
  const auto sender = linked_computer_id_for_token(links, message.token);
  if (!sender) return;
  body(links, *sender);
}

// "computer.route": an event for a third computer, forwarded with its source named.
void handle_route(const server::ClientMessage& message) {
  with_link_sender(message, [&](const ComputerConnections& links, const std::string& sender) {
    const std::string* target = text_of(message.object, "targetId");
    const JsonValue* event = message.object.find("event");
    if (event == nullptr || target == nullptr) return;
    const JsonObject* event_object = event->as_object();
    const std::string* inner_type = event_object ? text_of(*event_object, "type") : nullptr;
    const std::string* named = event_object ? text_of(*event_object, "computerId") : nullptr;
    const std::string source = named != nullptr ? *named : sender;
    if (!is_authorized_computer_source(links, source, sender)) return;
    if (*target == source) return;
    if (*target == links.wiring->desktop_id) return;
    if (!is_computer_reachable(links, *target)) return;
    if (!is_enabled_in_layout(links, *target) || inner_type == nullptr) return;
    if (!is_input_type(*inner_type) && !is_control_type(*inner_type)) return;
    // A relayed control message must itself say whose it is.
    if (is_control_type(*inner_type) && (named == nullptr || *named != source)) return;
    JsonObject forwarded = *event_object;
    forwarded.insert("computerId", JsonValue(source));
    send_computer_input(links, *target, std::move(forwarded));
  });
}

void handle_peers(const server::ClientMessage& message) {
  with_link_sender(message, [&](const ComputerConnections& links, const std::string& sender) {
    handle_computer_peers(links, sender, JsonValue(message.object));
  });
}

void handle_layout(const server::ClientMessage& message) {
  with_link_sender(message, [&](const ComputerConnections& links, const std::string& sender) {
    const std::string* id = text_of(message.object, "computerId");
    const std::string* name = text_of(message.object, "computerName");
    const auto layout = state::computer_layout_from_value(message.object.find("layout"));
    if (id == nullptr || *id != sender || name == nullptr || !layout) return;
    const auto applied = apply_shared_arrangement(links, sender, *name, *layout);
    if (!applied) runtime::log_line(std::string(kSharedArrangementRejected) + applied.error());
  });
}

void handle_displays_get(const server::ClientMessage& message) {
  if (!state::is_paired_computer(message.state, message.token)) return;
  std::shared_ptr<ComputerLink> link;
  if (auto topology = state::display_topology_from_value(message.object.find("topology"))) {
    const auto slot = message.state.computer_control->lock();
    link = std::dynamic_pointer_cast<ComputerLink>(*slot);
    if (link) {
      const auto update = lock_computer_update(link->connections());
      update_inbound_topology(link->connections(), message.token, std::move(*topology));
    }
  } else {
    link = computer_link_of(message.state);
  }
  answer_displays(message.state, message.token, link.get());
}

void handle_hello(const server::ClientMessage& message) {
  if (!state::is_paired_computer(message.state, message.token)) return;
  const auto link = computer_link_of(message.state);
  answer_displays(message.state, message.token, link.get());
}

using Handler = void (*)(const server::ClientMessage&);

server::MessageHandler run(Handler handler) {
  return [handler](server::ClientMessage message) -> boost::asio::awaitable<void> {
    handler(message);
    co_return;
  };
}

server::MessageHandler run_input_or_control(std::string_view type) {
  return [type](server::ClientMessage message) -> boost::asio::awaitable<void> {
    handle_input_or_control(message, type);
    co_return;
  };
}

}  // namespace

void add_computer_message_handlers(server::MessageTable& table) {
  for (const std::string_view type : kInputTypes) table.add(type, run_input_or_control(type));
  table.add(kControlRelease, run_input_or_control(kControlRelease));
  table.add(kControlTakeover, run_input_or_control(kControlTakeover));
  table.add("computer.route", run(handle_route));
  table.add("computer.peers", run(handle_peers));
  table.add("computer.layout", run(handle_layout));
  table.add("computer.displays.get", run(handle_displays_get));
  table.add("client.hello", run(handle_hello));
}

}  // namespace tessarix::computer_link
