// The URL and application executors and their resolution steps.
#include "deck_actions/app_launch.h"

#include <cstdlib>
#include <iterator>
#include <system_error>

#include "deck_actions/application_picker.h"
#include "deck_actions/deck_action_rules.h"
#include "deck_actions/deck_text.h"
#include "platform/shell_open.h"
#include "records/text_decoding.h"

namespace tessarix::deck_actions {
namespace {

std::optional<std::string> process_environment(std::string_view name) {
  const std::string owned(name);
  const char* value = std::getenv(owned.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() && text::ascii_lowercase(left) == text::ascii_lowercase(right);
}

// The extension of the path's last component (either separator): the text after its last "."
// when that dot is not the component's first character.
std::optional<std::string_view> extension_of(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// The target of an "open_app" path: the file itself, else (for a bare name without extension) the
// search path's program or a Start menu shortcut of that name, else the path as it stands.
std::string resolve_application(platform::ShellOpener& opener, const std::string& normalized,
                                const std::string& expanded) {
  if (exists(expanded)) return expanded;
  if (normalized.find_first_of("/\\") != std::string::npos) return expanded;
  if (extension_of(normalized)) return expanded;
  if (auto found = opener.find_program(expanded)) {
    const auto line = text::trim(*found);
    if (!line.empty()) return std::string(line);
  }
  const auto folders = start_menu_folders();
  if (auto shortcut = search_start_menu(folders, expanded)) return shortcut->string();
  return expanded;
}

// A path that is no file but a command line of several words whose first word is a program (a
// desktop entry's command, as the picker gives it): the program's full path and its words.
std::optional<std::vector<std::string>> command_line_words(platform::ShellOpener& opener,
                                                           const std::string& expanded) {
  if (exists(expanded)) return std::nullopt;
  auto words = split_command_line(expanded);
  if (!words || words->size() < 2) return std::nullopt;
  std::string& program = words->front();
  if (program.find('/') != std::string::npos) {
    if (!exists(program)) return std::nullopt;
    return words;
  }
  auto found = opener.find_program(program);
  if (!found || text::trim(*found).empty()) return std::nullopt;
  program = std::string(text::trim(*found));
  return words;
}

}  // namespace

std::expected<void, std::string> shell_open(platform::ShellOpener& opener, std::string_view target,
                                            std::span<const std::string> arguments) {
  auto opened = opener.open(target, arguments);
  if (!opened) {
    return std::unexpected("could not open " + std::string(target) + ": " + opened.error());
  }
  return {};
}

std::expected<void, std::string> run_open_url_action(platform::ShellOpener& opener,
                                                     const records::JsonValue& action) {
  const records::JsonValue* url = action.get("url");
  const std::string* url_text = url != nullptr ? url->as_text() : nullptr;
  const std::string_view trimmed = url_text != nullptr ? text::trim(*url_text) : std::string_view{};
  if (trimmed.empty()) return std::unexpected(std::string(kOpenUrlHasNoUrl));
  return shell_open(opener, trimmed, {});
}

std::expected<void, std::string> run_open_app_action(platform::ShellOpener& opener,
                                                     const records::JsonValue& action) {
  const records::JsonValue* path = action.get("path");
  const std::string* path_text = path != nullptr ? path->as_text() : nullptr;
  const std::string normalized = path_text != nullptr ? normalize_app_path(*path_text) : "";
  if (normalized.empty()) return std::unexpected(std::string(kOpenAppHasNoApplication));

  std::vector<std::string> arguments;
  const records::JsonValue* args = action.get("args");
  if (const records::JsonArray* entries = args != nullptr ? args->as_array() : nullptr) {
    if (entries->size() > kMaxAppArguments) {
      return std::unexpected(std::string(kApplicationArgumentsInvalid));
    }
    for (const records::JsonValue& entry : *entries) {
      const std::string* argument = entry.as_text();
      if (argument == nullptr || argument->size() > kMaxAppArgumentBytes ||
          argument->find('\0') != std::string::npos) {
        return std::unexpected(std::string(kApplicationArgumentsInvalid));
      }
      arguments.push_back(*argument);
    }
  }

  const std::string expanded = expand_environment_variables(normalized, process_environment);
  if (auto words = command_line_words(opener, expanded)) {
    std::vector<std::string> command(std::next(words->begin()), words->end());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return shell_open(opener, words->front(), command);
  }
  const std::string target = resolve_application(opener, normalized, expanded);
  const auto extension = extension_of(target);
  if (extension && equals_ignoring_ascii_case(*extension, "exe")) {
    auto started = opener.start_program(target, arguments);
    if (!started) {
      return std::unexpected(std::string(kCouldNotLaunchApplication) + started.error());
    }
    return {};
  }
  return shell_open(opener, target, arguments);
}

std::string quote_windows_argument(std::string_view argument) {
  bool needs_quotes = argument.empty() || argument.find('"') != std::string_view::npos;
  for (std::size_t at = 0; at < argument.size() && !needs_quotes;) {
    const auto scalar = records::decode_utf8_scalar(argument, at);
    if (!scalar) {
      ++at;
      continue;
    }
    needs_quotes = text::is_white_space(scalar->code);
    at += scalar->length;
  }
  if (!needs_quotes) return std::string(argument);

  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string expand_environment_variables(std::string_view path, const EnvironmentLookup& lookup) {
  std::string expanded;
  std::size_t at = 0;
  while (at < path.size()) {
    const auto open = path.find('%', at);
    if (open == std::string_view::npos) break;
    expanded.append(path.substr(at, open - at));
    const auto close = path.find('%', open + 1);
    if (close == std::string_view::npos) {
      at = open;
      break;
    }
    const std::string_view name = path.substr(open + 1, close - open - 1);
    const auto value = name.empty() ? std::nullopt : lookup(name);
    if (value) {
      expanded.append(*value);
    } else {
      expanded.append(path.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  if (at < path.size()) expanded.append(path.substr(at));
  return expanded;
}

std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name, int depth) {
  if (depth > kStartMenuSearchDepth) return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator entries(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  if (error) return std::nullopt;
  // A listing that fails part of the way ends this folder with what it gave; the search goes on
  // in the folder above, as it does past a folder that cannot be listed at all.
  for (auto entry = entries; !error && entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    std::error_code entry_error;
    const bool is_folder = entry->is_directory(entry_error);
    if (entry_error) continue;  // its type cannot be read: skipped
    if (is_folder) {
      if (auto found = find_file_recursive(entry->path(), name, depth + 1)) return found;
      continue;
    }
    const std::string file_name = entry->path().filename().string();
    const auto extension = extension_of(file_name);
    if (!extension || !equals_ignoring_ascii_case(*extension, "lnk")) continue;
    const std::string_view stem =
        std::string_view(file_name).substr(0, file_name.size() - extension->size() - 1);
    if (equals_ignoring_ascii_case(stem, name)) return entry->path();
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> search_start_menu(
    std::span<const std::filesystem::path> folders, std::string_view name) {
  for (const auto& folder : folders) {
    if (auto found = find_file_recursive(folder, name, 0)) return found;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> start_menu_folders() {
  std::vector<std::filesystem::path> folders;
  for (const char* variable : {"APPDATA", "PROGRAMDATA"}) {
    if (const auto value = process_environment(variable)) {
      folders.push_back(std::filesystem::path(*value) / "Microsoft/Windows/Start Menu/Programs");
    }
  }
  return folders;
}

}  // namespace tessarix::deck_actions
