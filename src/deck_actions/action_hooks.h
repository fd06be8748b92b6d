// What a deck press needs of other capabilities, as small installable functions: the media
// command of the now-playing capability and the OBS action runner of the OBS client. Each owner
// installs its function once at start; until then a media command is not handled and an OBS
// action fails with kObsClientUnavailable.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "records/json_value.h"

namespace tessarix::deck_actions {

inline constexpr std::string_view kObsClientUnavailable = "OBS client is not running";

// One media or volume command by name ("play_pause", "next", "previous", "volume_up",
// "volume_down", "mute"); true when the system handled it. Blocking.
using MediaCommandSender = std::function<bool(std::string_view command)>;
// One OBS deck action (the whole action object); success or an error text. Blocking.
using ObsActionRunner =
    std::function<std::expected<void, std::string>(const records::JsonValue& action)>;

void install_media_command_sender(MediaCommandSender sender);
void install_obs_action_runner(ObsActionRunner runner);

bool send_media_command(std::string_view command);
std::expected<void, std::string> run_obs_action(const records::JsonValue& action);

}  // namespace tessarix::deck_actions
