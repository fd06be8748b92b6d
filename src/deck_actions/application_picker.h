// The application picker behind `choose_application`: the dialog opens on the installed
// applications' desktop entries (the XDG data folders), and the chosen entry gives the button's
// command (its Exec without field codes), its name and its icon from the icon theme. The dialog
// and the icon theme are the toolkit's (platform::ApplicationChooser); the icon store is
// deck_icons'.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application_chooser.h"

namespace tessarix::deck_actions {

inline constexpr std::string_view kApplicationChooserTitle =
    "Choose an application for this Tessarix button";
inline constexpr std::string_view kCouldNotOpenApplicationChooser =
    "could not open the application chooser: ";
inline constexpr std::string_view kApplicationChooserInvalidData =
    "application chooser returned invalid data: ";
inline constexpr std::string_view kApplicationChooserWorkerFailed =
    "application chooser worker failed: ";
inline constexpr std::string_view kNoDisplayForChooser =
    "no X display could be reached (DISPLAY unset or refused)";
// The size the entry's icon is drawn at before the icon store normalises it.
inline constexpr int kPickedIconSize = 512;

// What a desktop entry says of the application it starts.
struct DesktopEntry {
  std::string name;
  std::string exec;  // as written, string escapes undone
  std::string icon;  // a theme name or a file path; empty when none
};

// The [Desktop Entry] group of a .desktop file; fails with the reason when it has no such group,
// no Exec or no Name.
std::expected<DesktopEntry, std::string> read_desktop_entry(std::string_view text);

// An Exec value as a command line without its field codes ("%f", "%U", ... removed, "%%" kept as
// "%"), the words joined again with the entry's own quoting. Fails on an unclosed quote.
std::expected<std::string, std::string> remove_field_codes(std::string_view exec);

// The words of a command line in the desktop entries' quoting: separated by spaces, grouped by
// double quotes, inside which a backslash escapes the next character. None on an unclosed quote.
std::optional<std::vector<std::string>> split_command_line(std::string_view line);
// The words joined by spaces, each quoted when it must be for split_command_line to give it back.
std::string join_command_line(std::span<const std::string> words);

// The "applications" folders of XDG_DATA_HOME (else ~/.local/share) and of XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), in that order, those that exist.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::vector<std::filesystem::path> application_folders(const VariableLookup& lookup);
std::vector<std::filesystem::path> application_folders();

struct PickedApplication {
  std::string path;  // what the button starts
  std::string display_name;
  std::optional<std::vector<std::uint8_t>> icon_png;
};

// Shows the chooser on `folders` (it opens on the first that holds an entry) and reads the chosen
// file: a desktop entry gives its command, name and icon; any other file is started as it is,
// named by its file name without extension. None when the user cancelled. Blocking.
std::expected<std::optional<PickedApplication>, std::string> pick_application(
    platform::ApplicationChooser& chooser, std::span<const std::filesystem::path> folders);

}  // namespace tessarix::deck_actions
