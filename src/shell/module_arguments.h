// What the module commands share in reading a call's arguments and writing its answer; for
// module_commands.cpp and menu_tray_commands.cpp alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_value.h"
#include "records/json_writer.h"

namespace tessarix::shell::module_arguments {

using records::JsonObject;
using records::JsonValue;

inline constexpr std::string_view kNoWindow = "no window is open";

inline std::string argument_text(std::string_view name, std::string_view key,
                                 std::string_view wanted) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: expected " + std::string(wanted);
}

inline std::string window_not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

inline std::string compact(const JsonValue& value) {
  return records::to_compact_text(value);
}

inline std::optional<double> number_of(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* u = value->as_u64()) return static_cast<double>(*u);
  if (const auto* i = value->as_i64()) return static_cast<double>(*i);
  if (const auto* f = value->as_f64()) return *f;
  return std::nullopt;
}

inline std::optional<std::uint64_t> whole_number(const JsonObject& arguments,
                                                 std::string_view key) {
  const JsonValue* value = arguments.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* u = value->as_u64()) return *u;
  return std::nullopt;
}

// The "options" object of a call that makes something; absent options are none.
inline const JsonObject& options_of(const JsonObject& arguments) {
  static const JsonObject kNone;
  const JsonValue* options = arguments.find("options");
  return options != nullptr && options->is_object() ? *options->as_object() : kNone;
}

}  // namespace tessarix::shell::module_arguments
