// Pointer route keys and the outgoing pointer coalescing of the session writer.
#include "server/session_writer.h"

#include <utility>

#include "records/json_reader.h"

namespace tessarix::server {
namespace {

std::optional<std::string> text_member(const records::JsonObject& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr || value->as_text() == nullptr) return std::nullopt;
  return *value->as_text();
}

bool has_type(const records::JsonObject& object, std::string_view type) {
  const auto found = text_member(object, "type");
  return found && *found == type;
}

}  // namespace

std::optional<PointerRouteKey> pointer_route_key(std::string_view text) {
  // Most events are no pointer events; only those that could be are parsed.
  if (text.find("computer.") == std::string_view::npos) return std::nullopt;
  auto parsed = records::parse_json_value_text(text);
  if (!parsed) return std::nullopt;
  const auto* object = parsed->as_object();
  if (object == nullptr) return std::nullopt;
  if (has_type(*object, "computer.pointer")) {
    return PointerRouteKey{std::nullopt, text_member(*object, "computerId"),
                           text_member(*object, "targetToken")};
  }
  if (has_type(*object, "computer.route")) {
    const auto* event = object->find("event");
    const auto* inner = event != nullptr ? event->as_object() : nullptr;
    if (inner == nullptr || !has_type(*inner, "computer.pointer")) return std::nullopt;
    return PointerRouteKey{text_member(*object, "targetId"), text_member(*inner, "computerId"),
                           text_member(*object, "targetToken")};
  }
  return std::nullopt;
}

CoalescedEvents coalesce_outgoing_pointer_events(EventText text, EventReceiver& events,
                                                 const DeliveryCheck& deliver) {
  const auto held_key = pointer_route_key(*text);
  if (!held_key) return {std::move(text), std::nullopt};
  while (true) {
    auto received = events.try_receive();
    if (received.status == runtime::ReceiveStatus::lagged) continue;
    if (received.status != runtime::ReceiveStatus::message) break;
    if (!deliver(*received.message)) continue;
    if (pointer_route_key(*received.message) == held_key) {
      text = std::move(received.message);
      continue;
    }
    return {std::move(text), std::move(received.message)};
  }
  return {std::move(text), std::nullopt};
}

bool is_still_paired(const state::CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  return data->registry.contains(token);
}

}  // namespace tessarix::server
