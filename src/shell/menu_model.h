// The menus a page builds through the menu module: menus, submenus and their items as shared
// entries, held by resource id, and the plain tree that the window turns into toolkit menus.
// Toolkit-free.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::shell {

enum class MenuKind : std::uint8_t { menu, submenu, item, check, icon, predefined };

// The page's names of the kinds: "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined".
std::optional<MenuKind> menu_kind_named(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// What a predefined item does when it is activated.
enum class MenuAction : std::uint8_t {
  none,
  separator,
  copy,
  cut,
  paste,
  select_all,
  undo,
  redo,
  minimize,
  maximize,
  fullscreen,
  close_window,
  quit,
  about,
};

// The page's name of a predefined item ("Separator", "Copy", ..., "Quit", "About") with its
// default text; none for a name this shell has no action for.
struct PredefinedItem {
  MenuAction action = MenuAction::none;
  std::string_view text;
};
std::optional<PredefinedItem> predefined_item_named(std::string_view name);

struct MenuEntry {
  std::uint64_t rid = 0;
  MenuKind kind = MenuKind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+S" and the like
  std::optional<std::uint64_t> icon;       // an image's resource id
  MenuAction action = MenuAction::none;
  // The page's listener that hears this item's activation, in the window that made it.
  std::optional<std::uint64_t> handler;
  std::string handler_window;
  std::vector<std::shared_ptr<MenuEntry>> items;  // menus and submenus only
};

inline bool holds_items(MenuKind kind) {
  return kind == MenuKind::menu || kind == MenuKind::submenu;
}

// True when `entry` is `within` or lies anywhere below it (appending it would make a loop).
bool menu_contains(const MenuEntry& within, const MenuEntry& entry);

// A menu as the window shows it, copied out of the entries when it is shown.
struct MenuView {
  std::uint64_t rid = 0;
  MenuKind kind = MenuKind::item;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // in the toolkit's form (toolkit_accelerator)
  MenuAction action = MenuAction::none;
  std::vector<MenuView> items;
};

MenuView menu_view_of(const MenuEntry& entry);

// The GTK accelerator form of a page's accelerator ("CmdOrCtrl+Shift+S" is "<Control><Shift>s");
// none when a part is not a key this shell knows.
std::optional<std::string> toolkit_accelerator(std::string_view accelerator);

}  // namespace tessarix::shell
