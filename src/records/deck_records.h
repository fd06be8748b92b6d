// The deck records: StoredDeckConfig (the root of deck-profiles.json), Profile, DeckPage and
// DeckButton. Actions stay generic JSON values here; what they mean and every limit of a valid
// deck belong to validation and to the deck actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_value.h"
#include "records/record.h"

namespace tessarix::records {

// One action of a button: a JSON object whose "type" names it. Never interpreted at this level,
// so its keys come back out in byte order whatever order they arrived in.
using DeckAction = JsonValue;

struct DeckButton {
  std::string id;
  std::string label;
  // "builtin:<name>" or a stored icon's file name; "" is a present text, not none.
  std::optional<std::string> icon_asset_id;
  std::string color;  // "#" and six hexadecimal digits once validated
  std::vector<DeckAction> actions;

  friend bool operator==(const DeckButton&, const DeckButton&) = default;
};

struct DeckPage {
  std::string id;
  std::string name;
  std::uint8_t columns = 0;
  std::vector<DeckButton> buttons;

  friend bool operator==(const DeckPage&, const DeckPage&) = default;
};

struct Profile {
  std::string id;
  std::string name;
  std::string active_page_id;
  std::vector<DeckPage> pages;

  friend bool operator==(const Profile&, const Profile&) = default;
};

// Exists only while deck-profiles.json is read or written; the live state keeps the two values
// as separate fields of the snapshot.
struct StoredDeckConfig {
  std::string active_profile_id;
  std::vector<Profile> profiles;

  friend bool operator==(const StoredDeckConfig&, const StoredDeckConfig&) = default;
};

// Every key is required except iconAssetId, which is never written as null: a button without an
// icon has no such key in the file or in a message. In the positional form it must be present
// (text or null), so a DeckButton array always has five elements.
template <>
inline constexpr auto record_of<DeckButton> =
    record("DeckButton", field("id", &DeckButton::id), field("label", &DeckButton::label),
           field("iconAssetId", &DeckButton::icon_asset_id).leave_out_when_absent(),
           field("color", &DeckButton::color), field("actions", &DeckButton::actions));

template <>
inline constexpr auto record_of<DeckPage> = record("DeckPage", field("id", &DeckPage::id),
                                                   field("name", &DeckPage::name),
                                                   field("columns", &DeckPage::columns),
                                                   field("buttons", &DeckPage::buttons));

template <>
inline constexpr auto record_of<Profile> = record("Profile", field("id", &Profile::id),
                                                  field("name", &Profile::name),
                                                  field("activePageId", &Profile::active_page_id),
                                                  field("pages", &Profile::pages));

template <>
inline constexpr auto record_of<StoredDeckConfig> =
    record("StoredDeckConfig", field("activeProfileId", &StoredDeckConfig::active_profile_id),
           field("profiles", &StoredDeckConfig::profiles));

}  // namespace tessarix::records
