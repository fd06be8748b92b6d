// The one JSON reader: generic values from text, and the cursor that record readers (record.h)
// drive so that records are read straight from the input with exact error texts and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "records/json_value.h"

namespace tessarix::records {

struct JsonError {
  enum class Category : std::uint8_t { syntax, eof, data };

  std::string message;
  std::size_t line = 0;  // 0: the error has no position
  std::size_t column = 0;
  Category category = Category::data;

  // The message alone, or followed by " at line L column C".
  std::string to_string() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// Reads one value and then allows only whitespace. Both entries check that strings are UTF-8.
std::expected<JsonValue, JsonError> parse_json_value_text(std::string_view text);
std::expected<JsonValue, JsonError> parse_json_value_bytes(std::string_view bytes);

enum class JsonSyntax : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode,
  control_character,
  key_must_be_string,
  lone_leading_surrogate,
  unexpected_end_of_hex_escape,
  trailing_comma,
  trailing_characters,
  recursion_limit,
};

// A number as read, before any record field decides what it may be.
struct JsonNumber {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Reading position over one input. Nesting starts at 128 levels for every read.
class JsonCursor {
 public:
  static constexpr int kEnd = -1;

  explicit JsonCursor(std::string_view input) : input_(input) {}

  // Skips whitespace (space, tab, line feed, carriage return) and answers the next byte or kEnd.
  int peek_after_whitespace() {
    while (index_ < input_.size()) {
      const char c = input_[index_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
      ++index_;
    }
    return kEnd;
  }
  int peek() const {
    return index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : kEnd;
  }
  void eat() { ++index_; }
  std::size_t index() const { return index_; }

  // Positions: `error` lies just after the last byte read, `peek_error` just after the next byte.
  JsonError error(JsonSyntax code) const;
  JsonError peek_error(JsonSyntax code) const;
  // Gives an error without a position (a data error) the current one.
  void fix_position(JsonError& e) const;

  // Nesting of arrays and objects that are read (not skipped).
  std::expected<void, JsonError> enter_nesting();
  void leave_nesting() { ++remaining_depth_; }

  // The rest of a literal whose first byte was eaten.
  std::expected<void, JsonError> parse_ident(std::string_view rest);
  // A number; for a negative one the "-" has been eaten already.
  std::expected<JsonNumber, JsonError> parse_number(bool positive);
  // A string whose opening quote was eaten; the view points into the input or into `scratch`.
  std::expected<std::string_view, JsonError> parse_string(std::string& scratch);
  // Skips one value of any depth without recursion and without the nesting limit, checking only
  // its syntax.
  std::expected<void, JsonError> skip_value();
  // One generic value (null, literal, number, string, array, object).
  std::expected<JsonValue, JsonError> parse_value();

  // Array and object protocol. `first` starts true for each container.
  std::expected<bool, JsonError> has_next_element(bool& first);
  std::expected<bool, JsonError> has_next_key(bool& first);
  std::expected<void, JsonError> parse_object_colon();
  std::expected<void, JsonError> end_array();
  std::expected<void, JsonError> end_object();
  // Only whitespace may follow the value.
  std::expected<void, JsonError> end_of_input();

  // The wrong-type error for the value at the cursor, naming what was found (the value's scalar is
  // read to name it) and `expected`.
  JsonError invalid_type_here(std::string_view expected);

 private:
  JsonError error_at(std::size_t index, JsonSyntax code) const;
  std::expected<void, JsonError> skip_string();
  std::expected<void, JsonError> skip_number();
  std::expected<std::uint16_t, JsonError> decode_hex_escape();
  std::expected<void, JsonError> parse_escape(std::string& scratch);
  std::expected<double, JsonError> parse_long_integer(bool positive, std::uint64_t significand);
  std::expected<double, JsonError> parse_decimal(bool positive, std::uint64_t significand,
                                                 int exponent);
  std::expected<double, JsonError> parse_exponent(bool positive, std::uint64_t significand,
                                                  int starting);
  std::expected<double, JsonError> f64_from_parts(bool positive, std::uint64_t significand,
                                                  int exponent);

  std::string_view input_;
  std::size_t index_ = 0;
  std::size_t number_start_ = 0;
  int remaining_depth_ = 128;
};

// Texts used by the data errors of every reader.
std::string unexpected_text(const JsonValue& found);
std::string unexpected_number_text(const JsonNumber& n);
std::string quoted_for_message(std::string_view text);
JsonError invalid_type_error(std::string_view found, std::string_view expected);
JsonError invalid_value_error(std::string_view found, std::string_view expected);
JsonError invalid_length_error(std::size_t count, std::string_view expected);
JsonError missing_field_error(std::string_view key);
JsonError duplicate_field_error(std::string_view key);
// `names` joined as "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of_names(const std::string_view* names, std::size_t count);

}  // namespace tessarix::records
