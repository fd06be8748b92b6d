// The bodies of the admitted module commands: what the window and the display report, the
// page's event listeners and held images, and path arithmetic. Menus and tray icons are answered
// with the reason this shell cannot make them.
#include "shell/module_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

#include "records/json_writer.h"

namespace tessarix::shell {
namespace {

namespace fs = std::filesystem;
using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

// A file read for an image is bounded like the argument text of a call.
constexpr std::uintmax_t kImageFileLimit = 16 * 1024 * 1024;

constexpr std::string_view kNoWindow = "no window is open";
constexpr std::string_view kMacOnlyMenu =
    "the application's help and windows menus exist only on macOS";
constexpr std::string_view kTemplateIcons = "template icons exist only on macOS";
constexpr std::string_view kAppNotices =
    "application notices are sent only on Android and iOS; this desktop sends none";

std::string argument_text(std::string_view name, std::string_view key, std::string_view wanted) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: expected " + std::string(wanted);
}

std::string window_not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

JsonValue size_value(PixelSize size) {
  return JsonObject{{"width", size.width}, {"height", size.height}};
}
JsonValue position_value(PixelPosition position) {
  return JsonObject{{"x", position.x}, {"y", position.y}};
}

JsonValue monitor_value(const MonitorFacts& monitor) {
  return JsonObject{
      {"name", monitor.name},
      {"position", position_value(monitor.position)},
      {"size", size_value(monitor.size)},
      {"workArea", JsonObject{{"position", position_value(monitor.work_position)},
                              {"size", size_value(monitor.work_size)}}},
      {"scaleFactor", monitor.scale_factor},
  };
}

std::string compact(const JsonValue& value) {
  return records::to_compact_text(value);
}

bool contains_point(const MonitorFacts& monitor, double x, double y) {
  return x >= static_cast<double>(monitor.position.x) &&
         y >= static_cast<double>(monitor.position.y) &&
         x < static_cast<double>(monitor.position.x + monitor.size.width) &&
         y < static_cast<double>(monitor.position.y + monitor.size.height);
}

std::optional<double> number_of(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* u = value->as_u64()) return static_cast<double>(*u);
  if (const auto* i = value->as_i64()) return static_cast<double>(*i);
  if (const auto* f = value->as_f64()) return *f;
  return std::nullopt;
}

std::optional<std::uint64_t> whole_number(const JsonObject& arguments, std::string_view key) {
  const JsonValue* value = arguments.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* u = value->as_u64()) return *u;
  return std::nullopt;
}

// The list under `key`, each item read by `item_of` (none when it does not fit); none when the
// member is no list or an item does not fit.
template <typename T, typename ItemOf>
std::optional<std::vector<T>> list_member(const JsonObject& arguments, std::string_view key,
                                          ItemOf item_of) {
  const JsonValue* value = arguments.find(key);
  const JsonArray* items = value != nullptr ? value->as_array() : nullptr;
  if (items == nullptr) return std::nullopt;
  std::vector<T> list;
  list.reserve(items->size());
  for (const JsonValue& item : *items) {
    std::optional<T> read = item_of(item);
    if (!read) return std::nullopt;
    list.push_back(std::move(*read));
  }
  return list;
}

// A list of numbers 0 to 255 (how a page sends bytes).
std::optional<std::vector<std::uint8_t>> byte_list(const JsonObject& arguments,
                                                   std::string_view key) {
  return list_member<std::uint8_t>(arguments, key,
                                   [](const JsonValue& item) -> std::optional<std::uint8_t> {
                                     const auto* byte = item.as_u64();
                                     if (byte == nullptr || *byte > 255) return std::nullopt;
                                     return static_cast<std::uint8_t>(*byte);
                                   });
}

std::optional<std::vector<std::string>> text_list(const JsonObject& arguments,
                                                  std::string_view key) {
  return list_member<std::string>(arguments, key,
                                  [](const JsonValue& item) -> std::optional<std::string> {
                                    const std::string* text = item.as_text();
                                    if (text == nullptr) return std::nullopt;
                                    return *text;
                                  });
}

// The window a call names by its "label", or the calling window.
std::string label_of(const JsonObject& arguments, const CallingWindow& caller) {
  const std::string* label = records::text_member(arguments, "label");
  return label != nullptr ? *label : caller.window_label;
}

std::string path_text(const fs::path& path) {
  return records::write_json_string_value(path.string());
}

// Normal form without a trailing separator ("/x/y/.." is "/x"); nothing at all is ".".
std::string tidy_path_text(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return records::write_json_string_value(text.empty() ? std::string(".") : text);
}

// The application's own folders are a base folder followed by the identifier.
std::optional<UserFolder> application_folder_base(UserFolder folder) {
  if (folder == UserFolder::app_config) return UserFolder::config;
  if (folder == UserFolder::app_data) return UserFolder::data;
  if (folder == UserFolder::app_local_data || folder == UserFolder::app_log) {
    return UserFolder::local_data;
  }
  if (folder == UserFolder::app_cache) return UserFolder::cache;
  return std::nullopt;
}

// The "options" object of a call that makes something; absent options are none.
const JsonObject& options_of(const JsonObject& arguments) {
  static const JsonObject kNone;
  const JsonValue* options = arguments.find("options");
  return options != nullptr && options->is_object() ? *options->as_object() : kNone;
}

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

commands::CommandAnswer ModuleCommands::run(std::string_view name, const JsonObject& arguments,
                                            const CallingWindow& caller) {
  std::string_view rest = name.substr(kModulePrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::unexpected(commands::command_not_found(name));
  const std::string_view module = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);

  if (module == "app") return run_app(command, arguments);
  if (module == "event") return run_event(name, command, arguments, caller);
  if (module == "window") return run_window(name, command, arguments, caller);
  if (module == "webview") return run_webview(name, command, arguments, caller);
  if (module == "image") return run_image(name, command, arguments);
  if (module == "path") return run_path(name, command, arguments);
  if (module == "resources") return run_resources(name, arguments);
  if (module == "menu") return run_menu(name, command, arguments, caller);
  if (module == "tray") return run_tray(name, command, arguments, caller);
  return std::unexpected(commands::command_not_found(name));
}

std::size_t ModuleCommands::listener_count() const {
  std::lock_guard lock(lock_);
  return listeners_.size();
}

std::size_t ModuleCommands::resource_count() const {
  std::lock_guard lock(lock_);
  return resources_.size();
}

commands::CommandAnswer ModuleCommands::run_app(std::string_view command, const JsonObject&) {
  const AppIdentity& identity = context_.identity;
  if (command == "version") return records::write_json_string_value(identity.version);
  if (command == "name") return records::write_json_string_value(identity.product_name);
  if (command == "identifier") return records::write_json_string_value(identity.identifier);
  if (command == "tauri_version") {
    if (host_ == nullptr) return std::unexpected(std::string(kNoWindow));
    return records::write_json_string_value(host_->toolkit_version());
  }
  // Started from the build or an unpacked folder: no installer bundle this shell knows.
  if (command == "bundle_type") return std::string("null");
  if (command == "supports_multiple_windows") return std::string("true");
  if (command == "register_listener" || command == "remove_listener") {
    return std::unexpected(std::string(kAppNotices));
  }
  return std::unexpected(commands::command_not_found("plugin:app|" + std::string(command)));
}

commands::CommandAnswer ModuleCommands::run_event(std::string_view name, std::string_view command,
                                                  const JsonObject& arguments,
                                                  const CallingWindow& caller) {
  const std::string* event = records::text_member(arguments, "event");
  if (event == nullptr) return std::unexpected(argument_text(name, "event", "a string"));

  if (command == "listen") {
    const auto handler = whole_number(arguments, "handler");
    if (!handler) return std::unexpected(argument_text(name, "handler", "a number"));
    std::lock_guard lock(lock_);
    if (listeners_.size() >= kListenerLimit) {
      return std::unexpected("too many event listeners: at most " + std::to_string(kListenerLimit) +
                             " at once");
    }
    const std::uint64_t id = next_listener_id_++;
    listeners_.push_back({id, *handler, *event, caller.window_label});
    return std::to_string(id);
  }

  if (command == "unlisten") {
    const auto id = whole_number(arguments, "eventId");
    if (!id) return std::unexpected(argument_text(name, "eventId", "a non-negative integer"));
    // Removing a listener that is already gone is no error: a page may unlisten twice.
    std::lock_guard lock(lock_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == *id && l.event == *event; });
    return std::string("null");
  }

  // emit (every window) and emit_to (the windows of one label, or all for the kind "Any").
  std::optional<std::string> target;
  if (command == "emit_to") {
    // A label, or {kind, label}; the kind "Any" reaches every window.
    const JsonValue* named = arguments.find("target");
    if (named != nullptr && named->is_text()) {
      target = *named->as_text();
    } else if (named != nullptr && records::text_member_or_empty(*named, "kind") != "Any") {
      if (const std::string* label = records::text_member(*named, "label")) target = *label;
    }
    const bool to_any = named != nullptr && named->is_object() &&
                        records::text_member_or_empty(*named, "kind") == "Any";
    if (!target && !to_any) return std::unexpected(argument_text(name, "target", "a window label"));
  }
  const JsonValue* payload = arguments.find("payload");
  const std::string payload_json = payload != nullptr ? compact(*payload) : std::string("null");
  std::vector<Listener> reached;
  {
    std::lock_guard lock(lock_);
    for (const Listener& listener : listeners_) {
      if (listener.event != *event) continue;
      if (target && listener.window_label != *target) continue;
      reached.push_back(listener);
    }
  }
  // Delivered outside the lock: a listener may listen or emit again at once.
  if (host_ != nullptr) {
    for (const Listener& listener : reached) {
      host_->deliver_event(listener.window_label, listener.handler, payload_json);
    }
  }
  return std::string("null");
}

commands::CommandAnswer ModuleCommands::run_window(std::string_view name, std::string_view command,
                                                   const JsonObject& arguments,
                                                   const CallingWindow& caller) {
  if (command == "activity_name") {
    return std::unexpected(std::string("a window's activity name exists only on Android"));
  }
  if (command == "scene_identifier") {
    return std::unexpected(std::string("a window's scene identifier exists only on iOS"));
  }
  if (host_ == nullptr) return std::unexpected(std::string(kNoWindow));

  if (command == "get_all_windows") {
    JsonArray labels;
    for (std::string& label : host_->window_labels()) labels.emplace_back(std::move(label));
    return compact(JsonValue(std::move(labels)));
  }
  if (command == "available_monitors") {
    JsonArray all;
    for (const MonitorFacts& monitor : host_->monitors()) all.push_back(monitor_value(monitor));
    return compact(JsonValue(std::move(all)));
  }
  if (command == "primary_monitor") {
    const std::vector<MonitorFacts> monitors = host_->monitors();
    const auto primary = std::ranges::find_if(monitors, &MonitorFacts::primary);
    return primary != monitors.end() ? compact(monitor_value(*primary)) : std::string("null");
  }
  if (command == "monitor_from_point") {
    const auto x = number_of(arguments.find("x"));
    if (!x) return std::unexpected(argument_text(name, "x", "a number"));
    const auto y = number_of(arguments.find("y"));
    if (!y) return std::unexpected(argument_text(name, "y", "a number"));
    const std::vector<MonitorFacts> monitors = host_->monitors();
    const auto found = std::ranges::find_if(
        monitors, [&](const MonitorFacts& m) { return contains_point(m, *x, *y); });
    return found != monitors.end() ? compact(monitor_value(*found)) : std::string("null");
  }
  if (command == "cursor_position") {
    const auto position = host_->cursor_position();
    if (!position)
      return std::unexpected(std::string("the pointer is on no screen of this display"));
    return compact(position_value(*position));
  }

  const std::string label = label_of(arguments, caller);
  if (command == "internal_toggle_maximize") {
    if (!host_->toggle_maximize(label)) return std::unexpected(window_not_found(label));
    return std::string("null");
  }
  const std::optional<WindowFacts> facts = host_->window_facts(label);
  if (!facts) return std::unexpected(window_not_found(label));
  const WindowFacts& window = *facts;

  if (command == "title") return records::write_json_string_value(window.title);
  if (command == "theme")
    return records::write_json_string_value(window.dark_theme ? "dark" : "light");
  if (command == "scale_factor") return compact(JsonValue(window.scale_factor));
  if (command == "inner_position") return compact(position_value(window.inner_position));
  if (command == "outer_position") return compact(position_value(window.outer_position));
  if (command == "inner_size") return compact(size_value(window.inner_size));
  if (command == "outer_size") return compact(size_value(window.outer_size));
  if (command == "current_monitor") {
    const std::vector<MonitorFacts> monitors = host_->monitors();
    if (!window.monitor || *window.monitor >= monitors.size()) return std::string("null");
    return compact(monitor_value(monitors[*window.monitor]));
  }

  const std::pair<std::string_view, bool> flags[] = {
      {"is_always_on_top", window.always_on_top},
      {"is_closable", window.closable},
      {"is_decorated", window.decorated},
      {"is_enabled", window.enabled},
      {"is_focused", window.focused},
      {"is_fullscreen", window.fullscreen},
      {"is_maximizable", window.maximizable},
      {"is_maximized", window.maximized},
      {"is_minimizable", window.minimizable},
      {"is_minimized", window.minimized},
      {"is_resizable", window.resizable},
      {"is_visible", window.visible},
  };
  for (const auto& [flag, value] : flags) {
    if (command == flag) return std::string(value ? "true" : "false");
  }
  return std::unexpected(commands::command_not_found(name));
}

commands::CommandAnswer ModuleCommands::run_webview(std::string_view name, std::string_view command,
                                                    const JsonObject& arguments,
                                                    const CallingWindow& caller) {
  if (host_ == nullptr) return std::unexpected(std::string(kNoWindow));
  // Each window holds exactly one webview of its own label.
  if (command == "get_all_webviews") {
    JsonArray all;
    for (std::string& label : host_->window_labels()) {
      all.push_back(JsonObject{{"windowLabel", label}, {"label", label}});
    }
    return compact(JsonValue(std::move(all)));
  }
  const std::string* named = records::text_member(arguments, "label");
  const std::string label = named != nullptr ? *named : caller.webview_label;
  if (command == "internal_toggle_devtools") {
    auto toggled = host_->toggle_devtools(label);
    if (!toggled) return std::unexpected(std::move(toggled.error()));
    return std::string("null");
  }
  const std::optional<WindowFacts> facts = host_->window_facts(label);
  if (!facts) return std::unexpected("webview not found: " + label);
  if (command == "webview_position") return compact(position_value(facts->webview_position));
  if (command == "webview_size") return compact(size_value(facts->webview_size));
  return std::unexpected(commands::command_not_found(name));
}

std::expected<std::uint64_t, std::string> ModuleCommands::hold(Resource resource) {
  if (resources_.size() >= kResourceLimit) {
    return std::unexpected("too many resources held: at most " + std::to_string(kResourceLimit) +
                           " at once; close some first");
  }
  const std::uint64_t id = next_resource_id_++;
  if (auto* entry = std::get_if<std::shared_ptr<MenuEntry>>(&resource)) (*entry)->rid = id;
  resources_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<MenuEntry> ModuleCommands::menu_entry(std::uint64_t rid) const {
  const auto found = resources_.find(rid);
  if (found == resources_.end()) return nullptr;
  const auto* entry = std::get_if<std::shared_ptr<MenuEntry>>(&found->second);
  return entry != nullptr ? *entry : nullptr;
}

commands::CommandAnswer ModuleCommands::run_image(std::string_view name, std::string_view command,
                                                  const JsonObject& arguments) {
  const images::DecodeLimits limits;
  auto decoded = [&](std::span<const std::uint8_t> bytes) -> commands::CommandAnswer {
    auto image = images::decode_image(bytes, limits);
    if (!image) return std::unexpected("could not read the image: " + image.error().message);
    std::lock_guard lock(lock_);
    auto held = hold(std::move(*image));
    if (!held) return std::unexpected(std::move(held.error()));
    return std::to_string(*held);
  };

  if (command == "from_bytes") {
    const auto bytes = byte_list(arguments, "bytes");
    if (!bytes) return std::unexpected(argument_text(name, "bytes", "a list of bytes"));
    return decoded(*bytes);
  }
  if (command == "from_path") {
    const std::string* path = records::text_member(arguments, "path");
    if (path == nullptr) return std::unexpected(argument_text(name, "path", "a string"));
    std::error_code error;
    const std::uintmax_t size = fs::file_size(*path, error);
    if (error) return std::unexpected("could not read the image " + *path + ": " + error.message());
    if (size > kImageFileLimit) {
      return std::unexpected("could not read the image " + *path + ": larger than 16 MiB");
    }
    std::ifstream file(*path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
      return std::unexpected("could not read the image " + *path);
    }
    return decoded(bytes);
  }
  if (command == "new") {
    auto rgba = byte_list(arguments, "rgba");
    if (!rgba) return std::unexpected(argument_text(name, "rgba", "a list of bytes"));
    const auto width = whole_number(arguments, "width");
    if (!width || *width == 0)
      return std::unexpected(argument_text(name, "width", "a positive integer"));
    const auto height = whole_number(arguments, "height");
    if (!height || *height == 0)
      return std::unexpected(argument_text(name, "height", "a positive integer"));
    if (*width > limits.max_width || *height > limits.max_height) {
      return std::unexpected("the image is larger than " + std::to_string(limits.max_width) +
                             " x " + std::to_string(limits.max_height) + " pixels");
    }
    if (rgba->size() != *width * *height * 4) {
      return std::unexpected(
          "the image's rgba holds " + std::to_string(rgba->size()) +
          " bytes, not width x height x 4 = " + std::to_string(*width * *height * 4));
    }
    std::lock_guard lock(lock_);
    auto held = hold(images::DecodedImage{static_cast<std::uint32_t>(*width),
                                          static_cast<std::uint32_t>(*height), std::move(*rgba)});
    if (!held) return std::unexpected(std::move(held.error()));
    return std::to_string(*held);
  }

  const auto rid = whole_number(arguments, "rid");
  if (!rid) return std::unexpected(argument_text(name, "rid", "a resource id"));
  std::lock_guard lock(lock_);
  const auto found = resources_.find(*rid);
  const auto* held =
      found != resources_.end() ? std::get_if<images::DecodedImage>(&found->second) : nullptr;
  if (held == nullptr)
    return std::unexpected("no image has the resource id " + std::to_string(*rid));
  const images::DecodedImage& image = *held;
  if (command == "size") {
    return compact(JsonObject{{"width", image.width}, {"height", image.height}});
  }
  if (command == "rgba") {
    std::string out;
    out.reserve(image.rgba.size() * 4 + 2);
    out += '[';
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
      if (i != 0) out += ',';
      out += std::to_string(image.rgba[i]);
    }
    out += ']';
    return out;
  }
  return std::unexpected(commands::command_not_found(name));
}

commands::CommandAnswer ModuleCommands::run_resources(std::string_view name,
                                                      const JsonObject& arguments) {
  const auto rid = whole_number(arguments, "rid");
  if (!rid) return std::unexpected(argument_text(name, "rid", "a resource id"));
  bool was_tray = false;
  {
    std::lock_guard lock(lock_);
    const auto found = resources_.find(*rid);
    if (found == resources_.end()) {
      return std::unexpected("no resource has the id " + std::to_string(*rid));
    }
    was_tray = std::holds_alternative<std::shared_ptr<TrayEntry>>(found->second);
    resources_.erase(found);
  }
  // A closed tray icon leaves the desktop.
  if (was_tray && host_ != nullptr) host_->remove_tray_icon(*rid);
  return std::string("null");
}

commands::CommandAnswer ModuleCommands::run_path(std::string_view name, std::string_view command,
                                                 const JsonObject& arguments) {
  if (command == "join" || command == "resolve") {
    const auto parts = text_list(arguments, "paths");
    if (!parts) return std::unexpected(argument_text(name, "paths", "a list of strings"));
    fs::path joined;
    for (const std::string& part : *parts) joined /= part;
    if (command == "resolve") {
      std::error_code error;
      joined = fs::absolute(joined, error);
      if (error) return std::unexpected("could not resolve the path: " + error.message());
    }
    return tidy_path_text(joined);
  }

  if (command == "resolve_directory") {
    const auto number = whole_number(arguments, "directory");
    if (!number || *number < 1 || *number > static_cast<std::uint64_t>(UserFolder::templates)) {
      return std::unexpected(argument_text(name, "directory", "a folder number from 1 to 23"));
    }
    const auto folder = static_cast<UserFolder>(*number);
    // The application's own folders are the base ones followed by the identifier.
    const std::optional<UserFolder> base = application_folder_base(folder);
    if (host_ == nullptr) return std::unexpected(std::string(kNoWindow));
    const std::optional<std::string> found = host_->user_folder(base.value_or(folder));
    if (!found)
      return std::unexpected("this computer has no such folder: " + std::to_string(*number));
    fs::path resolved(*found);
    if (base) resolved /= std::string(context_.identity.identifier);
    if (folder == UserFolder::app_log) resolved /= "logs";
    if (const std::string* more = records::text_member(arguments, "path"); more != nullptr) {
      resolved /= *more;
    }
    return path_text(resolved.lexically_normal());
  }

  const std::string* text = records::text_member(arguments, "path");
  if (text == nullptr) return std::unexpected(argument_text(name, "path", "a string"));
  const fs::path path(*text);
  if (command == "is_absolute") return std::string(path.is_absolute() ? "true" : "false");
  if (command == "normalize") return tidy_path_text(path);
  // The last component of "a/b/" is "b": a trailing separator names the same folder.
  const fs::path trimmed = path.has_filename() ? path : path.parent_path();
  if (command == "dirname") {
    if (!trimmed.has_parent_path() || trimmed.parent_path() == trimmed) {
      return std::unexpected("the path has no parent folder: " + *text);
    }
    return path_text(trimmed.parent_path());
  }
  if (command == "extname") {
    const std::string extension = trimmed.filename().extension().string();
    if (extension.size() < 2) return std::unexpected("the path has no extension: " + *text);
    return records::write_json_string_value(std::string_view(extension).substr(1));
  }
  if (command == "basename") {
    std::string base = trimmed.filename().string();
    if (base.empty() || base == "/")
      return std::unexpected("the path has no last component: " + *text);
    if (const std::string* ext = records::text_member(arguments, "ext");
        ext != nullptr && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) {
      base.resize(base.size() - ext->size());
    }
    return records::write_json_string_value(base);
  }
  return std::unexpected(commands::command_not_found(name));
}

}  // namespace tessarix::shell

namespace tessarix::shell {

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
  bool changed = false;
  {
    std::lock_guard lock(lock_);
    const std::shared_ptr<MenuEntry> entry = menu_entry(rid);
    if (entry == nullptr) return;
    if (entry->kind == MenuKind::check) {
      entry->checked = !entry->checked;
      changed = true;
    }
    handler = entry->handler;
    window = entry->handler_window;
    id = entry->id;
  }
  if (changed) refresh_window_menus();
  if (handler && host_ != nullptr) {
    host_->deliver_event(window, *handler, records::write_json_string_value(id));
  }
}

}  // namespace tessarix::shell
