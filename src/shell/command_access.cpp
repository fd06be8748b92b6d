// The shell's permission catalogue, the one window capability resolved against it, and the gate
// every call of a page passes.
#include "shell/command_access.h"

#include <algorithm>
#include <array>

namespace tessarix::shell {
namespace {

constexpr bool kDefault = true;
constexpr bool kExtra = false;

// Module by module in the shell's order; within a module the default set first. The core
// umbrella bundles the nine core modules' default sets and has no command of its own, so it has
// no rows.
constexpr std::array<CatalogueCommand, 166> kCatalogue{{
    // The start-at-login plugin: linked, but reached only through the program's own commands.
    {"autostart", "disable", kDefault},
    {"autostart", "enable", kDefault},
    {"autostart", "is_enabled", kDefault},
    // application
    {"app", "bundle_type", kDefault},
    {"app", "identifier", kDefault},
    {"app", "name", kDefault},
    {"app", "register_listener", kDefault},
    {"app", "remove_listener", kDefault},
    {"app", "supports_multiple_windows", kDefault},
    {"app", "tauri_version", kDefault},
    {"app", "version", kDefault},
    {"app", "app_hide", kExtra},
    {"app", "app_show", kExtra},
    {"app", "default_window_icon", kExtra},
    {"app", "fetch_data_store_identifiers", kExtra},
    {"app", "remove_data_store", kExtra},
    {"app", "set_app_theme", kExtra},
    {"app", "set_dock_visibility", kExtra},
    // event
    {"event", "emit", kDefault},
    {"event", "emit_to", kDefault},
    {"event", "listen", kDefault},
    {"event", "unlisten", kDefault},
    // image
    {"image", "from_bytes", kDefault},
    {"image", "from_path", kDefault},
    {"image", "new", kDefault},
    {"image", "rgba", kDefault},
    {"image", "size", kDefault},
    // menu
    {"menu", "append", kDefault},
    {"menu", "create_default", kDefault},
    {"menu", "get", kDefault},
    {"menu", "insert", kDefault},
    {"menu", "is_checked", kDefault},
    {"menu", "is_enabled", kDefault},
    {"menu", "items", kDefault},
    {"menu", "new", kDefault},
    {"menu", "popup", kDefault},
    {"menu", "prepend", kDefault},
    {"menu", "remove", kDefault},
    {"menu", "remove_at", kDefault},
    {"menu", "set_accelerator", kDefault},
    {"menu", "set_as_app_menu", kDefault},
    {"menu", "set_as_help_menu_for_nsapp", kDefault},
    {"menu", "set_as_window_menu", kDefault},
    {"menu", "set_as_windows_menu_for_nsapp", kDefault},
    {"menu", "set_checked", kDefault},
    {"menu", "set_enabled", kDefault},
    {"menu", "set_icon", kDefault},
    {"menu", "set_text", kDefault},
    {"menu", "text", kDefault},
    // path
    {"path", "basename", kDefault},
    {"path", "dirname", kDefault},
    {"path", "extname", kDefault},
    {"path", "is_absolute", kDefault},
    {"path", "join", kDefault},
    {"path", "normalize", kDefault},
    {"path", "resolve", kDefault},
    {"path", "resolve_directory", kDefault},
    // resources
    {"resources", "close", kDefault},
    // tray
    {"tray", "get_by_id", kDefault},
    {"tray", "new", kDefault},
    {"tray", "remove_by_id", kDefault},
    {"tray", "set_icon", kDefault},
    {"tray", "set_icon_as_template", kDefault},
    {"tray", "set_icon_with_as_template", kDefault},
    {"tray", "set_menu", kDefault},
    {"tray", "set_show_menu_on_left_click", kDefault},
    {"tray", "set_temp_dir_path", kDefault},
    {"tray", "set_title", kDefault},
    {"tray", "set_tooltip", kDefault},
    {"tray", "set_visible", kDefault},
    // webview
    {"webview", "get_all_webviews", kDefault},
    {"webview", "internal_toggle_devtools", kDefault},
    {"webview", "webview_position", kDefault},
    {"webview", "webview_size", kDefault},
    {"webview", "clear_all_browsing_data", kExtra},
    {"webview", "create_webview", kExtra},
    {"webview", "create_webview_window", kExtra},
    {"webview", "print", kExtra},
    {"webview", "reparent", kExtra},
    {"webview", "set_webview_auto_resize", kExtra},
    {"webview", "set_webview_background_color", kExtra},
    {"webview", "set_webview_focus", kExtra},
    {"webview", "set_webview_position", kExtra},
    {"webview", "set_webview_size", kExtra},
    {"webview", "set_webview_zoom", kExtra},
    {"webview", "webview_close", kExtra},
    {"webview", "webview_hide", kExtra},
    {"webview", "webview_show", kExtra},
    // window: what reads a window is granted; everything that changes one is not.
    {"window", "activity_name", kDefault},
    {"window", "available_monitors", kDefault},
    {"window", "current_monitor", kDefault},
    {"window", "cursor_position", kDefault},
    {"window", "get_all_windows", kDefault},
    {"window", "inner_position", kDefault},
    {"window", "inner_size", kDefault},
    {"window", "internal_toggle_maximize", kDefault},
    {"window", "is_always_on_top", kDefault},
    {"window", "is_closable", kDefault},
    {"window", "is_decorated", kDefault},
    {"window", "is_enabled", kDefault},
    {"window", "is_focused", kDefault},
    {"window", "is_fullscreen", kDefault},
    {"window", "is_maximizable", kDefault},
    {"window", "is_maximized", kDefault},
    {"window", "is_minimizable", kDefault},
    {"window", "is_minimized", kDefault},
    {"window", "is_resizable", kDefault},
    {"window", "is_visible", kDefault},
    {"window", "monitor_from_point", kDefault},
    {"window", "outer_position", kDefault},
    {"window", "outer_size", kDefault},
    {"window", "primary_monitor", kDefault},
    {"window", "scale_factor", kDefault},
    {"window", "scene_identifier", kDefault},
    {"window", "theme", kDefault},
    {"window", "title", kDefault},
    {"window", "center", kExtra},
    {"window", "close", kExtra},
    {"window", "create", kExtra},
    {"window", "destroy", kExtra},
    {"window", "hide", kExtra},
    {"window", "maximize", kExtra},
    {"window", "minimize", kExtra},
    {"window", "request_user_attention", kExtra},
    {"window", "set_always_on_bottom", kExtra},
    {"window", "set_always_on_top", kExtra},
    {"window", "set_background_color", kExtra},
    {"window", "set_badge_count", kExtra},
    {"window", "set_badge_label", kExtra},
    {"window", "set_closable", kExtra},
    {"window", "set_content_protected", kExtra},
    {"window", "set_cursor_grab", kExtra},
    {"window", "set_cursor_icon", kExtra},
    {"window", "set_cursor_position", kExtra},
    {"window", "set_cursor_visible", kExtra},
    {"window", "set_decorations", kExtra},
    {"window", "set_effects", kExtra},
    {"window", "set_enabled", kExtra},
    {"window", "set_focus", kExtra},
    {"window", "set_focusable", kExtra},
    {"window", "set_fullscreen", kExtra},
    {"window", "set_icon", kExtra},
    {"window", "set_ignore_cursor_events", kExtra},
    {"window", "set_max_size", kExtra},
    {"window", "set_maximizable", kExtra},
    {"window", "set_min_size", kExtra},
    {"window", "set_minimizable", kExtra},
    {"window", "set_overlay_icon", kExtra},
    {"window", "set_position", kExtra},
    {"window", "set_progress_bar", kExtra},
    {"window", "set_resizable", kExtra},
    {"window", "set_shadow", kExtra},
    {"window", "set_simple_fullscreen", kExtra},
    {"window", "set_size", kExtra},
    {"window", "set_size_constraints", kExtra},
    {"window", "set_skip_taskbar", kExtra},
    {"window", "set_theme", kExtra},
    {"window", "set_title", kExtra},
    {"window", "set_title_bar_style", kExtra},
    {"window", "set_visible_on_all_workspaces", kExtra},
    {"window", "show", kExtra},
    {"window", "start_dragging", kExtra},
    {"window", "start_resize_dragging", kExtra},
    {"window", "toggle_maximize", kExtra},
    {"window", "unmaximize", kExtra},
    {"window", "unminimize", kExtra},
}};

// The modules whose default sets the core umbrella bundles; the start-at-login plugin is not one.
constexpr std::array<std::string_view, 9> kCoreModules = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};

// The window capability: every window, no webview, the embedded pages only.
constexpr std::array<std::string_view, 1> kCapabilityWindows = {"*"};

bool is_core_module(std::string_view module) {
  return std::ranges::find(kCoreModules, module) != kCoreModules.end();
}

// A glob compiles unless it is empty: an empty pattern would match no window the program has, so
// it can only be a mistake in the capability.
std::expected<std::string, std::string> compile_pattern(std::string_view pattern) {
  if (pattern.empty()) return std::unexpected(std::string("an empty window pattern"));
  return std::string(pattern);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [label](const std::string& p) { return glob_matches(p, label); });
}

}  // namespace

std::span<const CatalogueCommand> permission_catalogue() {
  return kCatalogue;
}

std::string invoke_name(const CatalogueCommand& command) {
  std::string name(kModulePrefix);
  ((name += command.module) += '|') += command.command;
  return name;
}

std::expected<CommandAccessList, std::string> build_command_access_list() {
  CommandGrant grant;
  grant.context = CallOrigin::local;
  for (std::string_view pattern : kCapabilityWindows) {
    auto compiled = compile_pattern(pattern);
    if (!compiled) {
      return std::unexpected("the window capability's pattern does not compile: " +
                             compiled.error());
    }
    grant.window_patterns.push_back(std::move(*compiled));
  }
  CommandAccessList list;
  for (const CatalogueCommand& command : kCatalogue) {
    if (!command.in_default_set || !is_core_module(command.module)) continue;
    list.permitted[invoke_name(command)].push_back(grant);
  }
  return list;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy with one backtrack point: the last "*" seen absorbs one more character on a mismatch.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

GateDecision gate_call(const CommandAccessList& list, std::string_view name, CallOrigin origin,
                       std::string_view window_label, std::string_view webview_label) {
  const bool is_module_command = name.starts_with(kModulePrefix);
  if (!is_module_command && origin == CallOrigin::local && !list.app_commands) {
    return GateDecision::program_command;
  }
  if (list.denied.contains(name)) return GateDecision::refused;
  const auto permitted = list.permitted.find(name);
  if (permitted == list.permitted.end()) return GateDecision::refused;
  const bool granted = std::ranges::any_of(permitted->second, [&](const CommandGrant& grant) {
    return grant.context == origin && (any_matches(grant.webview_patterns, webview_label) ||
                                       any_matches(grant.window_patterns, window_label));
  });
  if (!granted) return GateDecision::refused;
  return is_module_command ? GateDecision::module_command : GateDecision::program_command;
}

std::string refusal_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace tessarix::shell
