// The default deck, deck-profiles.json, deck validation and the save command.
#include "state/deck.h"

#include <set>
#include <system_error>
#include <utility>

#include "records/record.h"
#include "runtime/files.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/snapshot.h"
#include "state/stored_state.h"

namespace tessarix::state {
namespace {

using records::DeckButton;
using records::DeckPage;
using records::JsonValue;
using records::Profile;
using records::StoredDeckConfig;

constexpr std::string_view kBuiltinPrefix = "builtin:";
constexpr std::string_view kAppIconPrefix = "app-icon-";
constexpr std::string_view kCustomIconPrefix = "app-icon-custom-";
constexpr std::string_view kPhotoIconPrefix = "app-icon-photo-";
constexpr std::string_view kPngSuffix = ".png";
constexpr std::size_t kMaxSlugLength = 48;
constexpr std::size_t kStoredIconDigits = 24;

JsonValue action_of_type(std::string_view type) {
  return JsonValue(records::JsonObject{{"type", JsonValue(type)}});
}

DeckButton default_button(std::string id, std::string label, std::string icon, std::string color,
                          JsonValue action) {
  return DeckButton{
      std::move(id), std::move(label), std::move(icon), std::move(color), {std::move(action)}};
}

// White space as text trimming knows it: ASCII and the Unicode space characters (U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Answers the length of the
// white-space character at the front of `text`, or 0.
std::size_t white_space_length(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (text.empty()) return 0;
  const unsigned char first = byte(0);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  if (first == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  const unsigned second = byte(1);
  const unsigned third = byte(2);
  if (first == 0xE1 && second == 0x9A && third == 0x80) return 3;  // U+1680
  if (first == 0xE2 && second == 0x80 &&
      ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF))
    return 3;                                                      // U+2000-U+202F
  if (first == 0xE2 && second == 0x81 && third == 0x9F) return 3;  // U+205F
  if (first == 0xE3 && second == 0x80 && third == 0x80) return 3;  // U+3000
  return 0;
}

// Empty after trimming white space at both ends: nothing but white space.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = white_space_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex_run(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool is_slug(std::string_view text) {
  if (text.empty() || text.size() > kMaxSlugLength) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool is_builtin_icon(std::string_view id) {
  if (id.find('.') != std::string_view::npos || id.starts_with(kAppIconPrefix)) return false;
  if (id.starts_with(kBuiltinPrefix)) id.remove_prefix(kBuiltinPrefix.size());
  return is_slug(id);
}

// The part between the prefix and ".png" splits at its last "-": the slug keeps its own dashes.
bool is_custom_icon(std::string_view id) {
  if (!id.starts_with(kCustomIconPrefix) || !id.ends_with(kPngSuffix)) return false;
  if (id.size() < kCustomIconPrefix.size() + kPngSuffix.size()) return false;
  const std::string_view middle =
      id.substr(kCustomIconPrefix.size(), id.size() - kCustomIconPrefix.size() - kPngSuffix.size());
  const std::size_t dash = middle.rfind('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view digits = middle.substr(dash + 1);
  return is_slug(middle.substr(0, dash)) && (is_hex_run(digits, 6) || is_hex_run(digits, 12));
}

bool is_stored_icon(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix) || !id.ends_with(kPngSuffix)) return false;
  if (id.size() != prefix.size() + kStoredIconDigits + kPngSuffix.size()) return false;
  return is_hex_run(id.substr(prefix.size(), kStoredIconDigits), kStoredIconDigits);
}

bool has_page(const Profile& profile, std::string_view page_id) {
  for (const auto& page : profile.pages) {
    if (page.id == page_id) return true;
  }
  return false;
}

bool has_profile(const std::vector<Profile>& profiles, std::string_view profile_id) {
  for (const auto& profile : profiles) {
    if (profile.id == profile_id) return true;
  }
  return false;
}

std::string error_text(std::string_view sentence) {
  return std::string(sentence);
}

std::expected<void, std::string> validate_actions(const std::vector<Profile>& profiles,
                                                  const Profile& profile, const DeckButton& button,
                                                  const DeckActionCheck& check_action) {
  for (const JsonValue& action : button.actions) {
    if (check_action) {
      if (auto checked = check_action(action); !checked) return checked;
    }
    const std::string_view type = records::text_member_or_empty(action, "type");
    if (type == "page_switch" &&
        !has_page(profile, records::text_member_or_empty(action, "pageId"))) {
      return std::unexpected("Button " + button.label + " targets a missing page");
    }
    if (type == "profile_switch" &&
        !has_profile(profiles, records::text_member_or_empty(action, "profileId"))) {
      return std::unexpected("Button " + button.label + " targets a missing profile");
    }
  }
  return {};
}

// A label is measured untrimmed: 64 bytes of text and spaces is the limit.
bool is_acceptable_button(const DeckButton& button, const std::set<std::string_view>& seen_ids) {
  return !button.id.empty() && !is_blank(button.label) && button.label.size() <= kMaxLabelBytes &&
         !seen_ids.contains(button.id) && !button.actions.empty() &&
         button.actions.size() <= kMaxActionsPerButton;
}

}  // namespace

StoredDeckConfig default_deck_config() {
  records::JsonArray copy_keys{JsonValue("primary"), JsonValue("c")};
  JsonValue open_browser(
      records::JsonObject{{"type", JsonValue("open_url")}, {"url", JsonValue(kDefaultBrowserUrl)}});
  JsonValue copy(records::JsonObject{{"type", JsonValue("hotkey")},
                                     {"keys", JsonValue(std::move(copy_keys))}});
  DeckPage main_page{"main", "Main", 4, {}};
  main_page.buttons.push_back(default_button("mute", "Mute", "builtin:volume-mute", "#334155",
                                             action_of_type("volume_mute")));
  main_page.buttons.push_back(default_button("play", "Play", "builtin:play", "#0f766e",
                                             action_of_type("media_play_pause")));
  main_page.buttons.push_back(
      default_button("browser", "Browser", "builtin:web", "#2563eb", std::move(open_browser)));
  main_page.buttons.push_back(
      default_button("copy", "Copy", "builtin:copy", "#4b3b69", std::move(copy)));
  Profile profile{"default", "Daily Controls", "main", {}};
  profile.pages.push_back(std::move(main_page));
  StoredDeckConfig deck{"default", {}};
  deck.profiles.push_back(std::move(profile));
  return deck;
}

std::expected<StoredDeckConfig, records::JsonError> parse_deck_profiles_file(
    std::string_view bytes) {
  return records::read_json_bytes<StoredDeckConfig>(bytes);
}

std::string deck_file_text(const StoredDeckConfig& deck) {
  return records::to_indented_json(deck);
}

bool is_valid_icon_asset_id(std::string_view id) {
  return is_builtin_icon(id) || is_custom_icon(id) || is_stored_icon(id, kPhotoIconPrefix) ||
         is_stored_icon(id, kAppIconPrefix);
}

bool is_valid_button_color(std::string_view color) {
  return color.size() == 7 && color.front() == '#' && is_hex_run(color.substr(1), 6);
}

std::expected<void, std::string> validate_deck_config(const std::vector<Profile>& profiles,
                                                      std::string_view active_profile_id,
                                                      const DeckActionCheck& check_action) {
  if (profiles.empty() || profiles.size() > kMaxProfiles) {
    return std::unexpected(error_text(kProfileCountInvalid));
  }
  if (!has_profile(profiles, active_profile_id)) {
    return std::unexpected(error_text(kActiveProfileMissing));
  }
  // Profile and button ids are unique across the deck, page ids only within their profile.
  std::set<std::string_view> profile_ids;
  std::set<std::string_view> button_ids;
  for (const Profile& profile : profiles) {
    if (profile.id.empty() || is_blank(profile.name) || profile_ids.contains(profile.id)) {
      return std::unexpected(error_text(kProfilesNotUnique));
    }
    profile_ids.insert(profile.id);
    if (profile.pages.empty() || profile.pages.size() > kMaxPagesPerProfile) {
      return std::unexpected(error_text(kPageCountInvalid));
    }
    if (!has_page(profile, profile.active_page_id)) {
      return std::unexpected(std::string(kActivePageMissingFrom) + profile.name);
    }
    std::set<std::string_view> page_ids;
    for (const DeckPage& page : profile.pages) {
      if (page.id.empty() || is_blank(page.name) || page_ids.contains(page.id)) {
        return std::unexpected(error_text(kPagesNotUnique));
      }
      page_ids.insert(page.id);
      if (page.columns < kMinColumns || page.columns > kMaxColumns ||
          page.buttons.size() > kMaxButtonsPerPage) {
        return std::unexpected(error_text(kPageGeometryInvalid));
      }
      for (const DeckButton& button : page.buttons) {
        if (!is_acceptable_button(button, button_ids)) {
          return std::unexpected(error_text(kButtonsInvalid));
        }
        button_ids.insert(button.id);
        if (button.icon_asset_id && !is_valid_icon_asset_id(*button.icon_asset_id)) {
          return std::unexpected(error_text(kIconInvalid));
        }
        if (!is_valid_button_color(button.color)) {
          return std::unexpected(error_text(kColorInvalid));
        }
        if (auto actions = validate_actions(profiles, profile, button, check_action); !actions) {
          return actions;
        }
      }
    }
  }
  return {};
}

DeckAtStart load_deck_at_start(const std::optional<std::filesystem::path>& folder,
                               const DeckActionCheck& check_action) {
  DeckAtStart start{default_deck_config(), false};
  if (!folder) return start;
  auto bytes = read_store_file(*folder / kDeckProfilesFileName);
  if (!bytes) {
    // Only a file that is not there at all is no loss; anything else (no access, a folder in
    // its place) is something the user had.
    start.file_unreadable = bytes.error() != std::errc::no_such_file_or_directory;
    return start;
  }
  auto read = parse_deck_profiles_file(*bytes);
  if (!read || !validate_deck_config(read->profiles, read->active_profile_id, check_action)) {
    start.file_unreadable = true;
    return start;
  }
  start.deck = std::move(*read);
  return start;
}

std::expected<void, std::string> save_deck_config_file(CompanionData& data,
                                                       const runtime::Clock& clock) {
  const auto folder = config_dir();
  if (!folder) return std::unexpected(std::string(kConfigDirUnavailable));
  const std::filesystem::path target = *folder / kDeckProfilesFileName;
  if (auto made = runtime::make_private_folder(*folder); !made) {
    return std::unexpected(std::string(kCouldNotCreateConfigDir) + io_error_text(made.error()));
  }
  const std::string text =
      deck_file_text(StoredDeckConfig{data.snapshot.active_profile_id, data.snapshot.profiles});
  const auto failed = [&](std::string_view error) {
    return std::unexpected(std::string(kFailedToSaveDeck) + target.string() + ": " +
                           std::string(error));
  };
  if (data.deck_file_unreadable) {
    if (auto kept = keep_unreadable_file(target, clock); !kept) return failed(kept.error());
    data.deck_file_unreadable = false;
  }
  if (auto written = write_file_atomically(target, text); !written) {
    return failed(io_error_text(written.error()));
  }
  return {};
}

std::expected<void, std::string> save_deck_config(const CompanionState& state,
                                                  std::vector<Profile> profiles,
                                                  std::string active_profile_id) {
  const DeckActionCheck no_check;
  const DeckActionCheck& check = state.wiring ? state.wiring->deck_action_check : no_check;
  if (auto valid = validate_deck_config(profiles, active_profile_id, check); !valid) return valid;
  records::JsonValue patch;
  {
    auto data = state.state->lock();
    data->snapshot.profiles = std::move(profiles);
    data->snapshot.active_profile_id = std::move(active_profile_id);
    if (auto saved = save_deck_config_file(*data, *state.clock); !saved) return saved;
    patch = deck_patch_message(data->snapshot.profiles, data->snapshot.active_profile_id);
  }
  broadcast_json(state, patch);
  return {};
}

}  // namespace tessarix::state
