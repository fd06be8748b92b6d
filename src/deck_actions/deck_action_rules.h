// The deck action records: the sixteen action types, the check of each action's own fields
// (validate_deck_action) that every action passes before the deck is saved, loaded or run, and
// the normalisation of an application path. The state's deck validation runs the check as the
// wiring's deck_action_check, which the program's entry sets to validate_deck_action.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "records/json_value.h"

namespace tessarix::deck_actions {

inline constexpr std::string_view kActionHasNoType = "deck action has no type";
inline constexpr std::string_view kUnsupportedDeckAction = "unsupported deck action: ";
inline constexpr std::string_view kOpenUrlHasNoUrl = "open URL action has no URL";
inline constexpr std::string_view kOpenUrlInvalid = "open URL action is invalid";
inline constexpr std::string_view kOpenUrlNotHttp = "open URL action must use HTTP or HTTPS";
inline constexpr std::string_view kOpenAppHasNoValidApplication =
    "open app action has no valid application";
inline constexpr std::string_view kApplicationArgumentsInvalid =
    "application arguments are invalid or too long";
inline constexpr std::string_view kActionHasNoValidTarget = " action has no valid target";

inline constexpr std::size_t kMaxUrlBytes = 2048;
inline constexpr std::size_t kMaxAppPathBytes = 2048;
inline constexpr std::size_t kMaxAppArguments = 32;
inline constexpr std::size_t kMaxAppArgumentBytes = 1024;
inline constexpr std::size_t kMaxTargetBytes = 256;

// Nothing when the action's own fields are valid, else the first broken rule's text.
std::expected<void, std::string> validate_deck_action(const records::JsonValue& action);

// The path trimmed, stripped of one pair of matching surrounding quotes and trimmed again; empty
// when it holds a NUL byte.
std::string normalize_app_path(std::string_view path);

// Nothing when `key` holds a text of 1 to 256 bytes after trimming; else label + " action has no
// valid target".
std::expected<void, std::string> check_action_target(const records::JsonValue& action,
                                                     std::string_view key, std::string_view label);

// True when the text parses as an absolute URL (the WHATWG URL rules for the host and port of a
// special scheme); `scheme` gets the lower-cased scheme.
bool parse_absolute_url(std::string_view url, std::string& scheme);

}  // namespace tessarix::deck_actions
