// Hotkeys: the key names a deck hotkey may hold (parse_hotkey), the Windows virtual key of each
// key name (hotkey_key_code) and the injection of a whole combination as one batch
// (send_key_events). The remote keyboard and the trackpad's system keys share the table and the
// injection; the translation to the desktop's own keys belongs to the platform's injector.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_injection.h"
#include "records/json_value.h"

namespace tessarix::deck_actions {

using platform::KeyStroke;

inline constexpr std::string_view kHotkeyKeyCountInvalid =
    "hotkey must contain between 1 and 8 keys";
inline constexpr std::string_view kHotkeyKeyInvalid = "hotkey contains an invalid key";
inline constexpr std::string_view kFnShortcutsMacOnly = "Fn shortcuts are available only on macOS";
inline constexpr std::string_view kHotkeyOneKeyOnly =
    "a hotkey can contain only one non-modifier key";
inline constexpr std::string_view kHotkeyUnsupportedKey = "unsupported hotkey key: ";
inline constexpr std::string_view kHotkeyNoKey = "hotkey has no non-modifier key";
inline constexpr std::string_view kUnsupportedWindowsKey = "unsupported Windows key: ";

// The `keys` of a "hotkey" action as canonical names: the modifiers in order of first appearance
// ("ctrl", "alt", "shift", "meta", "primary"), then the one key ("a", "=", "left", "f5", ...).
std::expected<std::vector<std::string>, std::string> parse_hotkey(const records::JsonValue& action);

// The stroke of one key name (trimmed, ASCII case ignored), pressed when `down`; else
// kUnsupportedWindowsKey followed by the name as given.
std::expected<KeyStroke, std::string> hotkey_key_code(std::string_view name, bool down);

// Injects the strokes as one batch through `injector`. A batch the desktop takes only in part
// answers "Windows SendInput accepted <n> of <m> keyboard events" and is not retried.
std::expected<void, std::string> send_key_events(platform::InputInjector& injector,
                                                 std::span<const KeyStroke> strokes);

// The "hotkey" action: every key down in parsed order (one press per virtual key), then every key
// up in reverse order, in one injection. Blocking.
std::expected<void, std::string> run_hotkey_action(platform::InputInjector& injector,
                                                   const records::JsonValue& action);

}  // namespace tessarix::deck_actions
