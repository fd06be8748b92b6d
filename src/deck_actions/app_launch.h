// Opening URLs and starting applications for the "open_url" and "open_app" actions: the path's
// environment variables, its resolution (the file itself, the search path, a Start menu shortcut
// of that name) and the launch through the platform's opener, always as an argument vector.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_open.h"
#include "records/json_value.h"

namespace tessarix::deck_actions {

inline constexpr std::string_view kOpenAppHasNoApplication = "open app action has no application";
inline constexpr std::string_view kCouldNotLaunchApplication = "could not launch application: ";

// The deepest level below a Start menu folder that the shortcut search visits.
inline constexpr int kStartMenuSearchDepth = 6;

// The "open_url" action: opens the trimmed URL through `opener`. Blocking.
std::expected<void, std::string> run_open_url_action(platform::ShellOpener& opener,
                                                     const records::JsonValue& action);

// The "open_app" action: resolves the application and launches it with its arguments through
// `opener`. Blocking.
std::expected<void, std::string> run_open_app_action(platform::ShellOpener& opener,
                                                     const records::JsonValue& action);

// Opens the target with `opener`; a refusal answers "could not open <target>: " and the reason.
std::expected<void, std::string> shell_open(platform::ShellOpener& opener, std::string_view target,
                                            std::span<const std::string> arguments);

// The argument as it must stand in a Windows command line: unchanged when it is not empty and
// holds no white space and no double quote; otherwise quoted, with the backslashes before a quote
// or the end doubled.
std::string quote_windows_argument(std::string_view argument);

// "%NAME%" replaced by the variable's value where it is set; unset or empty names and a "%"
// without its closing partner stay as written.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::string expand_environment_variables(std::string_view path, const EnvironmentLookup& lookup);

// The first shortcut (".lnk", ASCII case ignored) whose name without the extension equals `name`
// (ASCII case ignored), searched folder by folder, depth first, down to kStartMenuSearchDepth.
std::optional<std::filesystem::path> search_start_menu(
    std::span<const std::filesystem::path> folders, std::string_view name);
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name, int depth);

// The Start menu program folders of APPDATA and PROGRAMDATA, those that are set.
std::vector<std::filesystem::path> start_menu_folders();

}  // namespace tessarix::deck_actions
