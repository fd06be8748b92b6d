// The shell's own module commands that the access list admits (application, event, image, menu,
// path, resources, tray, webview, window), answered over a host that knows the toolkit: the
// window reports its facts and monitors through ShellHost, everything else is computed here.
// Toolkit-free, so that the window and the tests run the same bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command_call.h"
#include "images/image_codec.h"
#include "records/json_value.h"
#include "shell/menu_model.h"
#include "shell/shell_context.h"

namespace tessarix::shell {

// Physical (device) pixels, as the X server counts them.
struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
struct PixelPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct MonitorFacts {
  std::string name;
  PixelPosition position;
  PixelSize size;
  PixelPosition work_position;  // the area that panels and docks leave free
  PixelSize work_size;
  double scale_factor = 1.0;
  bool primary = false;
};

struct WindowFacts {
  std::string title;
  bool dark_theme = false;
  double scale_factor = 1.0;
  PixelPosition inner_position;  // the client area's top left on the screen
  PixelPosition outer_position;  // the frame's, decorations included
  PixelSize inner_size;
  PixelSize outer_size;
  PixelPosition webview_position;  // the view within the client area (below a menu bar)
  PixelSize webview_size;
  std::optional<std::size_t> monitor;  // index into ShellHost::monitors()
  bool always_on_top = false;
  bool closable = true;
  bool decorated = true;
  bool enabled = true;
  bool focused = false;
  bool fullscreen = false;
  bool maximizable = true;
  bool maximized = false;
  bool minimizable = true;
  bool minimized = false;
  bool resizable = true;
  bool visible = true;
};

// The well-known folders a page may resolve, numbered as the page's shell API numbers them.
enum class UserFolder : std::uint8_t {
  audio = 1,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_share,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  templates,
};

// A tray icon as the desktop shows it, copied out of the page's tray entry.
struct TrayView {
  std::uint64_t rid = 0;
  std::string id;
  std::optional<images::DecodedImage> icon;  // none: the program's icon
  std::string tooltip;
  std::string title;
  std::optional<MenuView> menu;
  bool show_menu_on_left_click = true;
  bool visible = true;
};

// What the module commands need from the toolkit. Called on the thread that runs the bridge.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual std::vector<std::string> window_labels() = 0;
  virtual std::optional<WindowFacts> window_facts(std::string_view label) = 0;
  // In the display's order.
  virtual std::vector<MonitorFacts> monitors() = 0;
  virtual std::optional<PixelPosition> cursor_position() = 0;
  virtual bool toggle_maximize(std::string_view label) = 0;
  // Fails with the reason when the developer tools cannot be shown.
  virtual std::expected<void, std::string> toggle_devtools(std::string_view label) = 0;
  // Calls the page's listener `handler` in the window `label` with the payload (JSON text).
  virtual void deliver_event(std::string_view label, std::uint64_t handler,
                             std::string_view payload_json) = 0;
  // The base folders (audio to runtime, without the application's own ones); none when the
  // computer has no such folder.
  virtual std::optional<std::string> user_folder(UserFolder folder) = 0;
  // The webview's version, "major.minor.micro".
  virtual std::string toolkit_version() = 0;
  // Shows the menu as a pop-up over the window `label`, at `at` (device pixels from the window's
  // top left) or at the pointer. Fails with the reason when it cannot be shown.
  virtual std::expected<void, std::string> popup_menu(std::string_view label, const MenuView& menu,
                                                      std::optional<PixelPosition> at) = 0;
  // Shows the menu as the window's menu bar, or removes the bar for none; false when no window
  // has the label.
  virtual bool set_window_menu(std::string_view label, const std::optional<MenuView>& menu) = 0;
  // Shows the tray icon `tray.rid`, or changes it to match.
  virtual void show_tray_icon(const TrayView& tray) = 0;
  virtual void remove_tray_icon(std::uint64_t rid) = 0;
};

struct CallingWindow {
  std::string window_label;
  std::string webview_label;
};

class ModuleCommands {
 public:
  static constexpr std::size_t kListenerLimit = 1024;
  // At most this many images held for pages at once, each within the decode limits.
  static constexpr std::size_t kResourceLimit = 256;

  explicit ModuleCommands(const ShellContext& context) : context_(context) {}

  // Until a host is set (and in a shell without a window), the window's commands answer that no
  // window is open.
  void set_host(ShellHost* host) { host_ = host; }

  // One admitted module command, by its full invoke name.
  commands::CommandAnswer run(std::string_view name, const records::JsonObject& arguments,
                              const CallingWindow& caller);

  // The user chose the menu item `rid` in a menu the window shows: a check item changes its
  // state, and the page's listener of the item hears its id.
  void activate_menu_item(std::uint64_t rid);
  // The user clicked the tray icon `rid` (with the left button or another): the page's listener
  // of the icon hears {"type": "Click", "id", "button"}.
  void activate_tray_icon(std::uint64_t rid, bool left_button);

  std::size_t listener_count() const;
  std::size_t resource_count() const;

 private:
  struct Listener {
    std::uint64_t id;
    std::uint64_t handler;
    std::string event;
    std::string window_label;
  };

  commands::CommandAnswer run_app(std::string_view command, const records::JsonObject& arguments);
  commands::CommandAnswer run_event(std::string_view name, std::string_view command,
                                    const records::JsonObject& arguments,
                                    const CallingWindow& caller);
  commands::CommandAnswer run_window(std::string_view name, std::string_view command,
                                     const records::JsonObject& arguments,
                                     const CallingWindow& caller);
  commands::CommandAnswer run_webview(std::string_view name, std::string_view command,
                                      const records::JsonObject& arguments,
                                      const CallingWindow& caller);
  commands::CommandAnswer run_image(std::string_view name, std::string_view command,
                                    const records::JsonObject& arguments);
  commands::CommandAnswer run_path(std::string_view name, std::string_view command,
                                   const records::JsonObject& arguments);
  commands::CommandAnswer run_resources(std::string_view name,
                                        const records::JsonObject& arguments);
  commands::CommandAnswer run_menu(std::string_view name, std::string_view command,
                                   const records::JsonObject& arguments,
                                   const CallingWindow& caller);
  commands::CommandAnswer new_menu_entry(std::string_view name,
                                         const records::JsonObject& arguments,
                                         const CallingWindow& caller);
  commands::CommandAnswer run_tray(std::string_view name, std::string_view command,
                                   const records::JsonObject& arguments,
                                   const CallingWindow& caller);
  struct TrayEntry {
    std::uint64_t rid = 0;
    std::string id;
    std::optional<std::uint64_t> icon;  // an image's resource id
    std::string tooltip;
    std::string title;
    std::shared_ptr<MenuEntry> menu;
    bool show_menu_on_left_click = true;
    bool visible = true;
    std::optional<std::string> temp_dir;
    std::optional<std::uint64_t> handler;
    std::string handler_window;
  };
  TrayView tray_view_of(const TrayEntry& tray) const;  // under lock_
  using Resource =
      std::variant<images::DecodedImage, std::shared_ptr<MenuEntry>, std::shared_ptr<TrayEntry>>;
  std::expected<std::uint64_t, std::string> hold(Resource resource);  // under lock_
  std::shared_ptr<MenuEntry> menu_entry(std::uint64_t rid) const;     // under lock_
  // Shows the window menus and the tray icons with menus again after a change (outside lock_).
  void refresh_window_menus();
  std::shared_ptr<TrayEntry> tray_entry(std::uint64_t rid) const;  // under lock_

  const ShellContext& context_;
  ShellHost* host_ = nullptr;
  mutable std::mutex lock_;
  std::vector<Listener> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::map<std::uint64_t, Resource> resources_;
  std::uint64_t next_resource_id_ = 1;
  std::map<std::string, std::shared_ptr<MenuEntry>, std::less<>> window_menus_;
  std::shared_ptr<MenuEntry> app_menu_;
};

}  // namespace tessarix::shell
