// The JSON reader: syntax, numbers, strings, nesting and the error texts with their positions.
#include "records/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "records/json_writer.h"
#include "records/record.h"
#include "records/text_decoding.h"

namespace tessarix::records {
namespace {

std::string_view syntax_message(JsonSyntax code) {
  switch (code) {
    case JsonSyntax::eof_list:
      return "EOF while parsing a list";
    case JsonSyntax::eof_object:
      return "EOF while parsing an object";
    case JsonSyntax::eof_string:
      return "EOF while parsing a string";
    case JsonSyntax::eof_value:
      return "EOF while parsing a value";
    case JsonSyntax::expected_colon:
      return "expected `:`";
    case JsonSyntax::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case JsonSyntax::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case JsonSyntax::expected_ident:
      return "expected ident";
    case JsonSyntax::expected_value:
      return "expected value";
    case JsonSyntax::invalid_escape:
      return "invalid escape";
    case JsonSyntax::invalid_number:
      return "invalid number";
    case JsonSyntax::number_out_of_range:
      return "number out of range";
    case JsonSyntax::invalid_unicode:
      return "invalid unicode code point";
    case JsonSyntax::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case JsonSyntax::key_must_be_string:
      return "key must be a string";
    case JsonSyntax::lone_leading_surrogate:
      return "lone leading surrogate in hex escape";
    case JsonSyntax::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case JsonSyntax::trailing_comma:
      return "trailing comma";
    case JsonSyntax::trailing_characters:
      return "trailing characters";
    case JsonSyntax::recursion_limit:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

bool is_eof_code(JsonSyntax code) {
  return code == JsonSyntax::eof_list || code == JsonSyntax::eof_object ||
         code == JsonSyntax::eof_string || code == JsonSyntax::eof_value;
}

// Would significand * 10 + digit overflow a u64?
constexpr bool overflows_u64(std::uint64_t significand, std::uint64_t digit) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return significand >= max / 10 && (significand > max / 10 || digit > max % 10);
}
constexpr bool overflows_i32(int value, int digit) {
  constexpr int max = std::numeric_limits<int>::max();
  return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Bytes that end a plain run inside a string: the quote, the backslash and control bytes.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

JsonError data_error(std::string message) {
  JsonError e;
  e.message = std::move(message);
  e.category = JsonError::Category::data;
  return e;
}

}  // namespace

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

JsonError JsonCursor::error_at(std::size_t index, JsonSyntax code) const {
  JsonError e;
  e.message = std::string(syntax_message(code));
  e.category = is_eof_code(code) ? JsonError::Category::eof : JsonError::Category::syntax;
  const std::string_view before = input_.substr(0, index);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t start_of_line = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  e.line =
      1 + static_cast<std::size_t>(std::count(
              before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  e.column = index - start_of_line;
  return e;
}

JsonError JsonCursor::error(JsonSyntax code) const {
  return error_at(index_, code);
}

JsonError JsonCursor::peek_error(JsonSyntax code) const {
  return error_at(std::min(input_.size(), index_ + 1), code);
}

void JsonCursor::fix_position(JsonError& e) const {
  if (e.line != 0) return;
  const JsonError located = error_at(index_, JsonSyntax::expected_value);
  e.line = located.line;
  e.column = located.column;
}

std::expected<void, JsonError> JsonCursor::enter_nesting() {
  --remaining_depth_;
  if (remaining_depth_ == 0) return std::unexpected(peek_error(JsonSyntax::recursion_limit));
  return {};
}

std::expected<void, JsonError> JsonCursor::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::eof_value));
    const char c = input_[index_++];
    if (c != expected) return std::unexpected(error(JsonSyntax::expected_ident));
  }
  return {};
}

// Numbers keep u64 while they fit; beyond that, and with a fraction or an exponent, they become
// doubles built from a u64 significand and a power of ten from the table.
std::expected<JsonNumber, JsonError> JsonCursor::parse_number(bool positive) {
  number_start_ = positive ? index_ : index_ - 1;
  if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::eof_value));
  const int first = static_cast<unsigned char>(input_[index_++]);
  std::uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(JsonSyntax::invalid_number));
  } else if (is_digit(first)) {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      if (overflows_u64(significand, digit)) {
        auto f = parse_long_integer(positive, significand);
        if (!f) return std::unexpected(f.error());
        return JsonNumber{JsonNumber::Kind::floating, 0, 0, *f};
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    return std::unexpected(error(JsonSyntax::invalid_number));
  }

  const int next = peek();
  if (next == '.' || next == 'e' || next == 'E') {
    auto f = next == '.' ? parse_decimal(positive, significand, 0)
                         : parse_exponent(positive, significand, 0);
    if (!f) return std::unexpected(f.error());
    return JsonNumber{JsonNumber::Kind::floating, 0, 0, *f};
  }
  if (positive) return JsonNumber{JsonNumber::Kind::unsigned_integer, significand, 0, 0};
  // "-0" and values below the signed range are doubles.
  const auto negated = static_cast<std::int64_t>(0 - significand);
  if (negated >= 0) {
    return JsonNumber{JsonNumber::Kind::floating, 0, 0, -static_cast<double>(significand)};
  }
  return JsonNumber{JsonNumber::Kind::signed_integer, 0, negated, 0};
}

std::expected<double, JsonError> JsonCursor::parse_long_integer(bool positive,
                                                                std::uint64_t significand) {
  int exponent = 0;
  for (;;) {
    const int c = peek();
    if (is_digit(c)) {
      eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent);
    } else {
      return f64_from_parts(positive, significand, exponent);
    }
  }
}

std::expected<double, JsonError> JsonCursor::parse_decimal(bool positive, std::uint64_t significand,
                                                           int exponent_before_point) {
  eat();  // '.'
  int exponent_after_point = 0;
  bool any_digit = false;
  while (is_digit(peek())) {
    any_digit = true;
    const auto digit = static_cast<std::uint64_t>(peek() - '0');
    if (overflows_u64(significand, digit)) {
      // Further fraction digits cannot change the significand: drop them.
      while (is_digit(peek())) eat();
      break;
    }
    eat();
    significand = significand * 10 + digit;
    --exponent_after_point;
  }
  if (!any_digit) {
    return std::unexpected(
        peek_error(peek() == kEnd ? JsonSyntax::eof_value : JsonSyntax::invalid_number));
  }
  const int exponent = exponent_before_point + exponent_after_point;
  if (peek() == 'e' || peek() == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

std::expected<double, JsonError> JsonCursor::parse_exponent(bool positive,
                                                            std::uint64_t significand,
                                                            int starting) {
  eat();  // 'e' or 'E'
  bool positive_exponent = true;
  if (peek() == '+') {
    eat();
  } else if (peek() == '-') {
    eat();
    positive_exponent = false;
  }
  if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::eof_value));
  const int first = static_cast<unsigned char>(input_[index_++]);
  if (!is_digit(first)) return std::unexpected(error(JsonSyntax::invalid_number));
  int exponent = first - '0';
  while (is_digit(peek())) {
    eat();
    const int digit = input_[index_ - 1] - '0';
    if (overflows_i32(exponent, digit)) {
      // An exponent beyond 32 bits: zero or an underflow to zero, else out of range.
      if (significand != 0 && positive_exponent)
        return std::unexpected(error(JsonSyntax::number_out_of_range));
      while (is_digit(peek())) eat();
      return positive ? 0.0 : -0.0;
    }
    exponent = exponent * 10 + digit;
  }
  const long long combined = positive_exponent ? static_cast<long long>(starting) + exponent
                                               : static_cast<long long>(starting) - exponent;
  const int final_exponent = static_cast<int>(std::clamp<long long>(
      combined, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return f64_from_parts(positive, significand, final_exponent);
}

// The scan above decides acceptance and the range rule from the significand and exponent; the
// value itself is the correctly rounded double of the number's text, so what we write reads back
// bit for bit.
std::expected<double, JsonError> JsonCursor::f64_from_parts(bool positive,
                                                            std::uint64_t significand,
                                                            int exponent) {
  if (significand == 0) return positive ? 0.0 : -0.0;
  if (exponent > 308) return std::unexpected(error(JsonSyntax::number_out_of_range));
  const char* first = input_.data() + number_start_;
  const char* last = input_.data() + index_;
  double f = 0;
  const auto [end, ec] = std::from_chars(first, last, f);
  if (ec == std::errc::result_out_of_range) {
    if (exponent < 0) return positive ? 0.0 : -0.0;
    return std::unexpected(error(JsonSyntax::number_out_of_range));
  }
  if (ec != std::errc() || end != last || std::isinf(f)) {
    return std::unexpected(error(JsonSyntax::number_out_of_range));
  }
  return f;
}

std::expected<std::uint16_t, JsonError> JsonCursor::decode_hex_escape() {
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return std::unexpected(error(JsonSyntax::eof_string));
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(input_[index_ + static_cast<std::size_t>(k)]);
    if (h < 0) valid = false;
    value = value * 16 + h;
  }
  index_ += 4;
  if (!valid) return std::unexpected(error(JsonSyntax::invalid_escape));
  return static_cast<std::uint16_t>(value);
}

std::expected<void, JsonError> JsonCursor::parse_escape(std::string& scratch) {
  if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::eof_string));
  const char c = input_[index_++];
  switch (c) {
    case '"':
      scratch.push_back('"');
      return {};
    case '\\':
      scratch.push_back('\\');
      return {};
    case '/':
      scratch.push_back('/');
      return {};
    case 'b':
      scratch.push_back('\b');
      return {};
    case 'f':
      scratch.push_back('\f');
      return {};
    case 'n':
      scratch.push_back('\n');
      return {};
    case 'r':
      scratch.push_back('\r');
      return {};
    case 't':
      scratch.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(JsonSyntax::invalid_escape));
  }
  auto n = decode_hex_escape();
  if (!n) return std::unexpected(n.error());
  if (*n >= 0xDC00 && *n <= 0xDFFF)
    return std::unexpected(error(JsonSyntax::lone_leading_surrogate));
  if (*n < 0xD800 || *n > 0xDBFF) {
    push_code_point(scratch, *n);
    return {};
  }
  // A leading surrogate must be followed at once by the escape of a trailing one.
  if (peek() == kEnd) return std::unexpected(error(JsonSyntax::eof_string));
  if (peek() != '\\') {
    eat();
    return std::unexpected(error(JsonSyntax::unexpected_end_of_hex_escape));
  }
  eat();
  if (peek() == kEnd) return std::unexpected(error(JsonSyntax::eof_string));
  if (peek() != 'u') {
    eat();
    return std::unexpected(error(JsonSyntax::unexpected_end_of_hex_escape));
  }
  eat();
  auto n2 = decode_hex_escape();
  if (!n2) return std::unexpected(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF)
    return std::unexpected(error(JsonSyntax::lone_leading_surrogate));
  const std::uint32_t cp = (((static_cast<std::uint32_t>(*n) - 0xD800) << 10) |
                            (static_cast<std::uint32_t>(*n2) - 0xDC00)) +
                           0x10000;
  push_code_point(scratch, cp);
  return {};
}

std::expected<std::string_view, JsonError> JsonCursor::parse_string(std::string& scratch) {
  scratch.clear();
  bool used_scratch = false;
  std::size_t start = index_;
  for (;;) {
    while (index_ < input_.size() && !kStringStop[static_cast<unsigned char>(input_[index_])])
      ++index_;
    if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::eof_string));
    const char c = input_[index_];
    if (c == '"') {
      std::string_view result;
      if (!used_scratch) {
        result = input_.substr(start, index_ - start);
      } else {
        scratch.append(input_.data() + start, index_ - start);
        result = scratch;
      }
      ++index_;
      if (!is_valid_utf8(result)) return std::unexpected(error(JsonSyntax::invalid_unicode));
      return result;
    }
    if (c == '\\') {
      scratch.append(input_.data() + start, index_ - start);
      used_scratch = true;
      ++index_;
      if (auto e = parse_escape(scratch); !e) return std::unexpected(e.error());
      start = index_;
      continue;
    }
    ++index_;
    return std::unexpected(error(JsonSyntax::control_character));
  }
}

std::expected<void, JsonError> JsonCursor::skip_string() {
  for (;;) {
    while (index_ < input_.size() && !kStringStop[static_cast<unsigned char>(input_[index_])])
      ++index_;
    if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::eof_string));
    const char c = input_[index_++];
    if (c == '"') return {};
    if (c != '\\') return std::unexpected(error(JsonSyntax::control_character));
    if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::eof_string));
    const char e = input_[index_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        if (auto h = decode_hex_escape(); !h) return std::unexpected(h.error());
        break;
      default:
        return std::unexpected(error(JsonSyntax::invalid_escape));
    }
  }
}

std::expected<void, JsonError> JsonCursor::skip_number() {
  if (index_ >= input_.size()) return std::unexpected(error(JsonSyntax::invalid_number));
  const int first = static_cast<unsigned char>(input_[index_++]);
  if (first == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(JsonSyntax::invalid_number));
  } else if (is_digit(first)) {
    while (is_digit(peek())) eat();
  } else {
    return std::unexpected(error(JsonSyntax::invalid_number));
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) return std::unexpected(peek_error(JsonSyntax::invalid_number));
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-') eat();
    if (index_ >= input_.size() || !is_digit(static_cast<unsigned char>(input_[index_++]))) {
      return std::unexpected(error(JsonSyntax::invalid_number));
    }
    while (is_digit(peek())) eat();
  }
  return {};
}

std::expected<void, JsonError> JsonCursor::skip_value() {
  // Open containers as a stack of their opening bytes: a skipped value may nest to any depth.
  std::string enclosing;
  for (;;) {
    const int c = peek_after_whitespace();
    bool opened = false;
    switch (c) {
      case kEnd:
        return std::unexpected(peek_error(JsonSyntax::eof_value));
      case 'n':
        eat();
        if (auto r = parse_ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = parse_ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = parse_ident("alse"); !r) return r;
        break;
      case '-':
        eat();
        if (auto r = skip_number(); !r) return r;
        break;
      case '"':
        eat();
        if (auto r = skip_string(); !r) return r;
        break;
      case '[':
      case '{':
        eat();
        enclosing.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (!is_digit(c)) return std::unexpected(peek_error(JsonSyntax::expected_value));
        if (auto r = skip_number(); !r) return r;
    }
    // After a scalar or an opening bracket: close finished containers, then find the next slot.
    bool accept_comma = !opened;
    for (;;) {
      if (enclosing.empty()) return {};
      const char frame = enclosing.back();
      const int n = peek_after_whitespace();
      if (n == kEnd) {
        return std::unexpected(
            peek_error(frame == '[' ? JsonSyntax::eof_list : JsonSyntax::eof_object));
      }
      if (n == ',' && accept_comma) {
        eat();
        break;
      }
      if ((n == ']' && frame == '[') || (n == '}' && frame == '{')) {
        eat();
        enclosing.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return std::unexpected(peek_error(frame == '[' ? JsonSyntax::expected_list_comma_or_end
                                                       : JsonSyntax::expected_object_comma_or_end));
      }
      break;
    }
    if (enclosing.back() == '{') {
      const int k = peek_after_whitespace();
      if (k == kEnd) return std::unexpected(peek_error(JsonSyntax::eof_object));
      if (k != '"') return std::unexpected(peek_error(JsonSyntax::key_must_be_string));
      eat();
      if (auto r = skip_string(); !r) return r;
      if (auto r = parse_object_colon(); !r) return r;
    }
  }
}

std::expected<bool, JsonError> JsonCursor::has_next_element(bool& first) {
  int c = peek_after_whitespace();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c == kEnd) {
    return std::unexpected(peek_error(JsonSyntax::eof_list));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(JsonSyntax::expected_list_comma_or_end));
  }
  if (c == ']') return std::unexpected(peek_error(JsonSyntax::trailing_comma));
  if (c == kEnd) return std::unexpected(peek_error(JsonSyntax::eof_value));
  return true;
}

std::expected<bool, JsonError> JsonCursor::has_next_key(bool& first) {
  int c = peek_after_whitespace();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c == kEnd) {
    return std::unexpected(peek_error(JsonSyntax::eof_object));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(JsonSyntax::expected_object_comma_or_end));
  }
  if (c == '"') return true;
  if (c == '}') return std::unexpected(peek_error(JsonSyntax::trailing_comma));
  if (c == kEnd) return std::unexpected(peek_error(JsonSyntax::eof_value));
  return std::unexpected(peek_error(JsonSyntax::key_must_be_string));
}

std::expected<void, JsonError> JsonCursor::parse_object_colon() {
  const int c = peek_after_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  return std::unexpected(
      peek_error(c == kEnd ? JsonSyntax::eof_object : JsonSyntax::expected_colon));
}

std::expected<void, JsonError> JsonCursor::end_array() {
  const int c = peek_after_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    const int n = peek_after_whitespace();
    return std::unexpected(
        peek_error(n == ']' ? JsonSyntax::trailing_comma : JsonSyntax::trailing_characters));
  }
  return std::unexpected(
      peek_error(c == kEnd ? JsonSyntax::eof_list : JsonSyntax::expected_list_comma_or_end));
}

std::expected<void, JsonError> JsonCursor::end_object() {
  const int c = peek_after_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error(JsonSyntax::trailing_comma));
  return std::unexpected(
      peek_error(c == kEnd ? JsonSyntax::eof_object : JsonSyntax::trailing_characters));
}

std::expected<void, JsonError> JsonCursor::end_of_input() {
  if (peek_after_whitespace() != kEnd)
    return std::unexpected(peek_error(JsonSyntax::trailing_characters));
  return {};
}

namespace {
JsonValue number_value(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return JsonValue(n.u);
    case JsonNumber::Kind::signed_integer:
      return JsonValue(n.i);
    case JsonNumber::Kind::floating:
      return JsonValue(n.f);
  }
  return {};
}
}  // namespace

std::expected<JsonValue, JsonError> JsonCursor::parse_value() {
  const int c = peek_after_whitespace();
  switch (c) {
    case kEnd:
      return std::unexpected(peek_error(JsonSyntax::eof_value));
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
      return JsonValue();
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
      return JsonValue(true);
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
      return JsonValue(false);
    case '-': {
      eat();
      auto n = parse_number(false);
      if (!n) return std::unexpected(n.error());
      return number_value(*n);
    }
    case '"': {
      eat();
      std::string scratch;
      auto s = parse_string(scratch);
      if (!s) return std::unexpected(s.error());
      return JsonValue(std::string(*s));
    }
    case '[': {
      if (auto r = enter_nesting(); !r) return std::unexpected(r.error());
      eat();
      JsonArray items;
      bool first = true;
      for (;;) {
        auto more = has_next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto item = parse_value();
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
      }
      leave_nesting();
      if (auto r = end_array(); !r) return std::unexpected(r.error());
      return JsonValue(std::move(items));
    }
    case '{': {
      if (auto r = enter_nesting(); !r) return std::unexpected(r.error());
      eat();
      std::vector<JsonObject::Member> members;
      std::string scratch;
      bool first = true;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        eat();  // the key's opening quote
        auto key = parse_string(scratch);
        if (!key) return std::unexpected(key.error());
        std::string owned_key(*key);
        if (auto r = parse_object_colon(); !r) return std::unexpected(r.error());
        auto item = parse_value();
        if (!item) return std::unexpected(item.error());
        members.emplace_back(std::move(owned_key), std::move(*item));
      }
      leave_nesting();
      if (auto r = end_object(); !r) return std::unexpected(r.error());
      return JsonValue(JsonObject::from_unsorted(std::move(members)));
    }
    default:
      if (is_digit(c)) {
        auto n = parse_number(true);
        if (!n) return std::unexpected(n.error());
        return number_value(*n);
      }
      return std::unexpected(peek_error(JsonSyntax::expected_value));
  }
}

JsonError JsonCursor::invalid_type_here(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string scratch;
      auto s = parse_string(scratch);
      if (!s) return s.error();
      found = "string " + quoted_for_message(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      const int c = peek();
      if (c != '-' && !is_digit(c)) return peek_error(JsonSyntax::expected_value);
      if (c == '-') eat();
      auto n = parse_number(c != '-');
      if (!n) return n.error();
      found = unexpected_number_text(*n);
    }
  }
  JsonError e = invalid_type_error(found, expected);
  fix_position(e);
  return e;
}

std::string quoted_for_message(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string unexpected_number_text(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return fmt::format("integer `{}`", n.u);
    case JsonNumber::Kind::signed_integer:
      return fmt::format("integer `{}`", n.i);
    case JsonNumber::Kind::floating:
      return fmt::format("floating point `{}`", float_text_for_message(n.f));
  }
  return {};
}

std::string unexpected_text(const JsonValue& found) {
  switch (found.kind()) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return *found.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::unsigned_integer:
      return fmt::format("integer `{}`", *found.as_u64());
    case JsonValue::Kind::signed_integer:
      return fmt::format("integer `{}`", *found.as_i64());
    case JsonValue::Kind::floating:
      return fmt::format("floating point `{}`", float_text_for_message(*found.as_f64()));
    case JsonValue::Kind::text:
      return "string " + quoted_for_message(*found.as_text());
    case JsonValue::Kind::array:
      return "sequence";
    case JsonValue::Kind::object:
      return "map";
  }
  return {};
}

JsonError invalid_type_error(std::string_view found, std::string_view expected) {
  return data_error(fmt::format("invalid type: {}, expected {}", found, expected));
}
JsonError invalid_value_error(std::string_view found, std::string_view expected) {
  return data_error(fmt::format("invalid value: {}, expected {}", found, expected));
}
JsonError invalid_length_error(std::size_t count, std::string_view expected) {
  return data_error(fmt::format("invalid length {}, expected {}", count, expected));
}
JsonError missing_field_error(std::string_view key) {
  return data_error(fmt::format("missing field `{}`", key));
}
JsonError duplicate_field_error(std::string_view key) {
  return data_error(fmt::format("duplicate field `{}`", key));
}

std::string one_of_names(const std::string_view* names, std::size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out += ", ";
    out += fmt::format("`{}`", names[k]);
  }
  return out;
}

namespace detail {
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key,
                     one_of_names(names.data(), names.size()));
}
std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", text);
  return fmt::format("unknown variant `{}`, expected {}", text,
                     one_of_names(names.data(), names.size()));
}
}  // namespace detail

std::expected<JsonValue, JsonError> parse_json_value_bytes(std::string_view bytes) {
  JsonCursor cursor(bytes);
  auto value = cursor.parse_value();
  if (!value) return value;
  if (auto end = cursor.end_of_input(); !end) return std::unexpected(end.error());
  return value;
}

std::expected<JsonValue, JsonError> parse_json_value_text(std::string_view text) {
  return parse_json_value_bytes(text);
}

}  // namespace tessarix::records
