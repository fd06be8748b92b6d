// The bodies of the admitted module commands: what the window and the display report, the
// page's event listeners and held images, and path arithmetic; menus and tray icons are
// menu_tray_commands'.
#include "shell/module_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>

#include "records/json_writer.h"
#include "shell/module_arguments.h"

namespace tessarix::shell {
namespace {

namespace fs = std::filesystem;
using namespace module_arguments;
using records::JsonArray;
using records::JsonObject;
using records::JsonValue;

// A file read for an image is bounded like the argument text of a call.
constexpr std::uintmax_t kImageFileLimit = 16 * 1024 * 1024;

constexpr std::string_view kAppNotices =
    "application notices are sent only on Android and iOS; this desktop sends none";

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

bool contains_point(const MonitorFacts& monitor, double x, double y) {
  return x >= static_cast<double>(monitor.position.x) &&
         y >= static_cast<double>(monitor.position.y) &&
         x < static_cast<double>(monitor.position.x + monitor.size.width) &&
         y < static_cast<double>(monitor.position.y + monitor.size.height);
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
