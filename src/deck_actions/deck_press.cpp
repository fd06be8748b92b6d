// The press: button lookup and action walk under the state lock, the per-action executors, the
// media guess and the first half of the single-action test.
#include "deck_actions/deck_press.h"

#include <array>
#include <utility>

#include "deck_actions/app_launch.h"
#include "deck_actions/deck_action_rules.h"
#include "deck_actions/hotkeys.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/deck.h"
#include "state/snapshot.h"
#include "state/wiring.h"

namespace tessarix::deck_actions {
namespace {

records::Profile* find_profile(std::vector<records::Profile>& profiles, std::string_view id) {
  for (records::Profile& profile : profiles) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

bool has_page(const records::Profile& profile, std::string_view id) {
  for (const records::DeckPage& page : profile.pages) {
    if (page.id == id) return true;
  }
  return false;
}

const records::DeckButton* find_button(const std::vector<records::Profile>& profiles,
                                       std::string_view id) {
  for (const records::Profile& profile : profiles) {
    for (const records::DeckPage& page : profile.pages) {
      for (const records::DeckButton& button : page.buttons) {
        if (button.id == id) return &button;
      }
    }
  }
  return nullptr;
}

struct MediaAction {
  std::string_view type;
  std::string_view command;
};
constexpr std::array kMediaActions = {
    MediaAction{"volume_up", "volume_up"}, MediaAction{"volume_down", "volume_down"},
    MediaAction{"volume_mute", "mute"},    MediaAction{"media_play_pause", "play_pause"},
    MediaAction{"media_next", "next"},     MediaAction{"media_previous", "previous"},
};

constexpr std::array<std::string_view, 5> kObsActionTypes = {
    "obs_scene_switch", "obs_mute_toggle", "obs_source_toggle", "obs_record_toggle",
    "obs_stream_toggle"};

bool is_obs_action(std::string_view type) {
  for (const std::string_view obs : kObsActionTypes) {
    if (obs == type) return true;
  }
  return false;
}

}  // namespace

std::expected<DeferredActions, std::string> press_deck_button(state::CompanionData& data,
                                                              const runtime::Clock& clock,
                                                              std::string_view button_id) {
  const records::DeckButton* button = find_button(data.snapshot.profiles, button_id);
  if (button == nullptr) return std::unexpected(std::string(kDeckButtonMissing));
  // A copy: the walk changes the deck the button lives in.
  DeferredActions actions = button->actions;
  return run_deck_button_actions(data, clock, std::move(actions));
}

std::expected<DeferredActions, std::string> run_deck_button_actions(state::CompanionData& data,
                                                                    const runtime::Clock& clock,
                                                                    DeferredActions actions) {
  DeferredActions deferred;
  auto& snapshot = data.snapshot;
  for (records::JsonValue& action : actions) {
    if (auto valid = validate_deck_action(action); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    const std::string_view type = records::text_member_or_empty(action, "type");
    if (type == "profile_switch") {
      const std::string_view target = records::text_member_or_empty(action, "profileId");
      if (find_profile(snapshot.profiles, target) == nullptr) {
        return std::unexpected(std::string(kMissingProfileTarget) + std::string(target));
      }
      snapshot.active_profile_id = std::string(target);
      if (auto saved = state::save_deck_config_file(data, clock); !saved) {
        return std::unexpected(std::move(saved.error()));
      }
      continue;
    }
    if (type == "page_switch") {
      records::Profile* active = find_profile(snapshot.profiles, snapshot.active_profile_id);
      if (active == nullptr) return std::unexpected(std::string(kActiveProfileGone));
      const std::string_view target = records::text_member_or_empty(action, "pageId");
      if (!has_page(*active, target)) {
        return std::unexpected(std::string(kMissingPageTarget) + std::string(target));
      }
      active->active_page_id = std::string(target);
      if (auto saved = state::save_deck_config_file(data, clock); !saved) {
        return std::unexpected(std::move(saved.error()));
      }
      continue;
    }
    deferred.push_back(std::move(action));
  }
  return deferred;
}

std::optional<std::string_view> media_command_of(std::string_view action_type) {
  for (const MediaAction& media : kMediaActions) {
    if (media.type == action_type) return media.command;
  }
  return std::nullopt;
}

std::expected<void, std::string> run_media_action(const state::MediaCommandSender& sender,
                                                  std::string_view action_type) {
  const auto command = media_command_of(action_type);
  if (!command) {
    return std::unexpected(std::string(kUnsupportedDeckAction) + std::string(action_type));
  }
  if (sender && sender(*command)) return {};
  return std::unexpected(std::string(kMediaCommandNotHandled) + std::string(*command));
}

std::expected<void, std::string> run_deck_action(const state::Wiring& wiring,
                                                 const records::JsonValue& action) {
  if (auto valid = validate_deck_action(action); !valid) return valid;
  const std::string_view type = records::text_member_or_empty(action, "type");
  if (type == "hotkey") return run_hotkey_action(state::input_injector(wiring), action);
  if (type == "open_url") return run_open_url_action(state::shell_opener(wiring), action);
  if (type == "open_app") return run_open_app_action(state::shell_opener(wiring), action);
  if (media_command_of(type)) return run_media_action(wiring.media_command_sender, type);
  if (is_obs_action(type)) {
    if (!wiring.obs_action_runner) return std::unexpected(std::string(kObsClientUnavailable));
    return wiring.obs_action_runner(action);
  }
  // The switches need the shared state; they only ever run inside the press's walk.
  return std::unexpected(std::string(kUnsupportedDeckAction) + std::string(type));
}

void handle_media_control(records::MusicState& music, std::string_view command) {
  if (command == "next" || command == "previous") {
    music.title = command == "next" ? "Next track" : "Previous track";
    music.artist = "System media adapter";
    return;
  }
  if (command == "play_pause") music.is_playing = !music.is_playing;
}

std::expected<std::optional<records::JsonValue>, std::string> begin_test_deck_action(
    const state::CompanionState& state, records::JsonValue action) {
  std::optional<records::JsonValue> patch;
  DeferredActions deferred;
  {
    auto data = state.state->lock();
    DeferredActions single;
    single.push_back(std::move(action));
    auto walked = run_deck_button_actions(*data, *state.clock, std::move(single));
    if (!walked) return std::unexpected(std::move(walked.error()));
    deferred = std::move(*walked);
    const auto& snapshot = data->snapshot;
    patch = state::button_actions_patch_message(snapshot.music, snapshot.obs, snapshot.profiles,
                                                snapshot.active_profile_id);
  }
  state::broadcast_json(state, *patch);
  if (deferred.empty()) return std::optional<records::JsonValue>{};
  if (deferred.size() > 1) return std::unexpected(std::string(kTestActionExpanded));
  return std::optional<records::JsonValue>(std::move(deferred.front()));
}

}  // namespace tessarix::deck_actions
