// Menu kinds, predefined items, containment and the accelerator translation.
#include "shell/menu_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tessarix::shell {
namespace {

constexpr std::array<std::pair<std::string_view, MenuKind>, 6> kKindNames = {{
    {"Menu", MenuKind::menu},
    {"Submenu", MenuKind::submenu},
    {"MenuItem", MenuKind::item},
    {"Check", MenuKind::check},
    {"Icon", MenuKind::icon},
    {"Predefined", MenuKind::predefined},
}};

constexpr std::array<std::pair<std::string_view, PredefinedItem>, 13> kPredefined = {{
    {"Separator", {MenuAction::separator, ""}},
    {"Copy", {MenuAction::copy, "Copy"}},
    {"Cut", {MenuAction::cut, "Cut"}},
    {"Paste", {MenuAction::paste, "Paste"}},
    {"SelectAll", {MenuAction::select_all, "Select All"}},
    {"Undo", {MenuAction::undo, "Undo"}},
    {"Redo", {MenuAction::redo, "Redo"}},
    {"Minimize", {MenuAction::minimize, "Minimize"}},
    {"Maximize", {MenuAction::maximize, "Maximize"}},
    {"Fullscreen", {MenuAction::fullscreen, "Toggle Full Screen"}},
    {"CloseWindow", {MenuAction::close_window, "Close Window"}},
    {"Quit", {MenuAction::quit, "Quit"}},
    {"About", {MenuAction::about, "About"}},
}};

// Modifier names of page accelerators and their GTK form; on Linux the command key is Control.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kModifiers = {{
    {"cmdorctrl", "<Control>"},
    {"commandorcontrol", "<Control>"},
    {"cmd", "<Control>"},
    {"command", "<Control>"},
    {"ctrl", "<Control>"},
    {"control", "<Control>"},
    {"shift", "<Shift>"},
    {"alt", "<Alt>"},
    {"option", "<Alt>"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The GTK key name of the accelerator's last part: a letter or digit, F1 to F24, or a named key.
std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return lower(key);
  const std::string name = lower(key);
  if (name.size() >= 2 && name[0] == 'f' &&
      std::ranges::all_of(name.substr(1), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kNamed = {{
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"space", "space"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"home", "Home"},
      {"end", "End"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
  }};
  for (const auto& [page, toolkit] : kNamed) {
    if (name == page) return std::string(toolkit);
  }
  return std::nullopt;
}

}  // namespace

std::optional<MenuKind> menu_kind_named(std::string_view name) {
  for (const auto& [text, kind] : kKindNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [text, named] : kKindNames) {
    if (named == kind) return text;
  }
  return "MenuItem";
}

std::optional<PredefinedItem> predefined_item_named(std::string_view name) {
  for (const auto& [text, item] : kPredefined) {
    if (text == name) return item;
  }
  return std::nullopt;
}

bool menu_contains(const MenuEntry& within, const MenuEntry& entry) {
  if (&within == &entry) return true;
  return std::ranges::any_of(within.items, [&](const std::shared_ptr<MenuEntry>& item) {
    return menu_contains(*item, entry);
  });
}

MenuView menu_view_of(const MenuEntry& entry) {
  // An entry keeps only accelerators that translate.
  std::optional<std::string> accelerator =
      entry.accelerator ? toolkit_accelerator(*entry.accelerator) : std::nullopt;
  MenuView view{
      entry.rid,    entry.kind, entry.text, entry.enabled, entry.checked, std::move(accelerator),
      entry.action, {}};
  view.items.reserve(entry.items.size());
  for (const auto& item : entry.items) view.items.push_back(menu_view_of(*item));
  return view;
}

std::optional<std::string> toolkit_accelerator(std::string_view accelerator) {
  std::string modifiers;
  std::optional<std::string> key;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    const std::size_t plus = accelerator.find('+', start);
    const std::string_view part = accelerator.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    start = plus == std::string_view::npos ? accelerator.size() + 1 : plus + 1;
    if (key) return std::nullopt;  // the key comes last
    const std::string name = lower(part);
    const auto modifier =
        std::ranges::find_if(kModifiers, [&](const auto& entry) { return entry.first == name; });
    if (modifier != kModifiers.end()) {
      modifiers += modifier->second;
      continue;
    }
    key = key_name(part);
    if (!key) return std::nullopt;
  }
  if (!key) return std::nullopt;
  return modifiers + *key;
}

}  // namespace tessarix::shell
