// The desktop program's window: one GTK window "main" holding a WebKitGTK view of the embedded
// interface, served from the program's own secure scheme under the content security policy, the
// page's invoke bridge behind the command gate, and no navigation away from the embedded origin
// (other addresses open in the system browser). The toolkit's half is the window module's
// (window_module.h); this side is toolkit-free.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "shell/shell_bridge.h"
#include "shell/shell_context.h"

namespace tessarix::platform {
class InstanceGate;
}

namespace tessarix::shell {

class WindowToolkit;

// The embedded pages' origin; the page "index.html" loads as kShellOrigin + "/".
inline constexpr std::string_view kShellScheme = "tessarix";
inline constexpr std::string_view kShellOrigin = "tessarix://localhost";

enum class RunEvent : std::uint8_t { ready, exit_requested, exit };

// What the program's own code does to its window (not subject to the command gate).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Each request in this order, each result ignored; false when no window has the label.
  virtual bool bring_forward(std::string_view label, bool centre) = 0;
};

struct DesktopShellHooks {
  // Runs once on the main thread when the loop is ready, before the ready event; answers the
  // program's dispatcher for the page's program commands.
  std::function<ProgramDispatcher(WindowControl& windows)> setup;
  // Another start of the program asked this instance to come forward.
  std::function<void(WindowControl& windows)> on_second_instance;
  std::function<void(RunEvent event)> on_run_event;
};

// Runs the window of `toolkit` (the loaded window module) until it is closed; answers the exit
// code. `gate` is this instance's claim: its requests come to on_second_instance.
int run_desktop_window(const ShellContext& context, DesktopShellHooks hooks,
                       platform::InstanceGate& gate, WindowToolkit& toolkit);

}  // namespace tessarix::shell
