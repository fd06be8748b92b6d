// The window's toolkit (GTK 3 + WebKitGTK 4.1) lives in a module of its own, tessarix-window.so,
// loaded from the program's own folder only when the window opens: a run without the window
// (headless, --help, --version) never maps the toolkit's libraries. The program and the module
// meet only through the abstract classes here; no symbol of either is bound by the other.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/page_serving.h"
#include "shell/shell_context.h"
#include "shell/window_navigation.h"

namespace tessarix::platform {
class ApplicationChooser;
}

namespace tessarix::shell {

class ShellHost;
class WindowControl;
enum class RunEvent : std::uint8_t;

// The module's file, in the folder of the program that loads it.
inline constexpr std::string_view kWindowModuleFile = "tessarix-window.so";
// The module's one exported function, of type WindowModuleEntry.
inline constexpr const char* kWindowModuleEntry = "tessarix_window_toolkit";
// Changes whenever a class below changes shape: a module built against another shape answers no
// toolkit, rather than one whose calls land in the wrong places.
inline constexpr std::uint32_t kWindowModuleInterface = 1;

// What the window opens with.
struct WindowStart {
  std::string_view product_name;
  WindowSettings settings;
  WindowIcon icon;
};

// What the window asks of the program. Called on the window's thread, except where said.
class WindowProgram {
 public:
  virtual ~WindowProgram() = default;
  // The main loop runs: the program's set-up, then the ready event.
  virtual void loop_ready(WindowControl& windows) = 0;
  // Readable when another start asks this instance to come forward; then instance_woken.
  virtual int instance_wake_descriptor() = 0;
  virtual void instance_woken(WindowControl& windows) = 0;
  virtual void run_event(RunEvent event) = 0;

  // One request of the page for the embedded scheme.
  virtual PageAnswer answer_page(std::string_view path) = 0;
  virtual NavigationVerdict navigation_verdict(std::string_view address) = 0;
  virtual void open_in_browser(std::string_view address) = 0;
  // The page at `page_address` invoked `name` with the arguments' JSON text (empty for none).
  // `reply` gets the page's answer object as JSON text exactly once, maybe on another thread.
  virtual void invoke(std::string name, std::string arguments, std::string_view page_address,
                      std::function<void(std::string reply_json)> reply) = 0;
  // The window that module commands read and emit to; none once it is gone.
  virtual void set_host(ShellHost* host) = 0;
  virtual void activate_menu_item(std::uint64_t rid) = 0;
  virtual void activate_tray_icon(std::uint64_t rid, bool left_button) = 0;

  // Makes the folder (mode 0700) if needed; a failure is logged, and the window goes on.
  virtual void make_private_folder(const std::filesystem::path& folder) = 0;
  // A line of the program's own, with the program's prefix.
  virtual void log(std::string_view message) = 0;
  // A line with a tag of its own, written as it is.
  virtual void log_line(std::string_view line) = 0;
};

// What the module offers.
class WindowToolkit {
 public:
  virtual ~WindowToolkit() = default;
  // Opens the window and runs the main loop until the window is closed; answers the exit code.
  virtual int run_window(const WindowStart& start, WindowProgram& program) = 0;
  // For a program whose main thread runs the toolkit's loop: the toolkit's file dialog and icon
  // theme, every request travelling to that loop.
  virtual std::shared_ptr<platform::ApplicationChooser> make_application_chooser() = 0;
  // A program without the window: opens the toolkit on this thread (false when no display
  // answers), then runs its loop on this thread for good.
  virtual bool open_toolkit() = 0;
  virtual void run_toolkit_loop() = 0;
};

// Answers the module's toolkit (it lives as long as the process), or null when the module was
// built against another interface than `interface`.
using WindowModuleEntry = WindowToolkit* (*)(std::uint32_t interface);

// Loads the module at `file` (an absolute path: no search path takes part). Loading it again
// answers the same toolkit. Fails with a sentence naming the file and the loader's reason.
std::expected<WindowToolkit*, std::string> load_window_module(const std::filesystem::path& file);

// kWindowModuleFile in the folder of the running program's own file.
std::expected<std::filesystem::path, std::string> window_module_beside_program();

}  // namespace tessarix::shell
