// The module commands over a scripted host: what the window and the display report becomes the
// page's answer, events reach the listeners they name, images are held and released, paths are
// computed, and what this shell cannot do says why.
#include "shell/module_commands.h"

#include <gtest/gtest.h>

#include "records/json_reader.h"
#include "shell/fixture_files.h"

namespace tessarix::shell {
namespace {

using Answer = commands::CommandAnswer;
Answer refused(std::string text) {
  return std::unexpected(std::move(text));
}

class ScriptedHost final : public ShellHost {
 public:
  std::vector<std::string> window_labels() override { return {"main"}; }
  std::optional<WindowFacts> window_facts(std::string_view label) override {
    if (label != "main") return std::nullopt;
    return facts;
  }
  std::vector<MonitorFacts> monitors() override { return screens; }
  std::optional<PixelPosition> cursor_position() override { return PixelPosition{5, 6}; }
  bool toggle_maximize(std::string_view label) override {
    if (label != "main") return false;
    facts.maximized = !facts.maximized;
    return true;
  }
  std::expected<void, std::string> toggle_devtools(std::string_view) override {
    return std::unexpected(std::string("the developer tools are off"));
  }
  void deliver_event(std::string_view label, std::uint64_t handler,
                     std::string_view payload) override {
    delivered.push_back(std::string(label) + " " + std::to_string(handler) + " " +
                        std::string(payload));
  }
  std::optional<std::string> user_folder(UserFolder folder) override {
    if (folder == UserFolder::config) return std::string("/home/u/.config");
    if (folder == UserFolder::local_data) return std::string("/home/u/.local/share");
    return std::nullopt;
  }
  std::string toolkit_version() override { return "2.50.1"; }
  std::expected<void, std::string> popup_menu(std::string_view label, const MenuView& menu,
                                              std::optional<PixelPosition> at) override {
    popups.push_back(std::string(label) + " " + texts_of(menu) +
                     (at ? " at " + std::to_string(at->x) + "," + std::to_string(at->y) : ""));
    return {};
  }
  bool set_window_menu(std::string_view label, const std::optional<MenuView>& menu) override {
    if (label != "main") return false;
    bars.push_back(menu ? texts_of(*menu) : std::string("none"));
    return true;
  }

  // "text[child child]" with "*" for a checked item and "-" for a disabled one.
  static std::string texts_of(const MenuView& menu) {
    std::string out = menu.text;
    if (menu.checked) out += "*";
    if (!menu.enabled) out += "-";
    if (menu.items.empty()) return out;
    out += "[";
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
      if (i != 0) out += " ";
      out += texts_of(menu.items[i]);
    }
    return out + "]";
  }
  void show_tray_icon(const TrayView& tray) override {
    trays.push_back(std::to_string(tray.rid) + " " + tray.id + " tooltip=" + tray.tooltip +
                    " title=" + tray.title + (tray.icon ? " icon" : "") +
                    (tray.menu ? " menu=" + texts_of(*tray.menu) : "") +
                    (tray.visible ? "" : " hidden"));
  }
  void remove_tray_icon(std::uint64_t rid) override {
    trays.push_back("removed " + std::to_string(rid));
  }

  std::vector<std::string> popups;
  std::vector<std::string> bars;
  std::vector<std::string> trays;

  WindowFacts facts;
  std::vector<MonitorFacts> screens;
  std::vector<std::string> delivered;
};

class Modules : public testing::Test {
 protected:
  Modules() : context_(build_shell_context(fixture_files()).value()), modules_(context_) {
    host_.facts.title = "Tessarix";
    host_.facts.scale_factor = 1.5;
    host_.facts.inner_size = {1770, 1230};
    host_.facts.outer_size = {1790, 1270};
    host_.facts.inner_position = {110, 140};
    host_.facts.outer_position = {100, 100};
    host_.facts.monitor = 1;
    host_.facts.webview_position = {0, 40};
    host_.facts.webview_size = {1770, 1190};
    host_.facts.focused = true;
    host_.screens = {
        {"left", {0, 0}, {1920, 1080}, {0, 32}, {1920, 1048}, 1.0, false},
        {"right", {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1440}, 1.5, true},
    };
    modules_.set_host(&host_);
  }

  Answer call(std::string_view name, std::string_view arguments = "{}",
              std::string window = "main") {
    auto parsed = records::parse_json_value_text(arguments);
    EXPECT_TRUE(parsed && parsed->is_object()) << arguments;
    return modules_.run(name, *parsed->as_object(), CallingWindow{window, window});
  }

  void expect_answers(const std::vector<std::tuple<std::string, std::string, Answer>>& cases) {
    for (const auto& [name, arguments, answer] : cases) {
      EXPECT_EQ(call(name, arguments), answer) << name << " " << arguments;
    }
  }

  ShellContext context_;
  ScriptedHost host_;
  ModuleCommands modules_;
};

constexpr std::string_view kRightMonitor =
    R"({"name":"right","position":{"x":1920,"y":0},"scaleFactor":1.5,"size":{"height":1440,)"
    R"("width":2560},"workArea":{"position":{"x":1920,"y":0},"size":{"height":1440,)"
    R"("width":2560}}})";

TEST_F(Modules, TheWindowsReadsAnswerWhatTheWindowReports) {
  const std::string right(kRightMonitor);
  expect_answers({
      {"plugin:window|title", "{}", "\"Tessarix\""},
      {"plugin:window|theme", "{}", "\"light\""},
      {"plugin:window|scale_factor", "{}", "1.5"},
      {"plugin:window|inner_size", "{}", R"({"height":1230,"width":1770})"},
      {"plugin:window|outer_size", "{}", R"({"height":1270,"width":1790})"},
      {"plugin:window|inner_position", "{}", R"({"x":110,"y":140})"},
      {"plugin:window|outer_position", R"({"label":"main"})", R"({"x":100,"y":100})"},
      {"plugin:window|is_focused", "{}", "true"},
      {"plugin:window|is_maximized", "{}", "false"},
      {"plugin:window|is_minimized", "{}", "false"},
      {"plugin:window|is_fullscreen", "{}", "false"},
      {"plugin:window|is_resizable", "{}", "true"},
      {"plugin:window|get_all_windows", "{}", R"(["main"])"},
      {"plugin:window|current_monitor", "{}", right},
      {"plugin:window|primary_monitor", "{}", right},
      {"plugin:window|monitor_from_point", R"({"x":1920,"y":10})", right},
      {"plugin:window|monitor_from_point", R"({"x":-1,"y":10})", "null"},
      {"plugin:window|cursor_position", "{}", R"({"x":5,"y":6})"},
      {"plugin:window|title", R"({"label":"other"})", refused("window not found: other")},
      {"plugin:window|monitor_from_point", R"({"x":"1","y":10})",
       refused("invalid args `x` for command `plugin:window|monitor_from_point`: expected a "
               "number")},
      {"plugin:window|activity_name", "{}",
       refused("a window's activity name exists only on Android")},
      {"plugin:webview|webview_size", "{}", R"({"height":1190,"width":1770})"},
      {"plugin:webview|webview_position", "{}", R"({"x":0,"y":40})"},
      {"plugin:webview|get_all_webviews", "{}", R"([{"label":"main","windowLabel":"main"}])"},
      {"plugin:webview|internal_toggle_devtools", "{}", refused("the developer tools are off")},
      {"plugin:app|name", "{}", "\"Tessarix\""},
      {"plugin:app|identifier", "{}", "\"app.quillmarsh.desktop\""},
      {"plugin:app|tauri_version", "{}", "\"2.50.1\""},
      {"plugin:app|bundle_type", "{}", "null"},
  });
  const std::string all = call("plugin:window|available_monitors").value();
  EXPECT_TRUE(all.starts_with(R"([{"name":"left",)")) << all;
  EXPECT_TRUE(all.ends_with(right + "]")) << all;

  host_.facts.dark_theme = true;
  EXPECT_EQ(call("plugin:window|theme"), "\"dark\"");
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), "null");
  EXPECT_EQ(call("plugin:window|is_maximized"), "true");
  host_.screens[1].primary = false;
  EXPECT_EQ(call("plugin:window|primary_monitor"), "null");
}

TEST_F(Modules, WithoutAWindowTheWindowsCommandsSaySo) {
  modules_.set_host(nullptr);
  for (std::string_view name : {"plugin:window|inner_size", "plugin:window|available_monitors",
                                "plugin:webview|webview_size"}) {
    EXPECT_EQ(call(name), refused("no window is open")) << name;
  }
  EXPECT_EQ(call("plugin:app|version"), "\"0.1.17\"");
}

TEST_F(Modules, EventsReachTheListenersTheyName) {
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"e","handler":3})"), "1");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"e","handler":4})", "second"), "2");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"other","handler":5})"), "3");
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"e","payload":{"a":[1,"x"]}})"), "null");
  EXPECT_EQ(call("plugin:event|emit_to", R"({"target":"second","event":"e","payload":2})"), "null");
  EXPECT_EQ(call("plugin:event|emit_to", R"({"target":{"kind":"Any"},"event":"other"})"), "null");
  EXPECT_EQ(call("plugin:event|emit_to",
                 R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"e"})"),
            "null");
  EXPECT_EQ(host_.delivered,
            (std::vector<std::string>{R"(main 3 {"a":[1,"x"]})", R"(second 4 {"a":[1,"x"]})",
                                      "second 4 2", "main 5 null", "main 3 null"}));
  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"e","eventId":1})"), "null");
  host_.delivered.clear();
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"e"})"), "null");
  EXPECT_EQ(host_.delivered, (std::vector<std::string>{"second 4 null"}));
  EXPECT_FALSE(call("plugin:event|emit_to", R"({"event":"e"})").has_value());
}

TEST_F(Modules, ImagesAreHeldUntilTheirResourceIsClosed) {
  EXPECT_EQ(call("plugin:image|new", R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})"), "1");
  EXPECT_EQ(call("plugin:image|size", R"({"rid":1})"), R"({"height":1,"width":2})");
  EXPECT_EQ(call("plugin:image|rgba", R"({"rid":1})"), "[1,2,3,4,5,6,7,8]");
  EXPECT_EQ(modules_.resource_count(), 1u);
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":1})"), "null");
  EXPECT_EQ(call("plugin:image|size", R"({"rid":1})"), refused("no image has the resource id 1"));
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":1})"), refused("no resource has the id 1"));

  expect_answers({
      {"plugin:image|new", R"({"rgba":[1,2,3],"width":1,"height":1})",
       refused("the image's rgba holds 3 bytes, not width x height x 4 = 4")},
      {"plugin:image|new", R"({"rgba":[256,0,0,0],"width":1,"height":1})",
       refused("invalid args `rgba` for command `plugin:image|new`: expected a list of bytes")},
      {"plugin:image|from_bytes", R"({"bytes":[1,2,3]})",
       refused("could not read the image: picture format not recognised (PNG, JPEG, WebP or GIF "
               "expected)")},
  });
  // A real picture: the fixture's logo, read from its file.
  const std::string logo = std::string(TESSARIX_SHELL_FIXTURE_DIR) + "/tessarix-logo.png";
  const Answer held = call("plugin:image|from_path", R"({"path":")" + logo + "\"}");
  ASSERT_TRUE(held.has_value()) << held.error();
  const std::string size = call("plugin:image|size", R"({"rid":)" + *held + "}").value();
  EXPECT_TRUE(size.starts_with(R"({"height":)")) << size;
}

TEST_F(Modules, PathsAreComputedAndFoldersResolved) {
  expect_answers({
      {"plugin:path|basename", R"({"path":"/a/b/c.txt"})", "\"c.txt\""},
      {"plugin:path|basename", R"({"path":"/a/b/c.txt","ext":".txt"})", "\"c\""},
      {"plugin:path|basename", R"({"path":"/a/b/"})", "\"b\""},
      {"plugin:path|dirname", R"({"path":"/a/b/c.txt"})", "\"/a/b\""},
      {"plugin:path|dirname", R"({"path":"/"})", refused("the path has no parent folder: /")},
      {"plugin:path|extname", R"({"path":"/a/b/c.tar.gz"})", "\"gz\""},
      {"plugin:path|extname", R"({"path":"/a/b/c"})", refused("the path has no extension: /a/b/c")},
      {"plugin:path|is_absolute", R"({"path":"/a"})", "true"},
      {"plugin:path|is_absolute", R"({"path":"a"})", "false"},
      {"plugin:path|join", R"({"paths":["a","b/../c","d"]})", "\"a/c/d\""},
      {"plugin:path|normalize", R"({"path":"/a/./b/../c"})", "\"/a/c\""},
      {"plugin:path|normalize", R"({"path":""})", "\".\""},
      {"plugin:path|resolve", R"({"paths":["/x","y",".."]})", "\"/x\""},
      {"plugin:path|resolve_directory", R"({"directory":3})", "\"/home/u/.config\""},
      {"plugin:path|resolve_directory", R"({"directory":13,"path":"a.json"})",
       "\"/home/u/.config/app.quillmarsh.desktop/a.json\""},
      {"plugin:path|resolve_directory", R"({"directory":17})",
       "\"/home/u/.local/share/app.quillmarsh.desktop/logs\""},
      {"plugin:path|resolve_directory", R"({"directory":1})",
       refused("this computer has no such folder: 1")},
      {"plugin:path|resolve_directory", R"({"directory":24})",
       refused("invalid args `directory` for command `plugin:path|resolve_directory`: expected "
               "a folder number from 1 to 23")},
  });
}

TEST_F(Modules, MenusAreBuiltHeldAndShown) {
  EXPECT_EQ(call("plugin:menu|new", R"({"kind":"MenuItem","options":{"id":"open","text":"Open"},)"
                                    R"("handler":9})"),
            R"({"id":"open","kind":"MenuItem","rid":1})");
  EXPECT_EQ(call("plugin:menu|new", R"({"kind":"Check","options":{"text":"Wrap","checked":true}})"),
            R"({"id":"2","kind":"Check","rid":2})");
  EXPECT_EQ(call("plugin:menu|new", R"({"kind":"Submenu","options":{"text":"File","items":[1]}})"),
            R"({"id":"3","kind":"Submenu","rid":3})");
  EXPECT_EQ(call("plugin:menu|new", R"({"kind":"Menu","options":{"items":[[3,"Submenu"]]}})"),
            R"({"id":"4","kind":"Menu","rid":4})");
  expect_answers({
      {"plugin:menu|append", R"({"rid":3,"items":[[2,"Check"]]})", "null"},
      {"plugin:menu|items", R"({"rid":3})",
       R"([{"id":"open","kind":"MenuItem","rid":1},{"id":"2","kind":"Check","rid":2}])"},
      {"plugin:menu|get", R"({"rid":4,"id":"open"})", R"({"id":"open","kind":"MenuItem","rid":1})"},
      {"plugin:menu|get", R"({"rid":4,"id":"nothing"})", "null"},
      {"plugin:menu|text", R"({"rid":1})", "\"Open\""},
      {"plugin:menu|set_text", R"({"rid":1,"text":"Open…"})", "null"},
      {"plugin:menu|is_checked", R"({"rid":2})", "true"},
      {"plugin:menu|set_enabled", R"({"rid":1,"enabled":false})", "null"},
      {"plugin:menu|is_enabled", R"({"rid":1})", "false"},
      {"plugin:menu|set_accelerator", R"({"rid":1,"accelerator":"CmdOrCtrl+O"})", "null"},
      {"plugin:menu|set_accelerator", R"({"rid":1,"accelerator":"CmdOrCtrl+Nothing"})",
       refused("invalid args `accelerator` for command `plugin:menu|set_accelerator`: expected "
               "an accelerator or null")},
      {"plugin:menu|append", R"({"rid":3,"items":[3]})", refused("a submenu cannot hold itself")},
      {"plugin:menu|append", R"({"rid":1,"items":[2]})", refused("a MenuItem holds no items")},
      {"plugin:menu|append", R"({"rid":3,"items":[4]})",
       refused("a menu's items are menu items held by the shell")},
      {"plugin:menu|is_checked", R"({"rid":1})", refused("only a Check item is checked")},
      {"plugin:menu|text", R"({"rid":99})", refused("no menu or menu item has the resource id 99")},
      {"plugin:menu|new", R"({"kind":"Window"})",
       refused("invalid args `kind` for command `plugin:menu|new`: expected one of Menu, "
               "Submenu, MenuItem, Check, Icon, Predefined")},
  });

  // The window's menu bar follows every later change; the choice of an item reaches its listener.
  EXPECT_EQ(call("plugin:menu|set_as_window_menu", R"({"rid":4})"), "null");
  EXPECT_EQ(call("plugin:menu|set_as_window_menu", R"({"rid":3})"),
            refused("only a Menu can be a window's menu"));
  EXPECT_EQ(call("plugin:menu|remove_at", R"({"rid":3,"position":1})"),
            R"({"id":"2","kind":"Check","rid":2})");
  EXPECT_EQ(host_.bars, (std::vector<std::string>{"[File[Open…- Wrap*]]", "[File[Open…-]]"}));
  modules_.activate_menu_item(1);
  modules_.activate_menu_item(2);  // no listener: nothing heard
  EXPECT_EQ(host_.delivered, (std::vector<std::string>{"main 9 \"open\""}));
  EXPECT_EQ(call("plugin:menu|is_checked", R"({"rid":2})"), "false") << "the user's choice";

  EXPECT_EQ(call("plugin:menu|popup", R"({"rid":3,"at":{"x":10,"y":20}})"), "null");
  EXPECT_EQ(host_.popups, (std::vector<std::string>{"main File[Open…-] at 10,20"}));
  EXPECT_EQ(call("plugin:menu|popup", R"({"rid":1})"), refused("a MenuItem holds no items"));

  EXPECT_EQ(call("plugin:menu|new", R"({"kind":"Predefined","options":{"item":"Copy"}})"),
            R"({"id":"5","kind":"Predefined","rid":5})");
  EXPECT_EQ(call("plugin:menu|text", R"({"rid":5})"), "\"Copy\"");
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":5})"), "null");
  EXPECT_EQ(call("plugin:menu|text", R"({"rid":5})"),
            refused("no menu or menu item has the resource id 5"));
  const std::string fallback = call("plugin:menu|create_default").value();
  EXPECT_TRUE(fallback.find(R"("kind":"Menu")") != std::string::npos) << fallback;
}

TEST_F(Modules, TrayIconsFollowThePage) {
  ASSERT_EQ(call("plugin:image|new", R"({"rgba":[1,2,3,4],"width":1,"height":1})"), "1");
  ASSERT_EQ(call("plugin:menu|new", R"({"kind":"MenuItem","options":{"text":"Show"}})"),
            R"({"id":"2","kind":"MenuItem","rid":2})");
  ASSERT_EQ(call("plugin:menu|new", R"({"kind":"Menu","options":{"items":[2]}})"),
            R"({"id":"3","kind":"Menu","rid":3})");
  EXPECT_EQ(call("plugin:tray|new",
                 R"({"options":{"id":"main-tray","icon":1,"tooltip":"Tessarix"},"handler":8})"),
            R"({"id":"main-tray","rid":4})");
  expect_answers({
      {"plugin:tray|new", R"({"options":{"id":"main-tray"}})",
       refused("a tray icon has the id main-tray already")},
      {"plugin:tray|get_by_id", R"({"id":"main-tray"})", R"({"id":"main-tray","rid":4})"},
      {"plugin:tray|get_by_id", R"({"id":"none"})", "null"},
      {"plugin:tray|set_menu", R"({"rid":4,"menu":3})", "null"},
      {"plugin:tray|set_title", R"({"rid":4,"title":"T"})", "null"},
      {"plugin:tray|set_icon", R"({"rid":4,"icon":null})", "null"},
      {"plugin:tray|set_visible", R"({"rid":4,"visible":false})", "null"},
      {"plugin:tray|set_icon_as_template", R"({"rid":4,"asTemplate":true})",
       refused("template icons exist only on macOS")},
      {"plugin:tray|set_icon", R"({"rid":4,"icon":3})",
       refused("invalid args `icon` for command `plugin:tray|set_icon`: expected an image's "
               "resource id or null")},
      {"plugin:tray|set_tooltip", R"({"rid":9,"tooltip":"x"})",
       refused("no tray icon has the resource id 9")},
  });
  // A change of its menu shows in the tray too.
  EXPECT_EQ(call("plugin:menu|set_text", R"({"rid":2,"text":"Show window"})"), "null");
  modules_.activate_tray_icon(4, true);
  EXPECT_EQ(call("plugin:tray|remove_by_id", R"({"id":"main-tray"})"), "null");
  EXPECT_EQ(host_.trays, (std::vector<std::string>{
                             "4 main-tray tooltip=Tessarix title= icon",
                             "4 main-tray tooltip=Tessarix title= icon menu=[Show]",
                             "4 main-tray tooltip=Tessarix title=T icon menu=[Show]",
                             "4 main-tray tooltip=Tessarix title=T menu=[Show]",
                             "4 main-tray tooltip=Tessarix title=T menu=[Show] hidden",
                             "4 main-tray tooltip=Tessarix title=T menu=[Show window] hidden",
                             "removed 4",
                         }));
  EXPECT_EQ(
      host_.delivered,
      (std::vector<std::string>{R"(main 8 {"button":"Left","id":"main-tray","type":"Click"})"}));
  EXPECT_EQ(call("plugin:tray|get_by_id", R"({"id":"main-tray"})"), "null");
}

TEST(MenuAccelerators, BecomeTheToolkitsForm) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
      {"Alt+F4", "<Alt>F4"},
      {"ctrl+enter", "<Control>Return"},
      {"Q", "q"},
      {"CmdOrCtrl+", std::nullopt},
      {"S+Shift", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [page, toolkit] : cases) EXPECT_EQ(toolkit_accelerator(page), toolkit) << page;
}

TEST_F(Modules, EveryAdmittedCommandHasABody) {
  // A body answers a value or its own reason, never "not found".
  for (const CatalogueCommand& command : permission_catalogue()) {
    if (!command.in_default_set || command.module == "autostart") continue;
    const std::string name = invoke_name(command);
    const Answer answer = call(name);
    if (!answer) {
      EXPECT_NE(answer.error(), commands::command_not_found(name)) << name;
    }
  }
  EXPECT_EQ(call("plugin:menu|set_as_help_menu_for_nsapp"),
            refused("the application's help and windows menus exist only on macOS"));
  EXPECT_EQ(call("plugin:app|register_listener"),
            refused("application notices are sent only on Android and iOS; this desktop sends "
                    "none"));
}

}  // namespace
}  // namespace tessarix::shell
