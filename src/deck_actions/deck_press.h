// A deck button press: the lookup of the button and the walk of its actions under the "state"
// lock (validation, page and profile switches applied and stored at once), then run_deck_action
// for every other action, one after another, off the lock. Also the media and volume key
// executor and the now-playing guess of an undelivered media command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.h"
#include "records/snapshot_records.h"
#include "runtime/clock.h"
#include "state/companion_state.h"
#include "state/wiring.h"

namespace tessarix::deck_actions {

inline constexpr std::string_view kDeckButtonMissing =
    "Deck button no longer exists. Refresh the mobile deck.";
inline constexpr std::string_view kActiveProfileGone = "Active deck profile no longer exists";
inline constexpr std::string_view kMissingProfileTarget = "Deck action targets missing profile ";
inline constexpr std::string_view kMissingPageTarget = "Deck action targets missing page ";
inline constexpr std::string_view kMediaCommandNotHandled = "media command was not handled: ";
inline constexpr std::string_view kDeckActionWorkerFailed = "deck action worker failed: ";
inline constexpr std::string_view kObsClientUnavailable = "OBS client is not running";
inline constexpr std::string_view kTestActionExpanded =
    "A single test action expanded unexpectedly";

// The codes a press's errors go out with.
inline constexpr std::string_view kDeckActionInvalidCode = "deck_action_invalid";
inline constexpr std::string_view kDeckActionFailedCode = "deck_action_failed";

// The actions left to run after a press, in button order, without the page and profile switches.
using DeferredActions = std::vector<records::JsonValue>;

// With the state lock held: finds the button in any page of any profile and walks its actions
// (run_deck_button_actions). May write deck-profiles.json.
std::expected<DeferredActions, std::string> press_deck_button(state::CompanionData& data,
                                                              const runtime::Clock& clock,
                                                              std::string_view button_id);

// With the state lock held: validates each action in order, applies each page or profile switch
// at once (storing the deck after each), and collects every other action. The first failure ends
// the walk; switches made before it stay applied and stored.
std::expected<DeferredActions, std::string> run_deck_button_actions(state::CompanionData& data,
                                                                    const runtime::Clock& clock,
                                                                    DeferredActions actions);

// Runs one action through its executor, with the facilities and the media and OBS functions of
// `wiring` (an OBS action without a runner answers kObsClientUnavailable). Blocking; never touches
// the shared state, so the two switches answer "unsupported deck action: <type>" here.
std::expected<void, std::string> run_deck_action(const state::Wiring& wiring,
                                                 const records::JsonValue& action);

// The media command of a media or volume action type ("volume_mute" gives "mute"); none for
// other types.
std::optional<std::string_view> media_command_of(std::string_view action_type);

// The media and volume executor: the action's command through `sender`; an unhandled command
// (or no sender) answers kMediaCommandNotHandled and the command name. Blocking.
std::expected<void, std::string> run_media_action(const state::MediaCommandSender& sender,
                                                  std::string_view action_type);

// The immediate guess of an undelivered media command on the stored now-playing state: "next" and
// "previous" name a placeholder track, "play_pause" flips isPlaying; other commands change
// nothing. The caller holds the state lock.
void handle_media_control(records::MusicState& music, std::string_view command);

// The desktop command `test_deck_action`'s first half, under the state lock: the action's walk,
// and when it passes, the "state.patch" of a press published at once. Answers the one action left
// to run (none after a switch), or the error text. The caller runs what is left with
// run_deck_action off the lock.
std::expected<std::optional<records::JsonValue>, std::string> begin_test_deck_action(
    const state::CompanionState& state, records::JsonValue action);

}  // namespace tessarix::deck_actions
