// The argument object of a desktop command: bounded before it is parsed, parsed once, and read key
// by key by the rules of each argument's type, with the shell's exact argument errors. Which
// command takes which keys is the command table's.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "records/json_value.h"
#include "records/record.h"

namespace tessarix::commands {

// Bounds of an argument text, checked in one pass before anything is parsed. The largest honest
// argument is an icon: an 8 MiB picture is a little under 11 MiB of Base64, a single string. The
// deepest is a deck (arguments, profiles, pages, buttons, actions, keys: under 10 levels); its
// widest list holds 128 buttons.
inline constexpr std::size_t kMaxArgumentBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxArgumentDepth = 32;
inline constexpr std::size_t kMaxArgumentWidth = 4096;
inline constexpr std::size_t kMaxArgumentValues = 262144;

// The refusal of an argument text past a bound or not JSON; the command name and the reason.
std::string invalid_arguments_text(std::string_view command, std::string_view reason);

// The bound check alone: none when the text stays within every bound, else the reason. Strings
// are skipped whole, so a long text costs one scan and nothing else.
std::optional<std::string> argument_bound_breach(std::string_view text);

class CommandArguments {
 public:
  // Checks the bounds, then parses. An empty text is an object without keys; a value that is no
  // object has no keys either, so every required key of it is missing.
  static std::expected<CommandArguments, std::string> parse(std::string_view command,
                                                            std::string_view text);

  // A required argument: a missing key (or, through the reader, null) is an argument error.
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const records::JsonValue* value = find(key);
    if (value == nullptr) return std::unexpected(missing_key_text(key));
    return read<T>(key, *value);
  }

  // An optional argument: absent and null are none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const records::JsonValue* value = find(key);
    if (value == nullptr) return std::optional<T>();
    return read<std::optional<T>>(key, *value);
  }

  // A required argument that must be a JSON object, kept as the value given (a deck action).
  std::expected<records::JsonValue, std::string> required_object(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  CommandArguments(std::string_view command, records::JsonValue value)
      : command_(command), value_(std::move(value)) {}

  const records::JsonValue* find(std::string_view key) const;
  std::string missing_key_text(std::string_view key) const;
  std::string wrong_value_text(std::string_view key, const records::JsonError& error) const;

  template <class T>
  std::expected<T, std::string> read(std::string_view key, const records::JsonValue& value) const {
    auto read = records::read_json_value<T>(value);
    if (!read) return std::unexpected(wrong_value_text(key, read.error()));
    return std::move(*read);
  }

  std::string command_;
  records::JsonValue value_;
};

}  // namespace tessarix::commands
