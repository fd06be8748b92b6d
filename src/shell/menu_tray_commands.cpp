// The menu and tray modules: menus, submenus and items a page makes and shows as the window's
// menu bar or as pop-ups, and tray icons with their menus; the toolkit shows them through the
// host, and the user's choices come back to the page's listeners.
#include <algorithm>
#include <utility>

#include "records/json_writer.h"
#include "shell/module_arguments.h"
#include "shell/module_commands.h"

namespace tessarix::shell {
namespace {

using namespace module_arguments;
using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

constexpr std::string_view kMacOnlyMenu =
    "the application's help and windows menus exist only on macOS";
constexpr std::string_view kTemplateIcons = "template icons exist only on macOS";

// A menu item named by the page: its resource id, alone or as [rid, kind].
std::optional<std::uint64_t> item_reference(const JsonValue& value) {
  if (const auto* rid = value.as_u64()) return *rid;
  const JsonArray* pair = value.as_array();
  if (pair == nullptr || pair->empty()) return std::nullopt;
  if (const auto* rid = pair->front().as_u64()) return *rid;
  return std::nullopt;
}

JsonValue entry_value(const MenuEntry& entry) {
  return JsonObject{
      {"rid", entry.rid}, {"id", entry.id}, {"kind", std::string(menu_kind_name(entry.kind))}};
}

std::shared_ptr<MenuEntry> find_by_id(const MenuEntry& menu, std::string_view id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item;
    if (auto found = find_by_id(*item, id)) return found;
  }
  return nullptr;
}

}  // namespace

commands::CommandAnswer ModuleCommands::new_menu_entry(std::string_view name,
                                                       const JsonObject& arguments,
                                                       const CallingWindow& caller) {
  const std::string* kind_name = records::text_member(arguments, "kind");
  const std::optional<MenuKind> kind =
      kind_name != nullptr ? menu_kind_named(*kind_name) : std::nullopt;
  if (!kind) {
    return std::unexpected(
        argument_text(name, "kind", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined"));
  }
  const JsonObject& options = options_of(arguments);
  auto entry = std::make_shared<MenuEntry>();
  entry->kind = *kind;
  if (const std::string* text = records::text_member(options, "text")) entry->text = *text;
  if (const JsonValue* enabled = options.find("enabled"); enabled && enabled->as_bool()) {
    entry->enabled = *enabled->as_bool();
  }
  if (const JsonValue* checked = options.find("checked"); checked && checked->as_bool()) {
    entry->checked = *checked->as_bool();
  }
  if (const std::string* accelerator = records::text_member(options, "accelerator")) {
    if (!toolkit_accelerator(*accelerator)) {
      return std::unexpected("the accelerator " + *accelerator + " names no key this shell knows");
    }
    entry->accelerator = *accelerator;
  }
  if (*kind == MenuKind::predefined) {
    const std::string* item = records::text_member(options, "item");
    const auto predefined = item != nullptr ? predefined_item_named(*item) : std::nullopt;
    if (!predefined) {
      return std::unexpected(argument_text(name, "options.item", "a predefined item's name"));
    }
    entry->action = predefined->action;
    if (entry->text.empty()) entry->text = std::string(predefined->text);
  }
  const JsonValue* handler = arguments.find("handler");
  if (handler != nullptr && handler->as_u64() != nullptr) {
    entry->handler = *handler->as_u64();
    entry->handler_window = caller.window_label;
  }

  std::lock_guard lock(lock_);
  if (*kind == MenuKind::icon) {
    if (const auto icon = whole_number(options, "icon")) {
      const auto found = resources_.find(*icon);
      if (found == resources_.end() ||
          !std::holds_alternative<images::DecodedImage>(found->second)) {
        return std::unexpected("no image has the resource id " + std::to_string(*icon));
      }
      entry->icon = *icon;
    }
  }
  if (const JsonValue* items = options.find("items"); items != nullptr && items->is_array()) {
    if (!holds_items(*kind)) {
      return std::unexpected("a " + std::string(menu_kind_name(*kind)) + " holds no items");
    }
    for (const JsonValue& reference : *items->as_array()) {
      const auto rid = item_reference(reference);
      auto item = rid ? menu_entry(*rid) : nullptr;
      if (item == nullptr || item->kind == MenuKind::menu) {
        return std::unexpected(std::string("a menu's items are menu items held by the shell"));
      }
      entry->items.push_back(std::move(item));
    }
  }
  auto held = hold(entry);
  if (!held) return std::unexpected(std::move(held.error()));
  if (const std::string* id = records::text_member(options, "id"); id != nullptr && !id->empty()) {
    entry->id = *id;
  } else {
    entry->id = std::to_string(*held);
  }
  return compact(entry_value(*entry));
}

commands::CommandAnswer ModuleCommands::run_menu(std::string_view name, std::string_view command,
                                                 const JsonObject& arguments,
                                                 const CallingWindow& caller) {
  if (command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp") {
    return std::unexpected(std::string(kMacOnlyMenu));
  }
  if (command == "new") return new_menu_entry(name, arguments, caller);
  if (command == "create_default") {
    // The platform's default menu here: a File menu that quits and an Edit menu with the
    // clipboard items.
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<MenuEntry>> made;
    auto make = [&](MenuKind kind, std::string text, MenuAction action) {
      auto entry = std::make_shared<MenuEntry>();
      entry->kind = kind;
      entry->text = std::move(text);
      entry->action = action;
      made.push_back(entry);
      return entry;
    };
    auto file = make(MenuKind::submenu, "File", MenuAction::none);
    file->items = {make(MenuKind::predefined, "Close Window", MenuAction::close_window),
                   make(MenuKind::predefined, "Quit", MenuAction::quit)};
    auto edit = make(MenuKind::submenu, "Edit", MenuAction::none);
    edit->items = {make(MenuKind::predefined, "Undo", MenuAction::undo),
                   make(MenuKind::predefined, "Redo", MenuAction::redo),
                   make(MenuKind::predefined, "", MenuAction::separator),
                   make(MenuKind::predefined, "Cut", MenuAction::cut),
                   make(MenuKind::predefined, "Copy", MenuAction::copy),
                   make(MenuKind::predefined, "Paste", MenuAction::paste),
                   make(MenuKind::predefined, "Select All", MenuAction::select_all)};
    auto menu = make(MenuKind::menu, "", MenuAction::none);
    menu->items = {file, edit};
    if (resources_.size() + made.size() > kResourceLimit) {
      return std::unexpected("too many resources held: at most " + std::to_string(kResourceLimit) +
                             " at once; close some first");
    }
    for (auto& entry : made) {
      entry->id = std::to_string(hold(entry).value());
    }
    return compact(entry_value(*menu));
  }

  const auto rid = whole_number(arguments, "rid");
  if (!rid) return std::unexpected(argument_text(name, "rid", "a resource id"));
  std::unique_lock lock(lock_);
  const std::shared_ptr<MenuEntry> entry = menu_entry(*rid);
  if (entry == nullptr)
    return std::unexpected("no menu or menu item has the resource id " + std::to_string(*rid));
  MenuEntry& menu = *entry;
  const auto needs_items = [&]() -> std::optional<std::string> {
    if (holds_items(menu.kind)) return std::nullopt;
    return "a " + std::string(menu_kind_name(menu.kind)) + " holds no items";
  };

  if (command == "items") {
    if (auto refused = needs_items()) return std::unexpected(std::move(*refused));
    JsonArray items;
    for (const auto& item : menu.items) items.push_back(entry_value(*item));
    return compact(JsonValue(std::move(items)));
  }
  if (command == "get") {
    if (auto refused = needs_items()) return std::unexpected(std::move(*refused));
    const std::string* id = records::text_member(arguments, "id");
    if (id == nullptr) return std::unexpected(argument_text(name, "id", "a string"));
    const auto found = find_by_id(menu, *id);
    return found ? compact(entry_value(*found)) : std::string("null");
  }
  if (command == "text") return records::write_json_string_value(menu.text);
  if (command == "is_enabled") return std::string(menu.enabled ? "true" : "false");
  if (command == "is_checked") {
    if (menu.kind != MenuKind::check)
      return std::unexpected(std::string("only a Check item is checked"));
    return std::string(menu.checked ? "true" : "false");
  }

  if (command == "popup") {
    const std::string* window = records::text_member(arguments, "window");
    const std::string label = window != nullptr ? *window : caller.window_label;
    std::optional<PixelPosition> at;
    if (const JsonValue* position = arguments.find("at"); position && position->is_object()) {
      const auto x = number_of(position->get("x"));
      const auto y = number_of(position->get("y"));
      if (!x || !y) return std::unexpected(argument_text(name, "at", "a position {x, y}"));
      at = PixelPosition{static_cast<std::int64_t>(*x), static_cast<std::int64_t>(*y)};
    }
    if (auto refused = needs_items()) return std::unexpected(std::move(*refused));
    const MenuView view = menu_view_of(menu);
    lock.unlock();
    if (host_ == nullptr) return std::unexpected(std::string(kNoWindow));
    auto shown = host_->popup_menu(label, view, at);
    if (!shown) return std::unexpected(std::move(shown.error()));
    return std::string("null");
  }
  if (command == "set_as_window_menu" || command == "set_as_app_menu") {
    if (menu.kind != MenuKind::menu)
      return std::unexpected(std::string("only a Menu can be a window's menu"));
    if (host_ == nullptr) return std::unexpected(std::string(kNoWindow));
    std::shared_ptr<MenuEntry> previous;
    std::vector<std::string> labels;
    if (command == "set_as_app_menu") {
      // Linux has no menu of the application apart from its windows: every window shows it.
      previous = std::exchange(app_menu_, entry);
      labels = host_->window_labels();
    } else {
      const std::string* window = records::text_member(arguments, "window");
      labels = {window != nullptr ? *window : caller.window_label};
      const auto found = window_menus_.find(labels.front());
      if (found != window_menus_.end()) previous = found->second;
    }
    for (const std::string& label : labels) window_menus_[label] = entry;
    const MenuView view = menu_view_of(menu);
    lock.unlock();
    for (const std::string& label : labels) {
      if (!host_->set_window_menu(label, view)) return std::unexpected(window_not_found(label));
    }
    return previous ? compact(entry_value(*previous)) : std::string("null");
  }

  // The changes: each shows in the window menus at once.
  if (command == "set_text") {
    const std::string* text = records::text_member(arguments, "text");
    if (text == nullptr) return std::unexpected(argument_text(name, "text", "a string"));
    menu.text = *text;
  } else if (command == "set_enabled") {
    const JsonValue* enabled = arguments.find("enabled");
    if (enabled == nullptr || !enabled->is_bool()) {
      return std::unexpected(argument_text(name, "enabled", "a boolean"));
    }
    menu.enabled = *enabled->as_bool();
  } else if (command == "set_checked") {
    const JsonValue* checked = arguments.find("checked");
    if (checked == nullptr || !checked->is_bool()) {
      return std::unexpected(argument_text(name, "checked", "a boolean"));
    }
    if (menu.kind != MenuKind::check)
      return std::unexpected(std::string("only a Check item is checked"));
    menu.checked = *checked->as_bool();
  } else if (command == "set_accelerator") {
    const JsonValue* accelerator = arguments.find("accelerator");
    if (accelerator == nullptr || accelerator->is_null()) {
      menu.accelerator.reset();
    } else if (const std::string* text = accelerator->as_text();
               text && toolkit_accelerator(*text)) {
      menu.accelerator = *text;
    } else {
      return std::unexpected(argument_text(name, "accelerator", "an accelerator or null"));
    }
  } else if (command == "set_icon") {
    const JsonValue* icon = arguments.find("icon");
    if (menu.kind != MenuKind::icon)
      return std::unexpected(std::string("only an Icon item has an icon"));
    if (icon == nullptr || icon->is_null()) {
      menu.icon.reset();
    } else if (const auto* image = icon->as_u64();
               image && resources_.contains(*image) &&
               std::holds_alternative<images::DecodedImage>(resources_.at(*image))) {
      menu.icon = *image;
    } else {
      return std::unexpected(argument_text(name, "icon", "an image's resource id or null"));
    }
  } else if (command == "append" || command == "prepend" || command == "insert") {
    if (auto refused = needs_items()) return std::unexpected(std::move(*refused));
    const JsonValue* items = arguments.find("items");
    if (items == nullptr || !items->is_array()) {
      return std::unexpected(argument_text(name, "items", "a list of menu items"));
    }
    std::vector<std::shared_ptr<MenuEntry>> adding;
    for (const JsonValue& reference : *items->as_array()) {
      const auto item_rid = item_reference(reference);
      auto item = item_rid ? menu_entry(*item_rid) : nullptr;
      if (item == nullptr || item->kind == MenuKind::menu) {
        return std::unexpected(std::string("a menu's items are menu items held by the shell"));
      }
      if (menu_contains(*item, menu)) {
        return std::unexpected(std::string("a submenu cannot hold itself"));
      }
      adding.push_back(std::move(item));
    }
    std::size_t at = command == "prepend" ? 0 : menu.items.size();
    if (command == "insert") {
      const auto position = whole_number(arguments, "position");
      if (!position || *position > menu.items.size()) {
        return std::unexpected(argument_text(name, "position", "a position within the menu"));
      }
      at = *position;
    }
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(at), adding.begin(),
                      adding.end());
  } else if (command == "remove" || command == "remove_at") {
    if (auto refused = needs_items()) return std::unexpected(std::move(*refused));
    std::optional<std::size_t> index;
    if (command == "remove_at") {
      const auto position = whole_number(arguments, "position");
      if (!position) return std::unexpected(argument_text(name, "position", "a position"));
      if (*position < menu.items.size()) index = *position;
    } else {
      const JsonValue* item = arguments.find("item");
      const auto item_rid = item != nullptr ? item_reference(*item) : std::nullopt;
      if (!item_rid) return std::unexpected(argument_text(name, "item", "a menu item"));
      const auto found = std::ranges::find_if(
          menu.items, [&](const auto& held) { return held->rid == *item_rid; });
      if (found == menu.items.end())
        return std::unexpected(std::string("the menu does not hold that item"));
      index = static_cast<std::size_t>(found - menu.items.begin());
    }
    std::string removed = "null";
    if (index) {
      removed = compact(entry_value(*menu.items[*index]));
      menu.items.erase(menu.items.begin() + static_cast<std::ptrdiff_t>(*index));
    }
    lock.unlock();
    refresh_window_menus();
    return removed;
  } else {
    return std::unexpected(commands::command_not_found(name));
  }
  lock.unlock();
  refresh_window_menus();
  return std::string("null");
}

void ModuleCommands::refresh_window_menus() {
  std::vector<std::pair<std::string, MenuView>> shown;
  std::vector<TrayView> trays;
  {
    std::lock_guard lock(lock_);
    for (const auto& [label, menu] : window_menus_) shown.emplace_back(label, menu_view_of(*menu));
    for (const auto& [rid, resource] : resources_) {
      const auto* tray = std::get_if<std::shared_ptr<TrayEntry>>(&resource);
      if (tray != nullptr && (*tray)->menu) trays.push_back(tray_view_of(**tray));
    }
  }
  if (host_ == nullptr) return;
  for (const auto& [label, view] : shown) host_->set_window_menu(label, view);
  for (const TrayView& tray : trays) host_->show_tray_icon(tray);
}

std::shared_ptr<ModuleCommands::TrayEntry> ModuleCommands::tray_entry(std::uint64_t rid) const {
  const auto found = resources_.find(rid);
  if (found == resources_.end()) return nullptr;
  const auto* tray = std::get_if<std::shared_ptr<TrayEntry>>(&found->second);
  return tray != nullptr ? *tray : nullptr;
}

TrayView ModuleCommands::tray_view_of(const TrayEntry& tray) const {
  TrayView view{tray.rid,
                tray.id,
                std::nullopt,
                tray.tooltip,
                tray.title,
                std::nullopt,
                tray.show_menu_on_left_click,
                tray.visible};
  if (tray.icon) {
    const auto found = resources_.find(*tray.icon);
    if (found != resources_.end()) {
      if (const auto* image = std::get_if<images::DecodedImage>(&found->second)) view.icon = *image;
    }
  }
  if (tray.menu) view.menu = menu_view_of(*tray.menu);
  return view;
}

void ModuleCommands::activate_tray_icon(std::uint64_t rid, bool left_button) {
  std::optional<std::uint64_t> handler;
  std::string window;
  std::string id;
  {
    std::lock_guard lock(lock_);
    const auto tray = tray_entry(rid);
    if (tray == nullptr) return;
    handler = tray->handler;
    window = tray->handler_window;
    id = tray->id;
  }
  if (!handler || host_ == nullptr) return;
  const JsonObject click{{"type", "Click"}, {"id", id}, {"button", left_button ? "Left" : "Right"}};
  host_->deliver_event(window, *handler, compact(click));
}

commands::CommandAnswer ModuleCommands::run_tray(std::string_view name, std::string_view command,
                                                 const JsonObject& arguments,
                                                 const CallingWindow& caller) {
  if (host_ == nullptr) return std::unexpected(std::string(kNoWindow));
  std::unique_lock lock(lock_);
  const auto image_of = [&](const JsonValue* value) -> std::optional<std::uint64_t> {
    const auto* rid = value != nullptr ? value->as_u64() : nullptr;
    if (rid == nullptr) return std::nullopt;
    const auto found = resources_.find(*rid);
    if (found == resources_.end() || !std::holds_alternative<images::DecodedImage>(found->second)) {
      return std::nullopt;
    }
    return *rid;
  };
  const auto menu_of = [&](const JsonValue* value) -> std::shared_ptr<MenuEntry> {
    const auto* rid = value != nullptr ? value->as_u64() : nullptr;
    auto menu = rid != nullptr ? menu_entry(*rid) : nullptr;
    return menu != nullptr && holds_items(menu->kind) ? menu : nullptr;
  };
  const auto find_by_tray_id = [&](std::string_view id) -> std::shared_ptr<TrayEntry> {
    for (const auto& [rid, resource] : resources_) {
      const auto* tray = std::get_if<std::shared_ptr<TrayEntry>>(&resource);
      if (tray != nullptr && (*tray)->id == id) return *tray;
    }
    return nullptr;
  };

  if (command == "new") {
    const JsonObject& options = options_of(arguments);
    auto tray = std::make_shared<TrayEntry>();
    if (const JsonValue* icon = options.find("icon"); icon != nullptr && !icon->is_null()) {
      tray->icon = image_of(icon);
      if (!tray->icon)
        return std::unexpected(argument_text(name, "options.icon", "an image's resource id"));
    }
    if (const JsonValue* menu = options.find("menu"); menu != nullptr && !menu->is_null()) {
      tray->menu = menu_of(menu);
      if (!tray->menu)
        return std::unexpected(argument_text(name, "options.menu", "a menu's resource id"));
    }
    if (const std::string* tooltip = records::text_member(options, "tooltip"))
      tray->tooltip = *tooltip;
    if (const std::string* title = records::text_member(options, "title")) tray->title = *title;
    for (std::string_view key : {"showMenuOnLeftClick", "menuOnLeftClick"}) {
      if (const JsonValue* left = options.find(key); left != nullptr && left->is_bool()) {
        tray->show_menu_on_left_click = *left->as_bool();
      }
    }
    if (const JsonValue* as_template = options.find("iconAsTemplate");
        as_template != nullptr && as_template->as_bool() && *as_template->as_bool()) {
      return std::unexpected(std::string(kTemplateIcons));
    }
    if (const std::string* folder = records::text_member(options, "tempDirPath"))
      tray->temp_dir = *folder;
    if (const JsonValue* handler = arguments.find("handler"); handler && handler->as_u64()) {
      tray->handler = *handler->as_u64();
      tray->handler_window = caller.window_label;
    }
    const std::string* wanted = records::text_member(options, "id");
    if (wanted != nullptr && find_by_tray_id(*wanted) != nullptr) {
      return std::unexpected("a tray icon has the id " + *wanted + " already");
    }
    auto held = hold(tray);
    if (!held) return std::unexpected(std::move(held.error()));
    tray->rid = *held;
    tray->id = wanted != nullptr && !wanted->empty() ? *wanted : std::to_string(*held);
    const TrayView view = tray_view_of(*tray);
    lock.unlock();
    host_->show_tray_icon(view);
    return compact(JsonObject{{"rid", tray->rid}, {"id", tray->id}});
  }
  if (command == "get_by_id" || command == "remove_by_id") {
    const std::string* id = records::text_member(arguments, "id");
    if (id == nullptr) return std::unexpected(argument_text(name, "id", "a string"));
    const auto tray = find_by_tray_id(*id);
    if (command == "get_by_id") {
      return tray ? compact(JsonObject{{"rid", tray->rid}, {"id", tray->id}}) : std::string("null");
    }
    if (tray == nullptr) return std::string("null");
    resources_.erase(tray->rid);
    lock.unlock();
    host_->remove_tray_icon(tray->rid);
    return std::string("null");
  }

  const auto rid = whole_number(arguments, "rid");
  if (!rid) return std::unexpected(argument_text(name, "rid", "a resource id"));
  const auto tray = tray_entry(*rid);
  if (tray == nullptr)
    return std::unexpected("no tray icon has the resource id " + std::to_string(*rid));
  const auto flag = [&](std::string_view key) -> std::optional<bool> {
    const JsonValue* value = arguments.find(key);
    if (value == nullptr || !value->is_bool()) return std::nullopt;
    return *value->as_bool();
  };

  if (command == "set_icon" || command == "set_icon_with_as_template") {
    if (command == "set_icon_with_as_template" && flag("asTemplate").value_or(false)) {
      return std::unexpected(std::string(kTemplateIcons));
    }
    const JsonValue* icon = arguments.find("icon");
    if (icon == nullptr || icon->is_null()) {
      tray->icon.reset();
    } else if (const auto image = image_of(icon)) {
      tray->icon = *image;
    } else {
      return std::unexpected(argument_text(name, "icon", "an image's resource id or null"));
    }
  } else if (command == "set_icon_as_template") {
    const auto as_template = flag("asTemplate");
    if (!as_template) return std::unexpected(argument_text(name, "asTemplate", "a boolean"));
    if (*as_template) return std::unexpected(std::string(kTemplateIcons));
    return std::string("null");
  } else if (command == "set_menu") {
    const JsonValue* menu = arguments.find("menu");
    if (menu == nullptr || menu->is_null()) {
      tray->menu.reset();
    } else if (auto held_menu = menu_of(menu)) {
      tray->menu = std::move(held_menu);
    } else {
      return std::unexpected(argument_text(name, "menu", "a menu's resource id or null"));
    }
  } else if (command == "set_show_menu_on_left_click") {
    const auto left = flag("onLeft");
    if (!left) return std::unexpected(argument_text(name, "onLeft", "a boolean"));
    tray->show_menu_on_left_click = *left;
  } else if (command == "set_temp_dir_path") {
    // The icons go to the desktop as pictures in memory: no file is written there.
    const JsonValue* path = arguments.find("path");
    if (path != nullptr && path->is_text())
      tray->temp_dir = *path->as_text();
    else
      tray->temp_dir.reset();
    return std::string("null");
  } else if (command == "set_title" || command == "set_tooltip") {
    const std::string_view key = command == "set_title" ? "title" : "tooltip";
    const JsonValue* text = arguments.find(key);
    const std::string value = text != nullptr && text->is_text() ? *text->as_text() : std::string();
    (command == "set_title" ? tray->title : tray->tooltip) = value;
  } else if (command == "set_visible") {
    const auto visible = flag("visible");
    if (!visible) return std::unexpected(argument_text(name, "visible", "a boolean"));
    tray->visible = *visible;
  } else {
    return std::unexpected(commands::command_not_found(name));
  }
  const TrayView view = tray_view_of(*tray);
  lock.unlock();
  host_->show_tray_icon(view);
  return std::string("null");
}

void ModuleCommands::activate_menu_item(std::uint64_t rid) {
  std::optional<std::uint64_t> handler;
  std::string window;
  std::string id;
  {
    std::lock_guard lock(lock_);
    const std::shared_ptr<MenuEntry> entry = menu_entry(rid);
    if (entry == nullptr) return;
    // The toolkit shows the new state of the item already; the menu is not built again while
    // it is still closing.
    if (entry->kind == MenuKind::check) entry->checked = !entry->checked;
    handler = entry->handler;
    window = entry->handler_window;
    id = entry->id;
  }
  if (handler && host_ != nullptr) {
    host_->deliver_event(window, *handler, records::write_json_string_value(id));
  }
}

}  // namespace tessarix::shell
