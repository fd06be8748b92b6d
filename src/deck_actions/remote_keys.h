// The key-level helpers of the remote keyboard and the trackpad's system keys: which key names a
// device may send, typed characters as key names, one remote key with its modifiers as strokes,
// typed text, the hand-over of the two system space keys, and the input access status that the
// desktop commands report. The key table and the injection are the hotkeys'.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/input_injection.h"
#include "records/status_records.h"

namespace tessarix::deck_actions {

inline constexpr std::string_view kKeyboardInitializationFailed =
    "keyboard initialization failed: ";
inline constexpr std::string_view kTextInputFailed = "text input failed: ";
inline constexpr std::string_view kUnsupportedTrackpadSystemKey = "unsupported trackpad system key";
inline constexpr std::string_view kSystemKeyWorkerUnavailable =
    "trackpad system-key worker unavailable";

// A named key of the remote keyboard (ASCII case ignored), or exactly one printable character.
bool is_supported_remote_key(std::string_view key);

// The key name of a key event's text: none for "", "enter" for a line end, "space" for " ",
// any other text unchanged.
std::optional<std::string> normalize_remote_key_text(std::string_view text);

// True when some entry is not exactly one of "fn", "alt", "ctrl", "meta", "shift", "primary".
bool check_remote_modifiers(std::span<const std::string> modifiers);

// "ctrl", "alt", "shift" or "meta" for a modifier spelling (trimmed, ASCII case ignored).
std::optional<std::string_view> canonical_modifier(std::string_view text);

// Presses the canonical modifiers of `modifiers` (ctrl, alt, shift, meta; none when the key is a
// modifier itself), then presses or releases the key, in one injection. Modifiers are never
// released here. Blocking.
std::expected<void, std::string> run_remote_key(platform::InputInjector& injector,
                                                std::string_view key, bool press,
                                                std::span<const std::string> modifiers);

// Types the text through the injector's typing. Blocking.
std::expected<void, std::string> type_remote_text(platform::InputInjector& injector,
                                                  std::string_view text);

// The system-gesture worker's intake for the two space keys; false when it cannot take one.
using SystemSpaceKeySink = std::function<bool(std::string_view key)>;

// Hands "system_space_left" or "system_space_right" to the system-gesture worker's `sink`; any
// other name answers kUnsupportedTrackpadSystemKey, a missing or closed worker
// kSystemKeyWorkerUnavailable.
std::expected<void, std::string> forward_system_space_key(std::string_view key,
                                                          const SystemSpaceKeySink& sink);

// What the desktop commands `accessibility_status` and `repair_accessibility_access` answer: no
// permission stands between the program and input injection, so both are the same fixed record.
records::AccessibilityStatus native_accessibility_status();
records::AccessibilityStatus native_accessibility_repair();

}  // namespace tessarix::deck_actions
