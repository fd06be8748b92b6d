// The key names, forwarding one key to the driven computer, and the releases sent when driving
// ends. Key names and codes never reach a log line: they are what the person types.
#include "computer_link/key_forwarding.h"

#include <array>
#include <utility>

#include "computer_link/computer_control.h"
#include "computer_link/relay_routes.h"
#include "records/json_value.h"

namespace tessarix::computer_link {
namespace {

using records::JsonObject;
using records::JsonValue;

inline constexpr std::string_view kComputerKey = "computer.key";
inline constexpr std::string_view kButtonMessageType = "computer.button";
inline constexpr std::string_view kComputerControlRelease = "computer.control.release";
// The codes are Windows virtual-key codes, the vocabulary every linked computer reads.
inline constexpr std::string_view kKeycodePlatform = "windows";

// Every name of the table, indexed by virtual-key code; empty for a code without one.
constexpr std::array<std::string_view, 256> build_key_names() {
  std::array<std::string_view, 256> names{};
  names[8] = "backspace";
  names[9] = "tab";
  names[13] = "enter";
  names[16] = names[160] = names[161] = "shift";
  names[17] = names[162] = names[163] = "ctrl";
  names[18] = names[164] = names[165] = "alt";
  names[20] = "capslock";
  names[27] = "escape";
  names[32] = "space";
  names[33] = "pageup";
  names[34] = "pagedown";
  names[35] = "end";
  names[36] = "home";
  names[37] = "left";
  names[38] = "up";
  names[39] = "right";
  names[40] = "down";
  names[45] = "insert";
  names[46] = "delete";
  constexpr std::string_view digits = "0123456789";
  for (std::size_t i = 0; i < 10; ++i) names[48 + i] = digits.substr(i, 1);
  constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t i = 0; i < 26; ++i) names[65 + i] = letters.substr(i, 1);
  names[91] = names[92] = "meta";
  constexpr std::array<std::string_view, 10> numpad = {
      "numpad_0", "numpad_1", "numpad_2", "numpad_3", "numpad_4",
      "numpad_5", "numpad_6", "numpad_7", "numpad_8", "numpad_9"};
  for (std::size_t i = 0; i < 10; ++i) names[96 + i] = numpad[i];
  names[106] = "numpad_multiply";
  names[107] = "numpad_add";
  names[109] = "numpad_subtract";
  names[110] = "numpad_decimal";
  names[111] = "numpad_divide";
  constexpr std::array<std::string_view, 12> functions = {"f1", "f2", "f3", "f4",  "f5",  "f6",
                                                          "f7", "f8", "f9", "f10", "f11", "f12"};
  for (std::size_t i = 0; i < 12; ++i) names[112 + i] = functions[i];
  names[186] = ";";
  names[187] = "=";
  names[188] = ",";
  names[189] = "-";
  names[190] = ".";
  names[191] = "/";
  names[192] = "`";
  names[219] = "[";
  names[220] = "\\";
  names[221] = "]";
  names[222] = "'";
  return names;
}

inline constexpr std::array<std::string_view, 256> kKeyNames = build_key_names();

JsonObject key_message(std::uint16_t keycode, std::string_view name, std::uint64_t flags,
                       bool down) {
  return JsonObject{
      {"type", JsonValue(kComputerKey)}, {"keycode", JsonValue(keycode)},
      {"key", JsonValue(name)},          {"keycodePlatform", JsonValue(kKeycodePlatform)},
      {"flags", JsonValue(flags)},       {"down", JsonValue(down)}};
}

JsonObject button_release(std::string_view button) {
  return JsonObject{{"type", JsonValue(kButtonMessageType)},
                    {"button", JsonValue(button)},
                    {"down", JsonValue(false)}};
}

struct KeysymKey {
  std::uint32_t keysym;
  std::uint16_t virtual_key;
};

// X keysyms (protocol values) of the named keys that are not Latin-1 characters.
inline constexpr KeysymKey kFunctionKeysyms[] = {
    {0xff08, 8},    // BackSpace
    {0xff09, 9},    // Tab
    {0xfe20, 9},    // ISO_Left_Tab
    {0xff0d, 13},   // Return
    {0xff8d, 13},   // KP_Enter
    {0xffe1, 160},  // Shift_L
    {0xffe2, 161},  // Shift_R
    {0xffe3, 162},  // Control_L
    {0xffe4, 163},  // Control_R
    {0xffe9, 164},  // Alt_L
    {0xffea, 165},  // Alt_R
    {0xfe03, 165},  // ISO_Level3_Shift, AltGr: the right Alt of Windows
    {0xffe5, 20},   // Caps_Lock
    {0xff1b, 27},   // Escape
    {0xff55, 33},   // Prior
    {0xff56, 34},   // Next
    {0xff57, 35},   // End
    {0xff50, 36},   // Home
    {0xff51, 37},   // Left
    {0xff52, 38},   // Up
    {0xff53, 39},   // Right
    {0xff54, 40},   // Down
    {0xff63, 45},   // Insert
    {0xffff, 46},   // Delete
    {0xffeb, 91},   // Super_L
    {0xffec, 92},   // Super_R
    {0xff9a, 33},   // KP_Prior
    {0xff9b, 34},   // KP_Next
    {0xff9c, 35},   // KP_End
    {0xff95, 36},   // KP_Home
    {0xff96, 37},   // KP_Left
    {0xff97, 38},   // KP_Up
    {0xff98, 39},   // KP_Right
    {0xff99, 40},   // KP_Down
    {0xff9e, 45},   // KP_Insert
    {0xff9f, 46},   // KP_Delete
    {0xffb0, 96},  {0xffb1, 97},  {0xffb2, 98},  {0xffb3, 99},  {0xffb4, 100},  // KP_0..
    {0xffb5, 101}, {0xffb6, 102}, {0xffb7, 103}, {0xffb8, 104}, {0xffb9, 105},  // ..KP_9
    {0xffaa, 106},                                                              // KP_Multiply
    {0xffab, 107},                                                              // KP_Add
    {0xffad, 109},                                                              // KP_Subtract
    {0xffae, 110},                                                              // KP_Decimal
    {0xffaf, 111},                                                              // KP_Divide
    {0xffbe, 112}, {0xffbf, 113}, {0xffc0, 114}, {0xffc1, 115}, {0xffc2, 116},  // F1..
    {0xffc3, 117}, {0xffc4, 118}, {0xffc5, 119}, {0xffc6, 120}, {0xffc7, 121},
    {0xffc8, 122}, {0xffc9, 123},  // ..F12
};

// Latin-1 keysyms are the characters themselves.
std::optional<std::uint16_t> virtual_key_of_character(std::uint32_t keysym) {
  if (keysym >= '0' && keysym <= '9') return static_cast<std::uint16_t>(keysym);
  if (keysym >= 'a' && keysym <= 'z') return static_cast<std::uint16_t>(keysym - 'a' + 'A');
  if (keysym >= 'A' && keysym <= 'Z') return static_cast<std::uint16_t>(keysym);
  switch (keysym) {
    case ' ':
      return 32;
    case ';':
      return 186;
    case '=':
      return 187;
    case ',':
      return 188;
    case '-':
      return 189;
    case '.':
      return 190;
    case '/':
      return 191;
    case '`':
      return 192;
    case '[':
      return 219;
    case '\\':
      return 220;
    case ']':
      return 221;
    case '\'':
      return 222;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint16_t> virtual_key_of_keysym(std::uint64_t keysym) {
  if (keysym < 0x100) return virtual_key_of_character(static_cast<std::uint32_t>(keysym));
  for (const KeysymKey& key : kFunctionKeysyms) {
    if (key.keysym == keysym) return key.virtual_key;
  }
  return std::nullopt;
}

LocalKeyEvent local_key_event_of(const platform::CapturedKey& key) {
  return LocalKeyEvent{.virtual_key = virtual_key_of_keysym(key.keysym).value_or(0),
                       .down = key.down};
}

std::optional<std::string_view> virtual_key_name(std::uint32_t code) {
  const std::uint32_t low = code & 0xFFFFu;
  if (low >= kKeyNames.size() || kKeyNames[low].empty()) return std::nullopt;
  return kKeyNames[low];
}

bool handle_local_key_event(const ComputerCapture& capture, const LocalKeyEvent& event) {
  if (!capture.enabled->load()) return false;
  if (reclaim_local_control(capture.connections)) {
    release_remote_cursor(capture, std::nullopt);
    return false;
  }
  // Keys without a name (Print Screen, the media keys) stay with this computer while driving.
  const auto name = virtual_key_name(event.virtual_key);
  if (!name) return false;
  const auto keycode = static_cast<std::uint16_t>(event.virtual_key & 0xFFFFu);
  {
    // Held across the send and the record of the key, so that a release running on another
    // thread either sees the key recorded or finds the cursor already gone.
    auto cursor = capture.cursor->lock();
    if (!*cursor) return false;
    RemoteCursor& driven = **cursor;
    // A key-up whose key-down acted here (the key was held when driving began, or went down on
    // a computer driven before) acts here too: the driven computer never had the key down, and
    // this computer would keep it down until it is pressed again.
    if (!event.down && !driven.held_keys.contains(keycode)) return false;
    if (send_computer_input(capture.connections, driven.computer_id,
                            key_message(keycode, *name, 0, event.down))) {
      if (event.down) {
        driven.held_keys.insert_or_assign(keycode, 0);
      } else {
        driven.held_keys.erase(keycode);
      }
      return true;
    }
  }
  // The key acts here instead, and driving ends so that the next keys do too.
  release_remote_cursor(capture, std::nullopt);
  return false;
}

void release_held_remote_input(const ComputerCapture& capture, const RemoteCursor& cursor) {
  const ComputerConnections& links = capture.connections;
  for (const auto& [keycode, flags] : cursor.held_keys) {
    // Only named keys are ever recorded; a code without a name would have no key to release.
    const auto name = virtual_key_name(keycode);
    if (!name) continue;
    (void)send_computer_input(links, cursor.computer_id, key_message(keycode, *name, flags, false));
  }
  if (cursor.left_down)
    (void)send_computer_input(links, cursor.computer_id, button_release("left"));
  if (cursor.right_down) {
    (void)send_computer_input(links, cursor.computer_id, button_release("right"));
  }
  JsonObject release{{"type", JsonValue(kComputerControlRelease)},
                     {"computerId", JsonValue(links.wiring->desktop_id)}};
  (void)send_computer_input(links, cursor.computer_id, std::move(release));
}

}  // namespace tessarix::computer_link
