// The bound scan, the parse and the argument error texts.
#include "commands/command_arguments.h"

#include <array>

#include "records/json_reader.h"

namespace tessarix::commands {
namespace {

std::string argument_error_prefix(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

}  // namespace

std::string invalid_arguments_text(std::string_view command, std::string_view reason) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(reason);
}

std::optional<std::string> argument_bound_breach(std::string_view text) {
  if (text.size() > kMaxArgumentBytes) {
    return "the arguments are longer than " + std::to_string(kMaxArgumentBytes) + " bytes";
  }
  // Separators per open container; a container's width is its separators plus one. Values are
  // counted as containers plus separators, which is within one of the true count per container.
  std::array<std::size_t, kMaxArgumentDepth> separators{};
  std::size_t depth = 0;
  std::size_t values = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      // Inside a string only the closing quote matters; an escape hides the byte after it.
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (depth == kMaxArgumentDepth) {
        return "the arguments are nested deeper than " + std::to_string(kMaxArgumentDepth) +
               " levels";
      }
      separators[depth++] = 0;
      ++values;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;  // the parser reports the unbalanced text
    } else if (c == ',') {
      ++values;
      if (depth > 0 && ++separators[depth - 1] >= kMaxArgumentWidth) {
        return "a list or object of the arguments holds more than " +
               std::to_string(kMaxArgumentWidth) + " entries";
      }
    } else {
      continue;
    }
    if (values > kMaxArgumentValues) {
      return "the arguments hold more than " + std::to_string(kMaxArgumentValues) + " values";
    }
  }
  return std::nullopt;
}

std::expected<CommandArguments, std::string> CommandArguments::parse(std::string_view command,
                                                                     std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return CommandArguments(command, records::JsonValue(records::JsonObject()));
  }
  if (auto breach = argument_bound_breach(text)) {
    return std::unexpected(invalid_arguments_text(command, *breach));
  }
  auto value = records::parse_json_value_text(text);
  if (!value) return std::unexpected(invalid_arguments_text(command, value.error().to_string()));
  return CommandArguments(command, std::move(*value));
}

const records::JsonValue* CommandArguments::find(std::string_view key) const {
  const auto* object = value_.as_object();
  return object != nullptr ? object->find(key) : nullptr;
}

std::expected<records::JsonValue, std::string> CommandArguments::required_object(
    std::string_view key) const {
  const records::JsonValue* value = find(key);
  if (value == nullptr) return std::unexpected(missing_key_text(key));
  if (!value->is_object()) {
    return std::unexpected(wrong_value_text(
        key, records::invalid_type_error(records::unexpected_text(*value), "a map")));
  }
  return *value;
}

std::string CommandArguments::missing_key_text(std::string_view key) const {
  return argument_error_prefix(key, command_) + "command " + command_ + " missing required key " +
         std::string(key);
}

std::string CommandArguments::wrong_value_text(std::string_view key,
                                               const records::JsonError& error) const {
  return argument_error_prefix(key, command_) + error.to_string();
}

}  // namespace tessarix::commands
