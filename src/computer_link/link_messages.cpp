// The link client's messages: the three it builds itself, the merging of queued pointer texts,
// and the handling of one text the other computer sent, with the order of its tests.
#include <algorithm>
#include <array>
#include <utility>

#include "computer_link/arrangement_geometry.h"
#include "computer_link/arrangement_sharing.h"
#include "computer_link/computer_control.h"
#include "computer_link/computer_messages.h"
#include "computer_link/inbound_computers.h"
#include "computer_link/link_client.h"
#include "computer_link/relay_routes.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "runtime/log.h"
#include "state/link_helpers.h"

namespace tessarix::computer_link {
namespace {

using records::JsonObject;
using records::JsonValue;
using records::text_member;

// Input with which the other computer, or one behind it, drives this computer.
constexpr std::array<std::string_view, 6> kLinkInputTypes = {"computer.key",     "computer.media",
                                                         "computer.button",  "computer.scroll",
                                                         "computer.pointer", "computer.gesture"};
// What a linked computer may have relayed through this one: its input and the control hand-over.
constexpr std::array<std::string_view, 8> kRelayedTypes = {"computer.key",
                                                           "computer.media",
                                                           "computer.button",
                                                           "computer.scroll",
                                                           "computer.pointer",
                                                           "computer.gesture",
                                                           "computer.control.release",
                                                           "computer.control.takeover"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& types, std::string_view type) {
  return std::ranges::find(types, type) != types.end();
}

void log_with_prefix(std::string_view prefix, std::string_view text) {
  std::string line(prefix);
  line += runtime::log_escaped(text);
  runtime::log_line(line);
}

// Only an arrangement about the other computer itself is taken, named exactly by the link's id.
void apply_layout_message(const ComputerConnections& connections,
                          const records::StoredComputerLink& link, const JsonValue& message) {
  const std::string* computer_id = text_member(message, "computerId");
  if (computer_id == nullptr || *computer_id != link.id) return;
  const auto layout = state::computer_layout_from_value(message.get("layout"));
  if (!layout) return;
  const auto applied = apply_shared_arrangement(connections, link.id, link.name, *layout);
  if (!applied) log_with_prefix(kSharedArrangementRejected, applied.error());
}

// An event the other computer asks this one to pass on to a computer behind it: only for a
// source the sender may speak for, never back to the source or to this computer, only to a
// computer that is reachable and enabled in the arrangement, and only input or control.
void relay_route_message(const ComputerConnections& connections,
                         const records::StoredComputerLink& link, const JsonValue& message) {
  const std::string* target = text_member(message, "targetId");
  const JsonValue* event = message.get("event");
  if (target == nullptr || event == nullptr) return;
  const std::string* claimed = text_member(*event, "computerId");
  const std::string source = claimed != nullptr ? *claimed : link.id;
  if (!is_authorized_computer_source(connections, source, link.id) || *target == source) return;
  if (*target == connections.wiring->desktop_id) return;
  if (!is_computer_reachable(connections, *target) || !is_enabled_in_layout(connections, *target))
    return;
  const std::string* event_type = text_member(*event, "type");
  if (event_type == nullptr || !is_one_of(kRelayedTypes, *event_type)) return;
  // A text "type" was found, so the event is an object.
  JsonObject relayed = *event->as_object();
  relayed.insert("computerId", JsonValue(source));
  (void)send_computer_input(connections, *target, std::move(relayed));
}

void apply_remote_input_message(const ComputerConnections& connections,
                                const records::StoredComputerLink& link, const JsonValue& message) {
  const std::string* claimed = text_member(message, "computerId");
  const std::string source = claimed != nullptr ? *claimed : link.id;
  if (!is_authorized_computer_source(connections, source, link.id)) return;
  const std::string holder = remote_held_input_key(source);
  const auto handled = handle_remote_computer_input(connections, source, holder, message);
  if (!handled) log_with_prefix(kReverseInputRejected, handled.error());
}

void dispatch_link_message(const ComputerConnections& connections,
                           const records::StoredComputerLink& link, const JsonValue& message) {
  const std::string* type = text_member(message, "type");
  if (type == nullptr) return;
  if (*type == "computer.displays") {
    auto topology =
        take_valid_topology(state::display_topology_from_value(message.get("topology")));
    if (topology) update_session_topology(connections, link.id, std::move(*topology));
    return;
  }
  if (*type == "computer.layout") return apply_layout_message(connections, link, message);
  if (*type == "computer.peers") return handle_computer_peers(connections, link.id, message);
  if (*type == "computer.route") return relay_route_message(connections, link, message);
  if (*type == "computer.control.takeover") {
    // The other side took its input back: control returns to this computer.
    const std::string* computer_id = text_member(message, "computerId");
    if (computer_id != nullptr && is_authorized_computer_source(connections, *computer_id, link.id))
      signal_local_control(connections);
    return;
  }
  if (*type == "computer.control.release") {
    const std::string* computer_id = text_member(message, "computerId");
    if (computer_id != nullptr && is_authorized_computer_source(connections, *computer_id, link.id))
      release_control_from(connections, *computer_id);
    return;
  }
  if (is_one_of(kLinkInputTypes, *type)) apply_remote_input_message(connections, link, message);
}

}  // namespace

std::string client_hello_text(std::string_view local_id, std::string_view local_name,
                              const records::DisplayTopology& topology,
                              const records::ComputerLayout& layout) {
  const JsonObject hello{
      {"type", JsonValue("client.hello")},
      {"platform", JsonValue("computer")},
      {"computerId", JsonValue(local_id)},
      {"computerName", JsonValue(local_name)},
      {"topology", records::display_topology_to_value(topology)},
      {"layout", records::computer_layout_to_value(layout)},
  };
  return records::to_compact_text(JsonValue(hello));
}

std::string computer_layout_text(std::string_view local_id, std::string_view local_name,
                                 const records::ComputerLayout& layout) {
  const JsonObject message{
      {"type", JsonValue("computer.layout")},
      {"computerId", JsonValue(local_id)},
      {"computerName", JsonValue(local_name)},
      {"layout", records::computer_layout_to_value(layout)},
  };
  return records::to_compact_text(JsonValue(message));
}

std::string displays_get_text(const records::DisplayTopology& topology) {
  const JsonObject message{
      {"type", JsonValue("computer.displays.get")},
      {"topology", records::display_topology_to_value(topology)},
  };
  return records::to_compact_text(JsonValue(message));
}

std::optional<records::DisplayTopology> take_valid_topology(
    std::optional<records::DisplayTopology> topology) {
  if (!topology || !is_valid_topology(*topology)) return std::nullopt;
  return topology;
}

PointerWrites latest_pointer_message(std::string first, LinkOutgoingReceiver& queue) {
  const auto route = pointer_route_key(first);
  PointerWrites writes{.now = std::move(first), .then = std::nullopt};
  if (!route) return writes;
  for (;;) {
    auto next = queue.try_receive();
    if (!next) return writes;
    if (pointer_route_key(*next) != route) {
      writes.then = std::move(*next);
      return writes;
    }
    writes.now = std::move(*next);
  }
}

LinkTextOutcome handle_link_text(const ComputerConnections& connections,
                                 const records::StoredComputerLink& link, std::string_view text) {
  auto update = lock_computer_update(connections);
  {
    auto sessions = connections.sessions->lock();
    if (!sessions->contains(link.id)) return LinkTextOutcome::session_gone;
  }
  const auto message = records::parse_json_value_text(text);
  if (message) dispatch_link_message(connections, link, *message);
  return LinkTextOutcome::handled;
}

}  // namespace tessarix::computer_link
