// The remote keyboard's key names, modifiers and injection, the system space keys' hand-over and
// the fixed input access status.
#include "deck_actions/remote_keys.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "deck_actions/deck_text.h"
#include "deck_actions/hotkeys.h"
#include "platform/input_injection.h"

namespace tessarix::deck_actions {
namespace {

constexpr std::array<std::string_view, 65> kRemoteKeyNames = {
    "up",
    "f1",
    "f2",
    "f3",
    "f4",
    "f5",
    "f6",
    "f7",
    "f8",
    "f9",
    "tab",
    "end",
    "f10",
    "f11",
    "f12",
    "alt",
    "home",
    "left",
    "down",
    "ctrl",
    "meta",
    "enter",
    "space",
    "right",
    "shift",
    "escape",
    "delete",
    "pageup",
    "primary",
    "pagedown",
    "numpad_0",
    "numpad_1",
    "numpad_2",
    "numpad_3",
    "numpad_4",
    "numpad_5",
    "numpad_6",
    "numpad_7",
    "numpad_8",
    "numpad_9",
    "capslock",
    "backspace",
    "numpad_add",
    "numpad_enter",
    "numpad_equal",
    "numpad_clear",
    "system_focus",
    "numpad_divide",
    "numpad_decimal",
    "numpad_multiply",
    "numpad_subtract",
    "system_spotlight",
    "system_dictation",
    "system_volume_up",
    "system_media_next",
    "system_space_left",
    "system_volume_mute",
    "system_volume_down",
    "system_lock_screen",
    "system_space_right",
    "system_brightness_up",
    "system_media_previous",
    "system_brightness_down",
    "system_mission_control",
    "system_media_play_pause",
};

constexpr std::array<std::string_view, 6> kRemoteModifierNames = {"fn",   "alt",   "ctrl",
                                                                  "meta", "shift", "primary"};

// The order in which the modifiers of one remote key are pressed.
constexpr std::array<std::string_view, 4> kModifierOrder = {"ctrl", "alt", "shift", "meta"};

}  // namespace

bool is_supported_remote_key(std::string_view key) {
  if (key.empty()) return false;
  const std::string lowered = text::ascii_lowercase(key);
  if (std::ranges::find(kRemoteKeyNames, std::string_view(lowered)) != kRemoteKeyNames.end()) {
    return true;
  }
  const auto code = text::single_scalar(key);
  return code && *code >= 32 && !(*code >= 127 && *code <= 159);
}

std::optional<std::string> normalize_remote_key_text(std::string_view key_text) {
  if (key_text.empty()) return std::nullopt;
  if (key_text == "\n" || key_text == "\r" || key_text == "\r\n") return "enter";
  if (key_text == " ") return "space";
  return std::string(key_text);
}

bool check_remote_modifiers(std::span<const std::string> modifiers) {
  return std::ranges::any_of(modifiers, [](const std::string& modifier) {
    return std::ranges::find(kRemoteModifierNames, std::string_view(modifier)) ==
           kRemoteModifierNames.end();
  });
}

std::optional<std::string_view> canonical_modifier(std::string_view modifier_text) {
  const std::string lowered = text::ascii_lowercase(text::trim(modifier_text));
  if (lowered == "alt" || lowered == "option") return "alt";
  if (lowered == "ctrl" || lowered == "control" || lowered == "primary") return "ctrl";
  if (lowered == "shift") return "shift";
  if (lowered == "meta" || lowered == "super" || lowered == "cmd" || lowered == "win" ||
      lowered == "command") {
    return "meta";
  }
  return std::nullopt;
}

std::expected<void, std::string> run_remote_key(platform::InputInjector& injector,
                                                std::string_view key, bool press,
                                                std::span<const std::string> modifiers) {
  std::vector<KeyStroke> strokes;
  if (!canonical_modifier(key)) {
    for (const std::string_view modifier : kModifierOrder) {
      const bool wanted = std::ranges::any_of(modifiers, [modifier](const std::string& entry) {
        return canonical_modifier(entry) == modifier;
      });
      if (!wanted) continue;
      auto stroke = hotkey_key_code(modifier, true);
      if (!stroke) return std::unexpected(std::move(stroke.error()));
      strokes.push_back(*stroke);
    }
  }
  auto stroke = hotkey_key_code(key, press);
  if (!stroke) return std::unexpected(std::move(stroke.error()));
  strokes.push_back(*stroke);
  return send_key_events(injector, strokes);
}

std::expected<void, std::string> type_remote_text(platform::InputInjector& injector,
                                                  std::string_view typed) {
  auto typing = injector.type_text(typed);
  if (!typing) return std::unexpected(std::string(kTextInputFailed) + typing.error());
  return {};
}

std::expected<void, std::string> forward_system_space_key(std::string_view key,
                                                          const SystemSpaceKeySink& sink) {
  if (key != "system_space_left" && key != "system_space_right") {
    return std::unexpected(std::string(kUnsupportedTrackpadSystemKey));
  }
  if (!sink || !sink(key)) return std::unexpected(std::string(kSystemKeyWorkerUnavailable));
  return {};
}

records::AccessibilityStatus native_accessibility_status() {
  return records::AccessibilityStatus{.supported = false,
                                      .granted = true,
                                      .requires_installation = false,
                                      .input_backend = "native"};
}

records::AccessibilityStatus native_accessibility_repair() {
  return native_accessibility_status();
}

}  // namespace tessarix::deck_actions
