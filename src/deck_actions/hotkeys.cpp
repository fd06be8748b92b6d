// The hotkey key names and their virtual keys, the parse of a hotkey action and its injection.
#include "deck_actions/hotkeys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "deck_actions/deck_text.h"

namespace tessarix::deck_actions {
namespace {

inline constexpr std::size_t kMaxHotkeyKeys = 8;
inline constexpr std::size_t kMaxHotkeyEntryBytes = 32;
inline constexpr std::size_t kMaxKeyNameBytes = 15;

struct Spelling {
  std::string_view written;
  std::string_view canonical;
};

// Modifier spellings after lower-casing; "fn" is recognised only to be refused.
constexpr std::array kModifierSpellings = {
    Spelling{"alt", "alt"},      Spelling{"option", "alt"},      Spelling{"ctrl", "ctrl"},
    Spelling{"control", "ctrl"}, Spelling{"shift", "shift"},     Spelling{"meta", "meta"},
    Spelling{"super", "meta"},   Spelling{"cmd", "meta"},        Spelling{"win", "meta"},
    Spelling{"command", "meta"}, Spelling{"primary", "primary"},
};

// The named keys a hotkey may hold, after lower-casing.
constexpr std::array kNamedHotkeyKeys = {
    Spelling{"arrowup", "up"},
    Spelling{"arrowdown", "down"},
    Spelling{"arrowleft", "left"},
    Spelling{"arrowright", "right"},
    Spelling{"esc", "escape"},
    Spelling{"return", "enter"},
    Spelling{"up", "up"},
    Spelling{"down", "down"},
    Spelling{"left", "left"},
    Spelling{"right", "right"},
    Spelling{"home", "home"},
    Spelling{"end", "end"},
    Spelling{"pageup", "pageup"},
    Spelling{"pagedown", "pagedown"},
    Spelling{"ins", "ins"},
    Spelling{"insert", "insert"},
    Spelling{"delete", "delete"},
    Spelling{"escape", "escape"},
    Spelling{"enter", "enter"},
    Spelling{"space", "space"},
    Spelling{"tab", "tab"},
    Spelling{"backspace", "backspace"},
    Spelling{"prtscn", "prtscn"},
    Spelling{"printscreen", "printscreen"},
    Spelling{"f1", "f1"},
    Spelling{"f2", "f2"},
    Spelling{"f3", "f3"},
    Spelling{"f4", "f4"},
    Spelling{"f5", "f5"},
    Spelling{"f6", "f6"},
    Spelling{"f7", "f7"},
    Spelling{"f8", "f8"},
    Spelling{"f9", "f9"},
    Spelling{"f10", "f10"},
    Spelling{"f11", "f11"},
    Spelling{"f12", "f12"},
    Spelling{"numpad_0", "numpad_0"},
    Spelling{"numpad_1", "numpad_1"},
    Spelling{"numpad_2", "numpad_2"},
    Spelling{"numpad_3", "numpad_3"},
    Spelling{"numpad_4", "numpad_4"},
    Spelling{"numpad_5", "numpad_5"},
    Spelling{"numpad_6", "numpad_6"},
    Spelling{"numpad_7", "numpad_7"},
    Spelling{"numpad_8", "numpad_8"},
    Spelling{"numpad_9", "numpad_9"},
    Spelling{"numpad_add", "numpad_add"},
    Spelling{"numpad_subtract", "numpad_subtract"},
    Spelling{"numpad_multiply", "numpad_multiply"},
    Spelling{"numpad_divide", "numpad_divide"},
    Spelling{"numpad_decimal", "numpad_decimal"},
    Spelling{"numpad_enter", "numpad_enter"},
    Spelling{"numpad_equal", "numpad_equal"},
    Spelling{"numpad_clear", "numpad_clear"},
};

// The eleven punctuation keys of a US keyboard and their virtual keys.
struct CharacterKey {
  char character;
  std::uint16_t virtual_key;
};
constexpr std::array kPunctuationKeys = {
    CharacterKey{'\'', 222}, CharacterKey{',', 188}, CharacterKey{'-', 189}, CharacterKey{'.', 190},
    CharacterKey{'/', 191},  CharacterKey{';', 186}, CharacterKey{'=', 187}, CharacterKey{'[', 219},
    CharacterKey{'\\', 220}, CharacterKey{']', 221}, CharacterKey{'`', 192},
};

// The shifted characters of a US keyboard and the key that gives them.
struct ShiftedCharacter {
  char shifted;
  char key;
};
constexpr std::array kShiftedCharacters = {
    ShiftedCharacter{'!', '1'}, ShiftedCharacter{'@', '2'},  ShiftedCharacter{'#', '3'},
    ShiftedCharacter{'$', '4'}, ShiftedCharacter{'%', '5'},  ShiftedCharacter{'^', '6'},
    ShiftedCharacter{'&', '7'}, ShiftedCharacter{'*', '8'},  ShiftedCharacter{'(', '9'},
    ShiftedCharacter{')', '0'}, ShiftedCharacter{'_', '-'},  ShiftedCharacter{'+', '='},
    ShiftedCharacter{'{', '['}, ShiftedCharacter{'}', ']'},  ShiftedCharacter{'|', '\\'},
    ShiftedCharacter{':', ';'}, ShiftedCharacter{'"', '\''}, ShiftedCharacter{'<', ','},
    ShiftedCharacter{'>', '.'}, ShiftedCharacter{'?', '/'},  ShiftedCharacter{'~', '`'},
};

struct NamedKey {
  std::string_view name;
  std::uint16_t virtual_key;
  bool extended;
};
constexpr std::array kNamedVirtualKeys = {
    NamedKey{"up", 38, true},
    NamedKey{"down", 40, true},
    NamedKey{"left", 37, true},
    NamedKey{"right", 39, true},
    NamedKey{"home", 36, true},
    NamedKey{"end", 35, true},
    NamedKey{"pageup", 33, true},
    NamedKey{"pagedown", 34, true},
    NamedKey{"ins", 45, true},
    NamedKey{"insert", 45, true},
    NamedKey{"delete", 46, true},
    NamedKey{"prtscn", 44, true},
    NamedKey{"printscreen", 44, true},
    NamedKey{"snapshot", 44, true},
    NamedKey{"f1", 112, false},
    NamedKey{"f2", 113, false},
    NamedKey{"f3", 114, false},
    NamedKey{"f4", 115, false},
    NamedKey{"f5", 116, false},
    NamedKey{"f6", 117, false},
    NamedKey{"f7", 118, false},
    NamedKey{"f8", 119, false},
    NamedKey{"f9", 120, false},
    NamedKey{"f10", 121, false},
    NamedKey{"f11", 122, false},
    NamedKey{"f12", 123, false},
    NamedKey{"tab", 9, false},
    NamedKey{"esc", 27, false},
    NamedKey{"escape", 27, false},
    NamedKey{"enter", 13, false},
    NamedKey{"return", 13, false},
    NamedKey{"space", 32, false},
    NamedKey{"backspace", 8, false},
    NamedKey{"capslock", 20, false},
    NamedKey{"shift", 16, false},
    NamedKey{"ctrl", 17, false},
    NamedKey{"control", 17, false},
    NamedKey{"primary", 17, false},
    NamedKey{"alt", 18, false},
    NamedKey{"option", 18, false},
    NamedKey{"meta", 91, true},
    NamedKey{"super", 91, true},
    NamedKey{"cmd", 91, true},
    NamedKey{"win", 91, true},
    NamedKey{"command", 91, true},
    NamedKey{"numpad_0", 96, false},
    NamedKey{"numpad_1", 97, false},
    NamedKey{"numpad_2", 98, false},
    NamedKey{"numpad_3", 99, false},
    NamedKey{"numpad_4", 100, false},
    NamedKey{"numpad_5", 101, false},
    NamedKey{"numpad_6", 102, false},
    NamedKey{"numpad_7", 103, false},
    NamedKey{"numpad_8", 104, false},
    NamedKey{"numpad_9", 105, false},
    NamedKey{"numpad_multiply", 106, false},
    NamedKey{"numpad_add", 107, false},
    NamedKey{"numpad_subtract", 109, false},
    NamedKey{"numpad_decimal", 110, false},
    NamedKey{"numpad_divide", 111, true},
    NamedKey{"numpad_enter", 13, true},
    NamedKey{"numpad_equal", 187, false},
    NamedKey{"numpad_clear", 144, true},
};

template <typename Table>
std::optional<std::string_view> canonical_in(const Table& table, std::string_view lowered) {
  for (const auto& entry : table) {
    if (entry.written == lowered) return entry.canonical;
  }
  return std::nullopt;
}

bool is_small_letter(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_punctuation_key(char c) {
  return std::ranges::any_of(kPunctuationKeys,
                             [c](const CharacterKey& key) { return key.character == c; });
}

// The key a one-character entry names, judged as written, and whether it needs "shift".
struct SingleKey {
  std::string key;
  bool needs_shift = false;
};
std::optional<SingleKey> single_character_key(char32_t code) {
  if (code >= 0x80) return std::nullopt;
  const char c = static_cast<char>(code);
  if (c >= 'A' && c <= 'Z')
    return SingleKey{std::string(1, static_cast<char>(c - 'A' + 'a')), true};
  for (const auto& shifted : kShiftedCharacters) {
    if (shifted.shifted == c) return SingleKey{std::string(1, shifted.key), true};
  }
  if (is_small_letter(c) || is_digit(c) || is_punctuation_key(c)) {
    return SingleKey{std::string(1, c), false};
  }
  return std::nullopt;
}

void add_modifier(std::vector<std::string>& modifiers, std::string_view modifier) {
  if (std::ranges::find(modifiers, modifier) == modifiers.end()) {
    modifiers.emplace_back(modifier);
  }
}

std::unexpected<std::string> hotkey_failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> parse_hotkey(
    const records::JsonValue& action) {
  const records::JsonValue* keys = action.get("keys");
  const records::JsonArray* entries = keys != nullptr ? keys->as_array() : nullptr;
  if (entries == nullptr || entries->empty() || entries->size() > kMaxHotkeyKeys) {
    return hotkey_failure(kHotkeyKeyCountInvalid);
  }
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  for (const records::JsonValue& entry : *entries) {
    const std::string* written = entry.as_text();
    if (written == nullptr) return hotkey_failure(kHotkeyKeyInvalid);
    const std::string_view trimmed = text::trim(*written);
    if (trimmed.empty() || trimmed.size() > kMaxHotkeyEntryBytes) {
      return hotkey_failure(kHotkeyKeyInvalid);
    }
    const std::string lowered = text::ascii_lowercase(trimmed);
    if (lowered == "fn") return hotkey_failure(kFnShortcutsMacOnly);
    if (const auto modifier = canonical_in(kModifierSpellings, lowered)) {
      add_modifier(modifiers, *modifier);
      continue;
    }
    if (key) return hotkey_failure(kHotkeyOneKeyOnly);
    const std::string unsupported = std::string(kHotkeyUnsupportedKey) + std::string(trimmed);
    if (const auto code = text::single_scalar(trimmed)) {
      auto single = single_character_key(*code);
      if (!single) return std::unexpected(unsupported);
      if (single->needs_shift) add_modifier(modifiers, "shift");
      key = std::move(single->key);
      continue;
    }
    const auto named = canonical_in(kNamedHotkeyKeys, lowered);
    if (!named) return std::unexpected(unsupported);
    key = std::string(*named);
  }
  if (!key) return hotkey_failure(kHotkeyNoKey);
  modifiers.push_back(std::move(*key));
  return modifiers;
}

std::expected<KeyStroke, std::string> hotkey_key_code(std::string_view name, bool down) {
  const std::string lowered = text::ascii_lowercase(text::trim(name));
  const auto unsupported = [name] {
    return std::unexpected(std::string(kUnsupportedWindowsKey) + std::string(name));
  };
  if (lowered.empty() || lowered.size() > kMaxKeyNameBytes) return unsupported();
  if (lowered.size() == 1) {
    const char c = lowered.front();
    if (is_small_letter(c)) {
      return KeyStroke{static_cast<std::uint16_t>(c - 'a' + 'A'), false, down};
    }
    if (is_digit(c)) return KeyStroke{static_cast<std::uint16_t>(c), false, down};
    for (const auto& key : kPunctuationKeys) {
      if (key.character == c) return KeyStroke{key.virtual_key, false, down};
    }
    return unsupported();
  }
  for (const auto& key : kNamedVirtualKeys) {
    if (key.name == lowered) return KeyStroke{key.virtual_key, key.extended, down};
  }
  return unsupported();
}

std::expected<void, std::string> send_key_events(platform::InputInjector& injector,
                                                 std::span<const KeyStroke> strokes) {
  const auto result = injector.send_key_strokes(strokes);
  if (result.accepted == strokes.size()) return {};
  return std::unexpected("Windows SendInput accepted " + std::to_string(result.accepted) + " of " +
                         std::to_string(strokes.size()) + " keyboard events");
}

std::expected<void, std::string> run_hotkey_action(platform::InputInjector& injector,
                                                   const records::JsonValue& action) {
  auto names = parse_hotkey(action);
  if (!names) return std::unexpected(std::move(names.error()));
  std::vector<KeyStroke> strokes;
  for (const std::string& name : *names) {
    auto stroke = hotkey_key_code(name, true);
    if (!stroke) return std::unexpected(std::move(stroke.error()));
    const bool already_pressed = std::ranges::any_of(strokes, [&](const KeyStroke& pressed) {
      return pressed.virtual_key == stroke->virtual_key;
    });
    if (!already_pressed) strokes.push_back(*stroke);
  }
  const std::size_t presses = strokes.size();
  for (std::size_t index = presses; index > 0; --index) {
    KeyStroke release = strokes[index - 1];
    release.down = false;
    strokes.push_back(release);
  }
  return send_key_events(injector, strokes);
}

}  // namespace tessarix::deck_actions
