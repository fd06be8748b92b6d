// The routing facts of a client event, read from its value or, for a finished text, from the text.
#include "records/client_event.h"

#include <utility>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"

namespace tessarix::records {
namespace {

PatchParts patch_parts_of(const JsonValue* part) {
  const auto* object = part == nullptr ? nullptr : part->as_object();
  if (object == nullptr) return PatchParts::not_an_object;
  if (object->empty()) return PatchParts::none;
  if (object->size() == 1 && object->contains("system")) return PatchParts::system_only;
  for (const auto& [key, value] : *object) {
    if (key != "music" && key != "lyrics" && key != "system") return PatchParts::other;
  }
  return PatchParts::media_or_metrics;
}

std::optional<PointerRouteKey> pointer_route_of(const JsonObject& object,
                                                const std::optional<std::string>& type) {
  if (type == "computer.pointer") {
    return PointerRouteKey{std::nullopt, text_member_copy(object, "computerId"),
                           text_member_copy(object, "targetToken")};
  }
  if (type != "computer.route") return std::nullopt;
  const auto target_id = text_member_copy(object, "targetId");
  if (!target_id) return std::nullopt;
  const auto* event = object.find("event");
  const auto* inner = event != nullptr ? event->as_object() : nullptr;
  if (inner == nullptr || text_member_copy(*inner, "type") != "computer.pointer")
    return std::nullopt;
  return PointerRouteKey{target_id, text_member_copy(*inner, "computerId"),
                         text_member_copy(object, "targetToken")};
}

}  // namespace

EventSummary summarize_client_event(const JsonValue& event) {
  EventSummary summary;
  summary.is_json = true;
  const auto* object = event.as_object();
  if (object == nullptr) return summary;
  summary.is_object = true;
  summary.type = text_member_copy(*object, "type");
  summary.target_token = text_member_copy(*object, "targetToken");
  const auto* desktop_only = object->find("desktopOnly");
  summary.desktop_only =
      desktop_only != nullptr && desktop_only->as_bool() != nullptr && *desktop_only->as_bool();
  if (summary.type == "state.patch") summary.patch = patch_parts_of(object->find("state"));
  summary.pointer_route = pointer_route_of(*object, summary.type);
  return summary;
}

EventSummary summarize_client_event_text(std::string_view text) {
  const auto parsed = parse_json_value_text(text);
  if (!parsed) return EventSummary{};
  return summarize_client_event(*parsed);
}

ClientEvent client_event_of(const JsonValue& message) {
  return ClientEvent{to_compact_text(message), summarize_client_event(message)};
}

ClientEvent client_event_of_text(std::string text) {
  auto summary = summarize_client_event_text(text);
  return ClientEvent{std::move(text), std::move(summary)};
}

}  // namespace tessarix::records
