// Which commands the interface's pages may invoke. The shell's own modules (application, event,
// image, menu, path, resources, tray, webview, window, and the start-at-login plugin) each have an
// allow and a deny entry per command and a default set; the program's one window capability
// grants the core modules' default sets (92 commands) to every window, for the embedded pages
// only. The program's own desktop commands stand outside the list: from an embedded page they go
// to the program's dispatcher, from any other origin nowhere.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarix::shell {

// Module commands are invoked as kModulePrefix + module + "|" + command: "plugin:event|listen".
inline constexpr std::string_view kModulePrefix = "plugin:";

// One command of the shell's permission catalogue.
struct CatalogueCommand {
  std::string_view module;   // "app", "event", ..., "autostart"
  std::string_view command;  // "version", "listen", ...
  bool in_default_set = false;
};

// The catalogue, module by module in the shell's order (the start-at-login plugin first): 166
// commands; each stands for one allow and one deny entry.
std::span<const CatalogueCommand> permission_catalogue();

// "plugin:" + module + "|" + command.
std::string invoke_name(const CatalogueCommand& command);

enum class CallOrigin : std::uint8_t {
  local,   // a page of the program's embedded interface
  remote,  // a page from anywhere else
};

struct CommandGrant {
  CallOrigin context = CallOrigin::local;
  std::vector<std::string> window_patterns;   // globs against the calling window's label
  std::vector<std::string> webview_patterns;  // globs against the calling webview's label
};

struct CommandAccessList {
  // Full invoke name to its grants; ordered so that a call costs one lookup.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> permitted;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  // Set only when the program declares access entries for its own commands (it declares none).
  bool app_commands = false;
};

// The list resolved from the window capability: every allow entry of the core modules' default
// sets, one local grant with the window pattern "*" each. Fails only when a pattern does not
// compile.
std::expected<CommandAccessList, std::string> build_command_access_list();

// "*" any run of characters, "?" one character, everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text);

enum class GateDecision : std::uint8_t {
  program_command,  // to the program's dispatcher
  module_command,   // granted: runs in the shell
  refused,
};

// The gate for one call, by the call's name, the origin that the webview reports for the calling
// page (never one the page sends), and the calling window's and webview's labels.
GateDecision gate_call(const CommandAccessList& list, std::string_view name, CallOrigin origin,
                       std::string_view window_label, std::string_view webview_label);

// The rejection of a refused call: names the command and says the access list does not allow it.
std::string refusal_text(std::string_view name);

}  // namespace tessarix::shell
