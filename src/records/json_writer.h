// The one JSON writer: compact text, indented text (two-space indent, ": " after keys, no final
// line break) and the compact text of a JSON value. Record declarations (record.h) drive it; code
// that builds messages writes JsonValue trees with `to_compact_text`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.h"

namespace tessarix::records {

// Appends `text` as a JSON string: only the double quote, the backslash and bytes 0x00-0x1F are
// escaped; the slash, 0x7F and non-ASCII bytes are copied raw.
void write_json_escaped_string(std::string& out, std::string_view text);

// Appends a double by the float rule: shortest round-trip digits, positional for decimal exponents
// -5..15 with ".0" on whole values, else d.ddde+N / d.ddde-N; NaN and infinities are null.
void write_json_float(std::string& out, double value);

// The shortest round-trip digits of a finite double, always positional with a decimal point
// (1.0, 0.000001, 1e16 as 10000000000000000.0): the form error messages quote numbers in.
std::string float_text_for_message(double value);

// A document that is one JSON string and nothing else (second-screen-mode.json).
std::string write_json_string_value(std::string_view text);

std::string to_compact_text(const JsonValue& value);
void append_compact_text(std::string& out, const JsonValue& value);
std::string to_indented_text(const JsonValue& value);

// A streaming writer in one of the two text layouts. Members and elements are separated and
// indented by the writer itself; callers only open, name and close.
class JsonTextWriter {
 public:
  enum class Layout : std::uint8_t { compact, indented };

  // The buffer is reserved to 128 bytes before the first write, so small replies allocate once.
  JsonTextWriter(Layout layout, std::string& out);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Names the next member of the open object; the next value call writes its value.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void unsigned_integer(std::uint64_t n);
  void signed_integer(std::int64_t n);
  void floating(double d);
  void string(std::string_view text);
  // A stored JSON value (a deck action), laid out in this writer's layout, keys in byte order.
  void value(const JsonValue& v);

 private:
  void open_container(char bracket);
  void before_value();
  void newline_and_indent(std::size_t depth);

  Layout layout_;
  std::string& out_;
  std::vector<bool> has_member_;  // one entry per open container
  bool after_key_ = false;
};

}  // namespace tessarix::records
