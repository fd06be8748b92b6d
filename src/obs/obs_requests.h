// The OBS actions of a deck button: turning one into a command for the client, and the
// obs-websocket requests the client sends for each command, including the three-request chain of
// the scene-item toggle, whose state travels only in the request identifiers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "obs/obs_commands.h"
#include "records/json_value.h"

namespace tessarix::obs {

inline constexpr std::string_view kMissingSceneNameInSwitch =
    "Missing sceneName in obs_scene_switch";
inline constexpr std::string_view kMissingSceneNameInToggle =
    "Missing sceneName in obs_source_toggle";
inline constexpr std::string_view kMissingSourceNameInToggle =
    "Missing sourceName in obs_source_toggle";
inline constexpr std::string_view kMissingInputNameInMute = "Missing inputName in obs_mute_toggle";
inline constexpr std::string_view kUnsupportedObsAction = "Unsupported OBS action: ";
inline constexpr std::string_view kObsClientNotRunning = "OBS client is not running";
inline constexpr std::string_view kDispatchObsActionFailed = "Failed to dispatch OBS action: ";

inline constexpr std::string_view kSceneItemIdPrefix = "src_id_";
inline constexpr std::string_view kSceneItemEnabledPrefix = "src_en_";

// The command of one OBS action object, or the error text of its first bad field.
std::expected<ObsDeckCommand, std::string> obs_command_of_action(const records::JsonValue& action);

// Checks the action, then queues its command for the client of `slot`. Success means queued only.
std::expected<void, std::string> run_obs_action(const ObsCommandSlot& slot,
                                                const records::JsonValue& action);

// The op 6 request message for a deck command ({"d": {...}, "op": 6}).
records::JsonValue build_obs_command_request(const ObsDeckCommand& command);

// The next request of the scene-item chain for a response whose identifier starts with
// "src_id_" or "src_en_"; none when the response does not fit (the chain then ends silently).
std::optional<records::JsonValue> build_obs_follow_up_request(
    std::string_view request_id, const records::JsonValue* response_data);

// The identifiers that carry the chain: the scene name in base64, then the item's identifier.
std::string scene_item_id_request_id(std::string_view scene_name);
std::string scene_item_enabled_request_id(std::string_view scene_name, std::int64_t item_id);

struct SceneItemRef {
  std::string scene_name;
  std::int64_t item_id = 0;
  friend bool operator==(const SceneItemRef&, const SceneItemRef&) = default;
};
// The scene name of a "src_id_" identifier; none when it is not base64 of UTF-8 text.
std::optional<std::string> scene_of_item_id_request(std::string_view request_id);
// The scene and item of a "src_en_" identifier; none on any damage.
std::optional<SceneItemRef> scene_item_of_enabled_request(std::string_view request_id);

}  // namespace tessarix::obs
