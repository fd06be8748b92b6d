// The page's one way into the program: `invoke(name, args)` arrives here with the origin the
// webview reports for the page, passes the command gate, and is answered exactly once, by the
// shell's own module commands (module_commands) or by the program's command dispatcher.
// Toolkit-free, so that the window and the tests drive the same code.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_call.h"
#include "shell/command_access.h"
#include "shell/module_commands.h"
#include "shell/shell_context.h"

namespace tessarix::shell {

struct BridgeCall {
  std::string name;
  std::string arguments;  // the JSON text of the argument object; empty counts as {}
  CallOrigin origin = CallOrigin::remote;
  std::string window_label;
  std::string webview_label;
};

// The program's dispatcher: true when it took the call (and will answer it); false for a name it
// does not know (the call is then rejected as not found).
using ProgramDispatcher = std::function<bool(commands::ShellCall call)>;

class ShellBridge {
 public:
  // At most this many event listeners at once (a page that registers without end gets errors).
  static constexpr std::size_t kListenerLimit = ModuleCommands::kListenerLimit;

  ShellBridge(const ShellContext& context, ProgramDispatcher dispatcher);

  // Answers `done` exactly once: at once for refused, not-found and module commands; for program
  // commands whenever the dispatcher answers (maybe on another thread).
  void invoke(BridgeCall call, commands::CommandReply::Sink done);

  // The window that module commands read and emit to; none until the window exists.
  void set_host(ShellHost* host) { modules_.set_host(host); }

  // The user chose the menu item `rid` in a menu that a page made (on the window's thread).
  void activate_menu_item(std::uint64_t rid) { modules_.activate_menu_item(rid); }
  // The user clicked the tray icon `rid` (on the window's thread).
  void activate_tray_icon(std::uint64_t rid, bool left_button) {
    modules_.activate_tray_icon(rid, left_button);
  }

  // The number of event listeners registered now.
  std::size_t listener_count() const { return modules_.listener_count(); }

 private:
  commands::CommandAnswer run_module_command(const BridgeCall& call);

  const ShellContext& context_;
  ProgramDispatcher dispatcher_;
  ModuleCommands modules_;
};

// The page-side protocol: the reply is one JSON object, {"ok": <value>} or {"error": "<text>"}.
std::string bridge_reply_json(const commands::CommandAnswer& answer);

}  // namespace tessarix::shell
