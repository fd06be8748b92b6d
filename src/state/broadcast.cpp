// broadcast_json: one compact text per message, shared by every receiver, with its routing facts.
#include "state/broadcast.h"

#include "records/json_reader.h"
#include "records/json_writer.h"

namespace tessarix::state {
namespace {

// The deleter of a published text doubles as the carrier of its summary: std::get_deleter finds
// it on exactly the texts that broadcast_json made.
struct SummaryCarrier {
  EventSummary summary;
  void operator()(const std::string* text) const { delete text; }
};

PatchParts patch_parts_of(const records::JsonValue* part) {
  const auto* object = part == nullptr ? nullptr : part->as_object();
  if (object == nullptr) return PatchParts::not_an_object;
  if (object->empty()) return PatchParts::none;
  if (object->size() == 1 && object->contains("system")) return PatchParts::system_only;
  for (const auto& [key, value] : *object) {
    if (key != "music" && key != "lyrics" && key != "system") return PatchParts::other;
  }
  return PatchParts::media_or_metrics;
}

std::optional<PointerRouteKey> pointer_route_of(const records::JsonObject& object,
                                                const std::optional<std::string>& type) {
  if (type == "computer.pointer") {
    return PointerRouteKey{std::nullopt, records::text_member_copy(object, "computerId"),
                           records::text_member_copy(object, "targetToken")};
  }
  if (type != "computer.route") return std::nullopt;
  const auto target_id = records::text_member_copy(object, "targetId");
  if (!target_id) return std::nullopt;
  const auto* event = object.find("event");
  const auto* inner = event != nullptr ? event->as_object() : nullptr;
  if (inner == nullptr || records::text_member_copy(*inner, "type") != "computer.pointer")
    return std::nullopt;
  return PointerRouteKey{target_id, records::text_member_copy(*inner, "computerId"),
                         records::text_member_copy(object, "targetToken")};
}

}  // namespace

EventSummary summarize_client_event(const records::JsonValue& event) {
  EventSummary summary;
  summary.is_json = true;
  const auto* object = event.as_object();
  if (object == nullptr) return summary;
  summary.is_object = true;
  summary.type = records::text_member_copy(*object, "type");
  summary.target_token = records::text_member_copy(*object, "targetToken");
  const auto* desktop_only = object->find("desktopOnly");
  summary.desktop_only =
      desktop_only != nullptr && desktop_only->as_bool() != nullptr && *desktop_only->as_bool();
  if (summary.type == "state.patch") summary.patch = patch_parts_of(object->find("state"));
  summary.pointer_route = pointer_route_of(*object, summary.type);
  return summary;
}

EventSummary summarize_client_event_text(std::string_view text) {
  const auto parsed = records::parse_json_value_text(text);
  if (!parsed) return EventSummary{};
  return summarize_client_event(*parsed);
}

const EventSummary* carried_summary(const std::shared_ptr<const std::string>& event) {
  const auto* carrier = std::get_deleter<SummaryCarrier>(event);
  return carrier == nullptr ? nullptr : &carrier->summary;
}

void broadcast_json(const CompanionState& state, const records::JsonValue& message) {
  // Nobody listening: neither the text nor the summary is worth making.
  if (state.events.receiver_count() == 0) return;
  std::shared_ptr<const std::string> text(new std::string(records::to_compact_text(message)),
                                          SummaryCarrier{summarize_client_event(message)});
  (void)state.events.send_shared(std::move(text));
}

}  // namespace tessarix::state
