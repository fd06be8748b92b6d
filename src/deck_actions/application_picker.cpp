// The picker's reading of desktop entries and its walk from the dialog's answer to the button.
#include "deck_actions/application_picker.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "deck_actions/deck_text.h"

namespace tessarix::deck_actions {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryGroup = "Desktop Entry";
constexpr std::string_view kFieldCodes = "fFuUdDnNickvm";
// Desktop entries are small: a larger file of that name is refused unread.
constexpr std::uintmax_t kLargestEntry = 1U << 20;

std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

struct ValueEscape {
  char written;
  char meant;
};
constexpr std::array<ValueEscape, 5> kValueEscapes = {
    {{'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}}};

// The string escapes of a value: \s \n \t \r \\; any other backslash stays for the Exec quoting.
std::string unescape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '\\' || at + 1 == value.size()) {
      out.push_back(value[at]);
      continue;
    }
    const auto escape = std::ranges::find(kValueEscapes, value[at + 1], &ValueEscape::written);
    if (escape == kValueEscapes.end()) {
      out.append(value.substr(at, 2));
    } else {
      out.push_back(escape->meant);
    }
    ++at;
  }
  return out;
}

bool is_field_code(std::string_view word) {
  return word.size() == 2 && word[0] == '%' && kFieldCodes.find(word[1]) != std::string_view::npos;
}

std::string without_codes(std::string_view word) {
  std::string out;
  for (std::size_t at = 0; at < word.size(); ++at) {
    if (word[at] != '%' || at + 1 == word.size()) {
      out.push_back(word[at]);
      continue;
    }
    if (word[at + 1] == '%') {
      out.push_back('%');
    } else if (kFieldCodes.find(word[at + 1]) == std::string_view::npos) {
      out.append(word.substr(at, 2));
    }
    ++at;
  }
  return out;
}

bool needs_quotes(std::string_view word) {
  return word.empty() || word.find_first_of(" \t\n\"\\`$") != std::string_view::npos;
}

bool holds_entry(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().extension() == ".desktop") return true;
  }
  return false;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > kLargestEntry) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::expected<DesktopEntry, std::string> read_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_group = false;
  bool seen_group = false;
  bool has_name = false;
  bool has_exec = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only the first group is the entry; later groups are its actions.
      if (seen_group) break;
      in_group = line == "[" + std::string(kEntryGroup) + "]";
      seen_group = in_group;
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = text::trim(line.substr(0, equals));
    const std::string value = unescape_value(text::trim(line.substr(equals + 1)));
    if (key == "Name" && !has_name) {
      entry.name = value;
      has_name = true;
    } else if (key == "Exec" && !has_exec) {
      entry.exec = value;
      has_exec = true;
    } else if (key == "Icon" && entry.icon.empty()) {
      entry.icon = value;
    }
  }
  if (!seen_group) return std::unexpected("the file has no [Desktop Entry] group");
  if (!has_exec || text::trim(entry.exec).empty()) {
    return std::unexpected("the desktop entry has no Exec key");
  }
  if (!has_name) return std::unexpected("the desktop entry has no Name key");
  return entry;
}

std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && at + 1 < line.size()) {
        word.push_back(line[++at]);
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"') {
      quoted = true;
    } else {
      word.push_back(c);
    }
  }
  if (quoted) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::string join_command_line(std::span<const std::string> words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line.push_back(' ');
    if (!needs_quotes(word)) {
      line += word;
      continue;
    }
    line.push_back('"');
    for (const char c : word) {
      if (c == '"' || c == '\\' || c == '`' || c == '$') line.push_back('\\');
      line.push_back(c);
    }
    line.push_back('"');
  }
  return line;
}

std::expected<std::string, std::string> remove_field_codes(std::string_view exec) {
  auto words = split_command_line(exec);
  if (!words) return std::unexpected("the Exec key has an unclosed quote");
  std::vector<std::string> kept;
  for (const std::string& word : *words) {
    if (is_field_code(word)) continue;
    kept.push_back(without_codes(word));
  }
  if (kept.empty()) return std::unexpected("the Exec key names no program");
  return join_command_line(kept);
}

std::vector<fs::path> application_folders(const VariableLookup& lookup) {
  std::vector<fs::path> roots;
  if (auto home = lookup("XDG_DATA_HOME")) {
    roots.emplace_back(*home);
  } else if (auto user = lookup("HOME")) {
    roots.push_back(fs::path(*user) / ".local/share");
  }
  std::string_view dirs = "/usr/local/share:/usr/share";
  const auto listed = lookup("XDG_DATA_DIRS");
  if (listed) dirs = *listed;
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) roots.emplace_back(dir);
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  std::vector<fs::path> folders;
  for (const fs::path& root : roots) {
    const fs::path folder = root / "applications";
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    if (std::ranges::find(folders, folder) != folders.end()) continue;
    folders.push_back(folder);
  }
  return folders;
}

std::vector<fs::path> application_folders() {
  return application_folders(process_variable);
}

std::expected<std::optional<PickedApplication>, std::string> pick_application(
    platform::ApplicationChooser& chooser, std::span<const fs::path> folders) {
  platform::FileChoice choice{
      .title = std::string(kApplicationChooserTitle),
      .folder = {},
      .places = {},
      .filter_name = "Applications (*.desktop)",
      .patterns = {"*.desktop"},
  };
  const auto opening = std::ranges::find_if(folders, holds_entry);
  if (opening != folders.end()) {
    choice.folder = *opening;
  } else if (!folders.empty()) {
    choice.folder = folders.front();
  }
  for (const fs::path& folder : folders) {
    if (folder != choice.folder) choice.places.push_back(folder);
  }

  auto chosen = chooser.choose_file(choice);
  if (!chosen) {
    return std::unexpected(std::string(kCouldNotOpenApplicationChooser) + chosen.error());
  }
  if (!*chosen) return std::nullopt;
  const fs::path& file = **chosen;

  if (file.extension() != ".desktop") {
    return PickedApplication{
        .path = file.string(), .display_name = file.stem().string(), .icon_png = std::nullopt};
  }
  const auto text = read_small_file(file);
  if (!text) {
    return std::unexpected(std::string(kApplicationChooserInvalidData) +
                           "the desktop entry could not be read");
  }
  auto entry = read_desktop_entry(*text);
  if (!entry) return std::unexpected(std::string(kApplicationChooserInvalidData) + entry.error());
  auto command = remove_field_codes(entry->exec);
  if (!command) {
    return std::unexpected(std::string(kApplicationChooserInvalidData) + command.error());
  }
  PickedApplication picked{
      .path = std::move(*command),
      .display_name = entry->name.empty() ? file.stem().string() : entry->name,
      .icon_png = std::nullopt,
  };
  if (!entry->icon.empty()) picked.icon_png = chooser.icon_png(entry->icon, kPickedIconSize);
  return picked;
}

}  // namespace tessarix::deck_actions
