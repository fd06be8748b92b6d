// Deck action checks and the obs-websocket request builders.
#include "obs/obs_requests.h"

#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "obs/base64_text.h"
#include "records/text_decoding.h"
#include "runtime/random.h"

namespace tessarix::obs {
namespace {

using records::JsonObject;
using records::JsonValue;

constexpr std::uint64_t kRequestOp = 6;

std::string random_suffix() {
  return runtime::new_uuid_v4_or_stop().simple();
}

JsonValue request(std::string request_type, std::string request_id,
                  std::optional<JsonObject> request_data) {
  JsonObject d;
  if (request_data) d.insert("requestData", std::move(*request_data));
  d.insert("requestId", std::move(request_id));
  d.insert("requestType", std::move(request_type));
  return JsonObject{{"d", std::move(d)}, {"op", kRequestOp}};
}

// A JSON integer that fits a signed 64-bit value; fractions and larger values do not.
std::optional<std::int64_t> signed_integer_of(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* negative = value->as_i64()) return *negative;
  if (const auto* positive = value->as_u64()) {
    if (*positive > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(*positive);
  }
  return std::nullopt;
}

// An optional sign, then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars takes "-" but not "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> decode_scene_name(std::string_view encoded) {
  auto name = decode_base64(encoded);
  if (!name || !records::is_valid_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace

std::expected<ObsDeckCommand, std::string> obs_command_of_action(const JsonValue& action) {
  const std::string* type_text = records::text_member(action, "type");
  const std::string_view type = type_text == nullptr ? std::string_view() : *type_text;
  if (type == "obs_scene_switch") {
    const auto* scene = records::text_member(action, "sceneName");
    if (scene == nullptr) return std::unexpected(std::string(kMissingSceneNameInSwitch));
    return SceneSwitch{*scene};
  }
  if (type == "obs_source_toggle") {
    const auto* scene = records::text_member(action, "sceneName");
    if (scene == nullptr) return std::unexpected(std::string(kMissingSceneNameInToggle));
    const auto* source = records::text_member(action, "sourceName");
    if (source == nullptr) return std::unexpected(std::string(kMissingSourceNameInToggle));
    return SourceToggle{*scene, *source};
  }
  if (type == "obs_record_toggle") return RecordToggle{};
  if (type == "obs_stream_toggle") return StreamToggle{};
  if (type == "obs_mute_toggle") {
    const auto* input = records::text_member(action, "inputName");
    if (input == nullptr) return std::unexpected(std::string(kMissingInputNameInMute));
    return MuteToggle{*input};
  }
  return std::unexpected(std::string(kUnsupportedObsAction) + std::string(type));
}

std::expected<void, std::string> run_obs_action(const ObsCommandSlot& slot,
                                                const JsonValue& action) {
  auto command = obs_command_of_action(action);
  if (!command) return std::unexpected(std::move(command.error()));
  const ObsCommandSender* sender = slot.sender();
  if (sender == nullptr) return std::unexpected(std::string(kObsClientNotRunning));
  auto as_command = std::visit([](auto&& kind) -> ObsCommand { return kind; }, std::move(*command));
  if (!sender->send(std::move(as_command))) {
    return std::unexpected(std::string(kDispatchObsActionFailed) + std::string(kChannelClosedText));
  }
  return {};
}

std::string scene_item_id_request_id(std::string_view scene_name) {
  return std::string(kSceneItemIdPrefix) + encode_base64(scene_name);
}

std::string scene_item_enabled_request_id(std::string_view scene_name, std::int64_t item_id) {
  return std::string(kSceneItemEnabledPrefix) + encode_base64(scene_name) + "_" +
         std::to_string(item_id);
}

std::optional<std::string> scene_of_item_id_request(std::string_view request_id) {
  if (!request_id.starts_with(kSceneItemIdPrefix)) return std::nullopt;
  return decode_scene_name(request_id.substr(kSceneItemIdPrefix.size()));
}

std::optional<SceneItemRef> scene_item_of_enabled_request(std::string_view request_id) {
  if (!request_id.starts_with(kSceneItemEnabledPrefix)) return std::nullopt;
  const std::string_view rest = request_id.substr(kSceneItemEnabledPrefix.size());
  // The base64 alphabet has no "_", so the first one separates the name from the identifier.
  const auto separator = rest.find('_');
  if (separator == std::string_view::npos) return std::nullopt;
  auto item_id = parse_signed_decimal(rest.substr(separator + 1));
  if (!item_id) return std::nullopt;
  auto scene = decode_scene_name(rest.substr(0, separator));
  if (!scene) return std::nullopt;
  return SceneItemRef{*std::move(scene), *item_id};
}

JsonValue build_obs_command_request(const ObsDeckCommand& command) {
  struct Builder {
    JsonValue operator()(const RecordToggle&) const {
      return request("ToggleRecord", "rec_" + random_suffix(), std::nullopt);
    }
    JsonValue operator()(const StreamToggle&) const {
      return request("ToggleStream", "stream_" + random_suffix(), std::nullopt);
    }
    JsonValue operator()(const SceneSwitch& c) const {
      return request("SetCurrentProgramScene", "scene_" + random_suffix(),
                     JsonObject{{"sceneName", c.scene_name}});
    }
    JsonValue operator()(const MuteToggle& c) const {
      return request("ToggleInputMute", "mute_" + random_suffix(),
                     JsonObject{{"inputName", c.input_name}});
    }
    JsonValue operator()(const SourceToggle& c) const {
      return request("GetSceneItemId", scene_item_id_request_id(c.scene_name),
                     JsonObject{{"sceneName", c.scene_name}, {"sourceName", c.source_name}});
    }
  };
  return std::visit(Builder{}, command);
}

std::optional<JsonValue> build_obs_follow_up_request(std::string_view request_id,
                                                     const JsonValue* response_data) {
  if (response_data == nullptr) return std::nullopt;
  if (request_id.starts_with(kSceneItemIdPrefix)) {
    auto item_id = signed_integer_of(response_data->get("sceneItemId"));
    if (!item_id) return std::nullopt;
    auto scene = scene_of_item_id_request(request_id);
    if (!scene) return std::nullopt;
    return request("GetSceneItemEnabled", scene_item_enabled_request_id(*scene, *item_id),
                   JsonObject{{"sceneItemId", *item_id}, {"sceneName", *scene}});
  }
  if (request_id.starts_with(kSceneItemEnabledPrefix)) {
    const JsonValue* enabled_value = response_data->get("sceneItemEnabled");
    const bool* enabled = enabled_value == nullptr ? nullptr : enabled_value->as_bool();
    if (enabled == nullptr) return std::nullopt;
    auto item = scene_item_of_enabled_request(request_id);
    if (!item) return std::nullopt;
    return request("SetSceneItemEnabled", "set_en_" + random_suffix(),
                   JsonObject{{"sceneItemEnabled", !*enabled},
                              {"sceneItemId", item->item_id},
                              {"sceneName", item->scene_name}});
  }
  return std::nullopt;
}

}  // namespace tessarix::obs
