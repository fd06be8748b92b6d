// The deck in the state: the built-in default deck, deck-profiles.json (reading, the deck step at
// start, saving), the rules of a valid deck and the desktop command that saves one. What each
// action does, and the check of an action's own fields, belong to the deck actions.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/deck_records.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "runtime/clock.h"
#include "state/companion_state.h"
#include "state/wiring.h"

namespace tessarix::state {

inline constexpr std::string_view kDeckProfilesFileName = "deck-profiles.json";

// The neutral page that the default deck's "browser" button opens.
inline constexpr std::string_view kDefaultBrowserUrl = "https://example.com/";

// The failures of the save; each is followed by the operating system's text (the last one by the
// file's path, ": " and the text). Encoding into memory cannot fail, so there is no encoder text.
inline constexpr std::string_view kCouldNotCreateConfigDir =
    "could not create configuration directory: ";
inline constexpr std::string_view kFailedToSaveDeck = "failed to save deck configuration at ";

// The sentences of validation, in the order the checks run.
inline constexpr std::string_view kProfileCountInvalid =
    "Deck configuration must contain between 1 and 32 profiles";
inline constexpr std::string_view kActiveProfileMissing = "Active profile does not exist";
inline constexpr std::string_view kProfilesNotUnique = "Profiles must have unique IDs and names";
inline constexpr std::string_view kPageCountInvalid =
    "Each profile must contain between 1 and 32 pages";
inline constexpr std::string_view kActivePageMissingFrom = "Active page is missing from ";
inline constexpr std::string_view kPagesNotUnique =
    "Pages must have unique IDs and names within a profile";
inline constexpr std::string_view kPageGeometryInvalid =
    "Page columns or button count is outside the supported range";
inline constexpr std::string_view kButtonsInvalid =
    "Buttons must have unique IDs, labels, and at least one action";
inline constexpr std::string_view kIconInvalid = "Button icon identifier is invalid";
inline constexpr std::string_view kColorInvalid =
    "Button colors must use six-digit hexadecimal values";

// The limits of a valid deck.
inline constexpr std::size_t kMaxProfiles = 32;
inline constexpr std::size_t kMaxPagesPerProfile = 32;
inline constexpr unsigned kMinColumns = 2;
inline constexpr unsigned kMaxColumns = 8;
inline constexpr std::size_t kMaxButtonsPerPage = 128;
inline constexpr std::size_t kMaxLabelBytes = 64;
inline constexpr std::size_t kMaxActionsPerButton = 16;

// One profile of one page of four buttons: mute, play, browser, copy.
records::StoredDeckConfig default_deck_config();

// deck-profiles.json read whole: one JSON value with at most whitespace around it. Each record
// may be an object (unknown keys skipped) or the array of its values in declared order.
std::expected<records::StoredDeckConfig, records::JsonError> parse_deck_profiles_file(
    std::string_view bytes);

// The deck file form: indented text, keys in declared order, actions with their keys in byte
// order, no line break after the final "}".
std::string deck_file_text(const records::StoredDeckConfig& deck);

// Nothing when the deck is valid, else the first broken rule's sentence. `check_action` is the
// check of one action's own fields (the wiring's deck_action_check); an empty one lets every
// action pass it, and validation still checks the targets of page and profile switches.
std::expected<void, std::string> validate_deck_config(const std::vector<records::Profile>& profiles,
                                                      std::string_view active_profile_id,
                                                      const DeckActionCheck& check_action);

// The icon id forms: "builtin:" (optional) and a slug; "app-icon-custom-<slug>-<6 or 12 hex>.png";
// "app-icon-photo-<24 hex>.png"; "app-icon-<24 hex>.png".
bool is_valid_icon_asset_id(std::string_view id);
// "#" and six hexadecimal digits of either case.
bool is_valid_button_color(std::string_view color);

// The deck step at start: the file's deck when it reads and validates, else the default deck.
struct DeckAtStart {
  records::StoredDeckConfig deck;
  // The file exists but did not give a valid deck: it is kept aside before the first save.
  bool file_unreadable = false;
};
DeckAtStart load_deck_at_start(const std::optional<std::filesystem::path>& folder,
                               const DeckActionCheck& check_action);

// Writes the deck of the snapshot to deck-profiles.json through the atomic replace, creating the
// folder first. Never validates; the caller holds the state lock and decides what may be stored.
// A file that was unreadable at start is first kept aside (keep_unreadable_file); failing that,
// the save fails and the file stays. On failure the state keeps whatever the caller put there.
std::expected<void, std::string> save_deck_config_file(CompanionData& data,
                                                       const runtime::Clock& clock);

// The desktop command: validates, replaces the deck under the state lock, saves it, and after a
// successful save broadcasts "state.patch" with profiles and activeProfileId. After a failed save
// it answers the save's text, broadcasts nothing, and the state keeps the new deck.
std::expected<void, std::string> save_deck_config(const CompanionState& state,
                                                  std::vector<records::Profile> profiles,
                                                  std::string active_profile_id);

}  // namespace tessarix::state
