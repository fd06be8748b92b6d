// The desktop window on GTK 3 and WebKitGTK 4.1: the web context with its lasting data folder and
// the embedded scheme, the window "main" with its view, its menus and tray icons, the navigation
// policy, the page's bridge and the main loop with its run events. The window module's toolkit
// calls live here and in application_chooser.cpp; what the window asks of the program goes
// through WindowProgram.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/application_chooser.h"
#include "shell/desktop_window.h"
#include "shell/window_module.h"
#include "window/application_chooser.h"

namespace tessarix::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBridgeHandler = "tessarix";
constexpr const char* kConsoleHandler = "tessarixConsole";
constexpr std::string_view kDevtoolsVariable = "TESSARIX_WEBVIEW_DEVTOOLS";
constexpr std::string_view kConsoleVariable = "TESSARIX_WEBVIEW_CONSOLE";

constexpr std::string_view kNoDisplay =
    "the desktop window cannot open: no X display could be reached (DISPLAY unset or refused); "
    "start with --headless to run the companion without it";

// The page's console and its uncaught errors, forwarded to the program's standard error when
// asked for. A user script: the page's policy does not apply to it, and the page cannot tell.
constexpr const char* kConsoleScript = R"js((() => {
  const handler = window.webkit.messageHandlers.tessarixConsole;
  const post = (level, parts) => {
    try { handler.postMessage(level + ": " + parts.map((part) => String(part)).join(" ")); }
    catch (_) {}
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...parts) => { post(level, parts); original(...parts); };
  }
  addEventListener("error", (event) =>
    post("error", [event.message + " (" + event.filename + ":" + event.lineno + ")"]));
  addEventListener("unhandledrejection", (event) =>
    post("error", ["unhandled rejection: " + String(event.reason)]));
})();)js";

bool variable_is_one(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectOwner = std::unique_ptr<T, GObjectUnref<T>>;

struct MessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
  }
};
using MessageReplyOwner = std::unique_ptr<WebKitScriptMessageReply, MessageReplyUnref>;

struct GCharsFree {
  void operator()(char* text) const { g_free(text); }
};
using GChars = std::unique_ptr<char, GCharsFree>;

// The page's calls waiting for their answers. Only the main thread touches the waiting replies;
// an answer from any other thread travels there through the main loop. Once the window is gone
// the book is closed: the replies are released with it and later answers are dropped.
class ReplyBook : public std::enable_shared_from_this<ReplyBook> {
 public:
  std::function<void(std::string reply_json)> hold(WebKitScriptMessageReply* reply,
                                                   JSCContext* context) {
    const std::uint64_t id = next_id_++;
    waiting_.emplace(id, Waiting{MessageReplyOwner(webkit_script_message_reply_ref(reply)),
                                 GObjectOwner<JSCContext>(JSC_CONTEXT(g_object_ref(context)))});
    return [book = shared_from_this(), id](std::string reply_json) {
      if (book->closed_) return;
      // Queued even on the main thread: the bridge may answer inside the signal that asked.
      auto* delivery = new Delivery{book, id, std::move(reply_json)};
      g_idle_add_full(G_PRIORITY_DEFAULT, &ReplyBook::run_delivery, delivery,
                      &ReplyBook::free_delivery);
    };
  }

  void close() {
    closed_ = true;
    waiting_.clear();
  }

 private:
  struct Waiting {
    MessageReplyOwner reply;
    GObjectOwner<JSCContext> context;
  };
  struct Delivery {
    std::shared_ptr<ReplyBook> book;
    std::uint64_t id;
    std::string json;
  };

  static gboolean run_delivery(gpointer data) {
    auto& delivery = *static_cast<Delivery*>(data);
    delivery.book->deliver(delivery.id, delivery.json);
    return G_SOURCE_REMOVE;
  }
  static void free_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

  void deliver(std::uint64_t id, const std::string& json) {
    if (closed_) return;
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    GObjectOwner<JSCValue> value(
        jsc_value_new_from_json(found->second.context.get(), json.c_str()));
    if (value) webkit_script_message_reply_return_value(found->second.reply.get(), value.get());
    waiting_.erase(found);
  }

  std::map<std::uint64_t, Waiting> waiting_;
  std::uint64_t next_id_ = 1;
  std::atomic<bool> closed_{false};
};

struct WindowRun;

class GtkWindowControl final : public WindowControl {
 public:
  explicit GtkWindowControl(WindowRun& run) : run_(run) {}
  bool bring_forward(std::string_view label, bool centre) override;

 private:
  WindowRun& run_;
};

// What the page's module commands read from the toolkit: the window "main", its view and the
// display's monitors. Positions and sizes go out in device pixels (logical ones times the
// window's scale factor), as the X server counts them.
class GtkShellHost final : public ShellHost {
 public:
  explicit GtkShellHost(WindowRun& run) : run_(run) {}
  std::vector<std::string> window_labels() override;
  std::optional<WindowFacts> window_facts(std::string_view label) override;
  std::vector<MonitorFacts> monitors() override;
  std::optional<PixelPosition> cursor_position() override;
  bool toggle_maximize(std::string_view label) override;
  std::expected<void, std::string> toggle_devtools(std::string_view label) override;
  void deliver_event(std::string_view label, std::uint64_t handler,
                     std::string_view payload_json) override;
  std::optional<std::string> user_folder(UserFolder folder) override;
  std::string toolkit_version() override;
  std::expected<void, std::string> popup_menu(std::string_view label, const MenuView& menu,
                                              std::optional<PixelPosition> at) override;
  bool set_window_menu(std::string_view label, const std::optional<MenuView>& menu) override;
  void show_tray_icon(const TrayView& tray) override;
  void remove_tray_icon(std::uint64_t rid) override;

 private:
  GtkWindow* window_of(std::string_view label) const;
  WindowRun& run_;
};

struct WindowRun {
  WindowRun(const WindowStart& start, WindowProgram& window_program)
      : settings(&start.settings), program(window_program) {}

  const WindowSettings* settings;
  WindowProgram& program;
  std::shared_ptr<ReplyBook> replies = std::make_shared<ReplyBook>();
  GtkWindowControl control{*this};
  GtkShellHost host{*this};
  // Cleared when the toolkit destroys them (a window closed from outside included).
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkBox* column = nullptr;  // the menu bar, when the page set one, above the view
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;  // the menu bar's, owned by the window
  struct TrayIcon {
    GtkStatusIcon* icon = nullptr;  // owned
    std::optional<MenuView> menu;
    bool menu_on_left_click = true;
  };
  std::map<std::uint64_t, TrayIcon> trays;
  guint ready_source = 0;  // zero once the set-up has run
  bool exit_requested = false;
};

void request_exit(WindowRun& run) {
  if (run.exit_requested) return;
  run.exit_requested = true;
  run.program.run_event(RunEvent::exit_requested);
  gtk_main_quit();
}

void centre_on_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                           : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

bool GtkWindowControl::bring_forward(std::string_view label, bool centre) {
  if (run_.window == nullptr || run_.settings == nullptr || label != run_.settings->label) {
    return false;
  }
  if (centre) centre_on_monitor(run_.window);
  gtk_window_deiconify(run_.window);
  gtk_widget_show(GTK_WIDGET(run_.window));
  // Maps the window again even when another client unmapped it behind the toolkit's back, and
  // asks for the keyboard focus.
  gtk_window_present(run_.window);
  return true;
}

GtkWindow* GtkShellHost::window_of(std::string_view label) const {
  if (run_.window == nullptr || run_.settings == nullptr || label != run_.settings->label) {
    return nullptr;
  }
  return run_.window;
}

std::vector<std::string> GtkShellHost::window_labels() {
  if (run_.window == nullptr || run_.settings == nullptr) return {};
  return {std::string(run_.settings->label)};
}

// Dark when the user asked GTK for it: a ":dark" theme variant in GTK_THEME, the preference for
// dark themes, or a theme whose name says it is dark.
bool prefers_dark_theme(GtkWidget* widget) {
  if (const char* forced = std::getenv("GTK_THEME"); forced != nullptr) {
    return std::string_view(forced).ends_with(":dark");
  }
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  char* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  GChars owned(theme_name);
  std::string name = owned ? std::string(owned.get()) : std::string();
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return prefer_dark == TRUE || name.ends_with("-dark") || name.ends_with(":dark");
}

std::optional<std::size_t> monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor) return static_cast<std::size_t>(i);
  }
  return std::nullopt;
}

std::string window_not_found_text(std::string_view label) {
  return "window not found: " + std::string(label);
}

std::optional<WindowFacts> GtkShellHost::window_facts(std::string_view label) {
  GtkWindow* window = window_of(label);
  if (window == nullptr) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(window);
  const std::int64_t scale = gtk_widget_get_scale_factor(widget);
  WindowFacts facts;
  const char* title = gtk_window_get_title(window);
  facts.title = title != nullptr ? title : "";
  facts.dark_theme = prefers_dark_theme(widget);
  facts.scale_factor = static_cast<double>(scale);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  facts.inner_size = {width * scale, height * scale};
  facts.outer_size = facts.inner_size;
  GdkWindowState state{};
  if (GdkWindow* surface = gtk_widget_get_window(widget); surface != nullptr) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(surface, &x, &y);
    facts.inner_position = {x * scale, y * scale};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    facts.outer_position = {frame.x * scale, frame.y * scale};
    facts.outer_size = {frame.width * scale, frame.height * scale};
    state = gdk_window_get_state(surface);
    GdkDisplay* display = gtk_widget_get_display(widget);
    facts.monitor = monitor_index(display, gdk_display_get_monitor_at_window(display, surface));
  }
  facts.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  facts.maximized = gtk_window_is_maximized(window) == TRUE;
  facts.closable = gtk_window_get_deletable(window) == TRUE;
  facts.decorated = gtk_window_get_decorated(window) == TRUE;
  facts.enabled = gtk_widget_get_sensitive(widget) == TRUE;
  facts.focused = gtk_window_is_active(window) == TRUE;
  facts.resizable = gtk_window_get_resizable(window) == TRUE;
  facts.maximizable = facts.resizable;
  facts.minimizable = true;
  facts.visible = gtk_widget_get_visible(widget) == TRUE;
  facts.webview_size = facts.inner_size;
  if (run_.view != nullptr) {
    GtkAllocation area{};
    gtk_widget_get_allocation(GTK_WIDGET(run_.view), &area);
    if (area.width > 1 && area.height > 1) {
      facts.webview_position = {area.x * scale, area.y * scale};
      facts.webview_size = {area.width * scale, area.height * scale};
    }
  }
  return facts;
}

std::vector<MonitorFacts> GtkShellHost::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<MonitorFacts> all;
  if (display == nullptr) return all;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const std::int64_t scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    all.push_back(MonitorFacts{
        .name = model != nullptr ? model : "",
        .position = {geometry.x * scale, geometry.y * scale},
        .size = {geometry.width * scale, geometry.height * scale},
        .work_position = {work.x * scale, work.y * scale},
        .work_size = {work.width * scale, work.height * scale},
        .scale_factor = static_cast<double>(scale),
        .primary = gdk_monitor_is_primary(monitor) == TRUE,
    });
  }
  return all;
}

std::optional<PixelPosition> GtkShellHost::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // X11's GDK scales every window alike, so the window's factor is the display's.
  const std::int64_t scale =
      run_.window != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(run_.window)) : 1;
  return PixelPosition{x * scale, y * scale};
}

bool GtkShellHost::toggle_maximize(std::string_view label) {
  GtkWindow* window = window_of(label);
  if (window == nullptr) return false;
  if (gtk_window_is_maximized(window) == TRUE) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return true;
}

std::expected<void, std::string> GtkShellHost::toggle_devtools(std::string_view label) {
  if (window_of(label) == nullptr || run_.view == nullptr) {
    return std::unexpected("webview not found: " + std::string(label));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(run_.view);
  if (webkit_settings_get_enable_developer_extras(settings) == FALSE) {
    return std::unexpected("the developer tools are off: start the program with " +
                           std::string(kDevtoolsVariable) + "=1 to have them");
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(run_.view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return {};
}

void GtkShellHost::deliver_event(std::string_view label, std::uint64_t handler,
                                 std::string_view payload_json) {
  if (window_of(label) == nullptr || run_.view == nullptr) return;
  // The page registers its one entry point when it first listens.
  const std::string script = "window.__tessarixEvent && window.__tessarixEvent(" +
                             std::to_string(handler) + ", " + std::string(payload_json) + ");";
  webkit_web_view_evaluate_javascript(run_.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> special_folder(GUserDirectory kind) {
  const char* folder = g_get_user_special_dir(kind);
  if (folder == nullptr) return std::nullopt;
  return std::string(folder);
}

std::optional<std::string> GtkShellHost::user_folder(UserFolder folder) {
  const fs::path home = g_get_home_dir();
  switch (folder) {
    case UserFolder::audio:
      return special_folder(G_USER_DIRECTORY_MUSIC);
    case UserFolder::cache:
      return std::string(g_get_user_cache_dir());
    case UserFolder::config:
      return std::string(g_get_user_config_dir());
    case UserFolder::data:
    case UserFolder::local_data:
      return std::string(g_get_user_data_dir());
    case UserFolder::document:
      return special_folder(G_USER_DIRECTORY_DOCUMENTS);
    case UserFolder::download:
      return special_folder(G_USER_DIRECTORY_DOWNLOAD);
    case UserFolder::picture:
      return special_folder(G_USER_DIRECTORY_PICTURES);
    case UserFolder::public_share:
      return special_folder(G_USER_DIRECTORY_PUBLIC_SHARE);
    case UserFolder::video:
      return special_folder(G_USER_DIRECTORY_VIDEOS);
    case UserFolder::desktop:
      return special_folder(G_USER_DIRECTORY_DESKTOP);
    case UserFolder::templates:
      return special_folder(G_USER_DIRECTORY_TEMPLATES);
    case UserFolder::temp:
      return std::string(g_get_tmp_dir());
    case UserFolder::home:
      return home.string();
    case UserFolder::font:
      return (fs::path(g_get_user_data_dir()) / "fonts").string();
    case UserFolder::executable: {
      const char* bin_home = std::getenv("XDG_BIN_HOME");
      if (bin_home != nullptr && *bin_home == '/') return std::string(bin_home);
      return (home / ".local" / "bin").string();
    }
    case UserFolder::runtime: {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      if (runtime == nullptr || *runtime != '/') return std::nullopt;
      return std::string(runtime);
    }
    case UserFolder::resource: {
      std::error_code error;
      const fs::path program = fs::read_symlink("/proc/self/exe", error);
      if (error) return std::nullopt;
      return program.parent_path().string();
    }
    // The application's own folders are made from the base ones above their caller.
    case UserFolder::app_config:
    case UserFolder::app_data:
    case UserFolder::app_local_data:
    case UserFolder::app_cache:
    case UserFolder::app_log:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string GtkShellHost::toolkit_version() {
  return std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

void request_exit(WindowRun& run);

struct MenuActivation {
  WindowRun* run;
  std::uint64_t rid;
  MenuAction action;
};

void run_menu_action(WindowRun& run, MenuAction action) {
  GtkWindow* window = run.window;
  WebKitWebView* view = run.view;
  if (window == nullptr || view == nullptr) return;
  const auto edit = [view](const char* command) {
    webkit_web_view_execute_editing_command(view, command);
  };
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state =
      surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
  switch (action) {
    case MenuAction::none:
    case MenuAction::separator:
    case MenuAction::about:
      return;
    case MenuAction::copy:
      return edit(WEBKIT_EDITING_COMMAND_COPY);
    case MenuAction::cut:
      return edit(WEBKIT_EDITING_COMMAND_CUT);
    case MenuAction::paste:
      return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case MenuAction::select_all:
      return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case MenuAction::undo:
      return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case MenuAction::redo:
      return edit(WEBKIT_EDITING_COMMAND_REDO);
    case MenuAction::minimize:
      return gtk_window_iconify(window);
    case MenuAction::maximize:
      if (gtk_window_is_maximized(window) == TRUE) return gtk_window_unmaximize(window);
      return gtk_window_maximize(window);
    case MenuAction::fullscreen:
      if ((state & GDK_WINDOW_STATE_FULLSCREEN) != 0) return gtk_window_unfullscreen(window);
      return gtk_window_fullscreen(window);
    case MenuAction::close_window:
      return gtk_window_close(window);
    case MenuAction::quit:
      return request_exit(run);
  }
}

void on_menu_activate(GtkMenuItem*, gpointer data) {
  const auto& activation = *static_cast<MenuActivation*>(data);
  run_menu_action(*activation.run, activation.action);
  activation.run->program.activate_menu_item(activation.rid);
}

GtkWidget* make_menu(WindowRun& run, const std::vector<MenuView>& items);

GtkWidget* make_menu_item(WindowRun& run, const MenuView& view) {
  if (view.action == MenuAction::separator) return gtk_separator_menu_item_new();
  GtkWidget* item = view.kind == MenuKind::check
                        ? gtk_check_menu_item_new_with_label(view.text.c_str())
                        : gtk_menu_item_new_with_label(view.text.c_str());
  // Set before the activation is connected: setting the state activates the item.
  if (view.kind == MenuKind::check) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), view.checked ? TRUE : FALSE);
  }
  gtk_widget_set_sensitive(item, view.enabled ? TRUE : FALSE);
  if (view.accelerator && run.accelerators != nullptr) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(view.accelerator->c_str(), &key, &modifiers);
    if (key != 0) {
      gtk_widget_add_accelerator(item, "activate", run.accelerators, key, modifiers,
                                 GTK_ACCEL_VISIBLE);
    }
  }
  if (holds_items(view.kind)) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), make_menu(run, view.items));
    return item;
  }
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_menu_activate),
      new MenuActivation{&run, view.rid, view.action},
      [](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); }, GConnectFlags{});
  return item;
}

GtkWidget* make_menu(WindowRun& run, const std::vector<MenuView>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuView& item : items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_menu_item(run, item));
  }
  return menu;
}

// A pop-up goes once it closes; later, since the chosen item is activated after the close.
void on_popup_closed(GtkMenuShell* menu, gpointer) {
  g_idle_add(
      [](gpointer widget) {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      menu);
}

std::expected<void, std::string> GtkShellHost::popup_menu(std::string_view label,
                                                          const MenuView& menu,
                                                          std::optional<PixelPosition> at) {
  GtkWindow* window = window_of(label);
  if (window == nullptr) return std::unexpected(window_not_found_text(label));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr || gtk_widget_get_mapped(GTK_WIDGET(window)) == FALSE) {
    return std::unexpected(std::string("the window is not shown, so no menu can open over it"));
  }
  GtkWidget* popup = make_menu(run_, menu.items);
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
  gtk_widget_show_all(popup);
  if (at) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    const GdkRectangle point{static_cast<int>(at->x / scale), static_cast<int>(at->y / scale), 1,
                             1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), surface, &point, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
  }
  return {};
}

bool GtkShellHost::set_window_menu(std::string_view label, const std::optional<MenuView>& menu) {
  if (window_of(label) == nullptr || run_.column == nullptr) return false;
  if (run_.menu_bar != nullptr) {
    gtk_widget_destroy(run_.menu_bar);
    run_.menu_bar = nullptr;
  }
  if (!menu) return true;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuView& item : menu->items) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), make_menu_item(run_, item));
  }
  gtk_box_pack_start(run_.column, bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(run_.column, bar, 0);
  gtk_widget_show_all(bar);
  run_.menu_bar = bar;
  return true;
}

// Tray icons are GtkStatusIcons: the system tray protocol of X11 desktops (Xfce, MATE, Cinnamon
// and KDE show them; GNOME only with an extension). GTK 3 marks the type deprecated without a
// replacement of its own.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct TrayClick {
  WindowRun* run;
  std::uint64_t rid;
};

void popup_tray_menu(WindowRun& run, std::uint64_t rid) {
  const auto found = run.trays.find(rid);
  if (found == run.trays.end() || !found->second.menu) return;
  GtkWidget* popup = make_menu(run, found->second.menu->items);
  g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
  gtk_widget_show_all(popup);
  gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
}

void on_tray_activate(GtkStatusIcon*, gpointer data) {
  const auto& click = *static_cast<TrayClick*>(data);
  const auto found = click.run->trays.find(click.rid);
  if (found != click.run->trays.end() && found->second.menu_on_left_click) {
    popup_tray_menu(*click.run, click.rid);
  }
  click.run->program.activate_tray_icon(click.rid, true);
}

void on_tray_popup(GtkStatusIcon*, guint, guint, gpointer data) {
  const auto& click = *static_cast<TrayClick*>(data);
  popup_tray_menu(*click.run, click.rid);
  click.run->program.activate_tray_icon(click.rid, false);
}

GObjectOwner<GdkPixbuf> pixbuf_of(const images::DecodedImage& image) {
  GObjectOwner<GdkPixbuf> pixbuf(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height)));
  if (!pixbuf) return pixbuf;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::copy_n(image.rgba.data() + y * row, row, pixels + static_cast<std::size_t>(y) * stride);
  }
  return pixbuf;
}

void GtkShellHost::show_tray_icon(const TrayView& tray) {
  auto& shown = run_.trays[tray.rid];
  if (shown.icon == nullptr) {
    shown.icon = gtk_status_icon_new();
    auto* click = new TrayClick{&run_, tray.rid};
    g_signal_connect(shown.icon, "activate", G_CALLBACK(on_tray_activate), click);
    g_signal_connect_data(
        shown.icon, "popup-menu", G_CALLBACK(on_tray_popup), click,
        [](gpointer data, GClosure*) { delete static_cast<TrayClick*>(data); }, GConnectFlags{});
  }
  shown.menu = tray.menu;
  shown.menu_on_left_click = tray.show_menu_on_left_click;
  GObjectOwner<GdkPixbuf> picture = tray.icon ? pixbuf_of(*tray.icon) : nullptr;
  if (picture) {
    gtk_status_icon_set_from_pixbuf(shown.icon, picture.get());
  } else if (GList* defaults = gtk_window_get_default_icon_list(); defaults != nullptr) {
    gtk_status_icon_set_from_pixbuf(shown.icon, GDK_PIXBUF(defaults->data));
    g_list_free(defaults);
  }
  gtk_status_icon_set_tooltip_text(shown.icon,
                                   tray.tooltip.empty() ? nullptr : tray.tooltip.c_str());
  gtk_status_icon_set_title(shown.icon, tray.title.c_str());
  gtk_status_icon_set_name(shown.icon, tray.id.c_str());
  gtk_status_icon_set_visible(shown.icon, tray.visible ? TRUE : FALSE);
}

void GtkShellHost::remove_tray_icon(std::uint64_t rid) {
  const auto found = run_.trays.find(rid);
  if (found == run_.trays.end()) return;
  gtk_status_icon_set_visible(found->second.icon, FALSE);
  g_object_unref(found->second.icon);
  run_.trays.erase(found);
}

G_GNUC_END_IGNORE_DEPRECATIONS

// The scheme's one handler: every request of the window answered from the embedded files.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto& program = *static_cast<WindowProgram*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageAnswer answer = program.answer_page(path != nullptr ? path : "/");

  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      body);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectOwner<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectOwner<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  if (answer.content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The web context: the page's local storage and caches last between runs, in the user's data
// folder; the embedded scheme is secure and CORS-enabled, so that module scripts and fetches of
// the page work as on any secure origin.
GObjectOwner<WebKitWebContext> make_web_context(WindowProgram& program) {
  const fs::path data_home = g_get_user_data_dir();
  const fs::path program_data = data_home / "tessarix";
  const fs::path webview_data = program_data / "webview";
  // The program's data folder holds the data-protection key too: it is made private first, so
  // that making the webview's folder inside it cannot leave it with the usual mode.
  for (const fs::path& folder : {program_data, webview_data}) program.make_private_folder(folder);
  const std::string data_text = webview_data.string();
  const std::string cache_text = (webview_data / "cache").string();
  GObjectOwner<WebKitWebsiteDataManager> data(
      webkit_website_data_manager_new("base-data-directory", data_text.c_str(),
                                      "base-cache-directory", cache_text.c_str(), nullptr));
  GObjectOwner<WebKitWebContext> web(webkit_web_context_new_with_website_data_manager(data.get()));
  // One local application: no page cache for other sites' back and forward navigation.
  webkit_web_context_set_cache_model(web.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kShellScheme);
  webkit_web_context_register_uri_scheme(web.get(), scheme.c_str(), serve_page, &program, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web;
}

// Only the embedded origin loads in the window; http and https addresses go to the system
// browser, new windows included, and everything else goes nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& run = *static_cast<WindowRun*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (address == nullptr) address = "";
  const NavigationVerdict verdict = run.program.navigation_verdict(address);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && verdict == NavigationVerdict::stay) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::open_in_browser) run.program.open_in_browser(address);
  return TRUE;
}

std::string text_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  GObjectOwner<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return {};
  GChars text(jsc_value_to_string(member.get()));
  return text ? std::string(text.get()) : std::string();
}

// The arguments as JSON text; absent ones count as an empty object, and anything JSON cannot
// carry becomes null, which the bridge rejects as no object.
std::string json_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  GObjectOwner<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || jsc_value_is_undefined(member.get()) || jsc_value_is_null(member.get())) {
    return {};
  }
  GChars json(jsc_value_to_json(member.get(), 0));
  return json ? std::string(json.get()) : std::string("null");
}

// The page's invoke: {cmd, args} in, one answer object out, with the address the view reports
// for the calling page now.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& run = *static_cast<WindowRun*>(data);
  const char* page = run.view != nullptr ? webkit_web_view_get_uri(run.view) : nullptr;
  run.program.invoke(text_member(message, "cmd"), json_member(message, "args"),
                     page != nullptr ? page : "",
                     run.replies->hold(reply, jsc_value_get_context(message)));
  return TRUE;
}

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  GChars text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  if (text) static_cast<WindowRun*>(data)->program.log_line("[webview] " + std::string(text.get()));
}

WebKitWebView* make_view(WindowRun& run, WebKitWebContext* web) {
  GObjectOwner<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kBridgeHandler, nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::tessarix",
                   G_CALLBACK(on_bridge_message), &run);
  if (variable_is_one(kConsoleVariable)) {
    webkit_user_content_manager_register_script_message_handler(content.get(), kConsoleHandler);
    g_signal_connect(content.get(), "script-message-received::tessarixConsole",
                     G_CALLBACK(on_console_message), &run);
    WebKitUserScript* script =
        webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }

  // WebKitGTK binds no zoom keys of its own, so the zoom hot keys stay off without a setting.
  GObjectOwner<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras",
      variable_is_one(kDevtoolsVariable) ? TRUE : FALSE, nullptr));
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "settings",
                                   settings.get(), "user-content-manager", content.get(), nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &run);
  return view;
}

void set_default_icon(const WindowIcon& icon) {
  const auto expected_size = static_cast<std::size_t>(icon.width) * icon.height * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected_size) return;
  // The stored bytes live as long as the program: the pixbuf refers to them, never copies them.
  GObjectOwner<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB,
                                                          TRUE, 8, icon.width, icon.height,
                                                          icon.width * 4, nullptr, nullptr));
  gtk_window_set_default_icon(pixbuf.get());
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  request_exit(*static_cast<WindowRun*>(data));
  return TRUE;  // the window goes when the loop has ended
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& run = *static_cast<WindowRun*>(data);
  run.window = nullptr;
  run.view = nullptr;
  run.column = nullptr;
  run.menu_bar = nullptr;
  run.accelerators = nullptr;
  request_exit(run);
}

GtkWindow* make_window(WindowRun& run, WebKitWebView* view) {
  const WindowSettings& settings = *run.settings;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, std::string(settings.title).c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // A column, so that a menu bar the page sets can stand above the view.
  run.column = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(run.column, GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.column));
  run.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, run.accelerators);
  g_object_unref(run.accelerators);  // the window holds it
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &run);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &run);
  return window;
}

gboolean on_loop_ready(gpointer data) {
  auto& run = *static_cast<WindowRun*>(data);
  run.ready_source = 0;
  run.program.loop_ready(run.control);
  return G_SOURCE_REMOVE;
}

gboolean on_instance_request(gint, GIOCondition, gpointer data) {
  auto& run = *static_cast<WindowRun*>(data);
  run.program.instance_woken(run.control);
  return G_SOURCE_CONTINUE;
}

gboolean on_stop_signal(gpointer data) {
  request_exit(*static_cast<WindowRun*>(data));
  return G_SOURCE_CONTINUE;
}

int run_window(const WindowStart& start, WindowProgram& program, ToolkitRequests& requests) {
  g_set_prgname("tessarix");
  g_set_application_name(std::string(start.product_name).c_str());
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    program.log(kNoDisplay);
    return 1;
  }

  WindowRun run(start, program);
  set_default_icon(start.icon);
  GObjectOwner<WebKitWebContext> web = make_web_context(program);
  run.view = make_view(run, web.get());
  run.window = make_window(run, run.view);
  program.set_host(&run.host);
  // The page's load starts the web process, which then starts while the window maps.
  webkit_web_view_load_uri(run.view, (std::string(kShellOrigin) + "/").c_str());
  gtk_widget_show_all(GTK_WIDGET(run.window));

  run.ready_source = g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, &run, nullptr);
  const guint instance_source =
      g_unix_fd_add(program.instance_wake_descriptor(), G_IO_IN, on_instance_request, &run);
  const guint terminate_source = g_unix_signal_add(SIGTERM, on_stop_signal, &run);
  const guint interrupt_source = g_unix_signal_add(SIGINT, on_stop_signal, &run);

  gtk_main();
  // Before anything else of the exit: a thread still waiting on a dialog (the chooser open when
  // the user quit) is answered now, not left holding its pool for ever.
  close_toolkit_requests(requests);

  if (run.ready_source != 0) g_source_remove(run.ready_source);
  for (const guint source : {instance_source, terminate_source, interrupt_source}) {
    g_source_remove(source);
  }
  // Answers still on their way find the book closed: nothing reaches a page that is gone.
  run.replies->close();
  program.set_host(nullptr);
  for (auto& [rid, tray] : run.trays) g_object_unref(tray.icon);
  run.trays.clear();
  if (run.window != nullptr) gtk_widget_destroy(GTK_WIDGET(run.window));
  web.reset();
  program.run_event(RunEvent::exit);
  return 0;
}

class GtkWindowToolkit final : public WindowToolkit {
 public:
  int run_window(const WindowStart& start, WindowProgram& program) override {
    return shell::run_window(start, program, *requests_);
  }
  std::shared_ptr<platform::ApplicationChooser> make_application_chooser() override {
    return make_toolkit_application_chooser(requests_);
  }
  bool open_toolkit() override { return gtk_init_check(nullptr, nullptr) != FALSE; }
  void run_toolkit_loop() override {
    gtk_main();
    close_toolkit_requests(*requests_);
  }

 private:
  // Shared by every chooser made here: the loop's end answers what they still wait on.
  std::shared_ptr<ToolkitRequests> requests_ = make_toolkit_requests();
};

}  // namespace

}  // namespace tessarix::shell

// The module's one exported symbol (see module_exports.map).
extern "C" __attribute__((visibility("default"))) tessarix::shell::WindowToolkit*
tessarix_window_toolkit(std::uint32_t interface) {
  if (interface != tessarix::shell::kWindowModuleInterface) return nullptr;
  static tessarix::shell::GtkWindowToolkit toolkit;
  return &toolkit;
}
