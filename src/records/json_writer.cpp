// The bytes of every JSON text the system writes: string escaping, number text, the compact and
// indented layouts of JsonValue trees, and the streaming JsonTextWriter that record writers drive.
#include "records/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tessarix::records {

namespace {

// Per byte: 0 when it is copied raw, otherwise the letter after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> kEscapeTable = [] {
  std::array<char, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Appends straight to the caller's string: for the streaming writer, whose string must be whole
// between calls.
class StringOut {
 public:
  explicit StringOut(std::string& s) : s_(s) {}
  void put(char c) { s_.push_back(c); }
  void write(const char* data, std::size_t size) { s_.append(data, size); }

 private:
  std::string& s_;
};

// Writes through a raw pointer into slack that it keeps at the end of the string, so the many
// small writes of a tree are plain stores instead of out-of-line string calls. The string is cut
// back to the written bytes when the writer goes away.
class BufferOut {
 public:
  explicit BufferOut(std::string& s) : s_(s), start_(s.size()) {
    // Use the spare capacity first, so that a reserved small reply is not allocated again; cap the
    // zero fill that resize does on a string with a lot of it.
    const std::size_t spare = s.capacity() - start_;
    s_.resize(start_ + std::clamp(spare, kMinSlack, kMaxFirstSlack));
    p_ = s_.data() + start_;
    end_ = s_.data() + s_.size();
  }
  BufferOut(const BufferOut&) = delete;
  BufferOut& operator=(const BufferOut&) = delete;
  ~BufferOut() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }

  void put(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
  }
  void write(const char* data, std::size_t size) {
    if (static_cast<std::size_t>(end_ - p_) < size) grow(size);
    std::memcpy(p_, data, size);
    p_ += size;
  }

 private:
  static constexpr std::size_t kMinSlack = 64;
  static constexpr std::size_t kMaxFirstSlack = 512;

  // The slack doubles with what this writer has written; the string's own growth is geometric too.
  [[gnu::noinline]] void grow(std::size_t size) {
    const auto pos = static_cast<std::size_t>(p_ - s_.data());
    s_.resize(pos + std::max({size, kMinSlack * 4, pos - start_}));
    p_ = s_.data() + pos;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  std::size_t start_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

template <typename Out>
void write_literal(Out& out, std::string_view text) {
  out.write(text.data(), text.size());
}

// "," (when `comma`), a line break and the indent for `depth` in one write for usual depths.
constexpr std::size_t kBreakSpaces = 128;
constexpr std::array<char, 2 + kBreakSpaces> kBreak = [] {
  std::array<char, 2 + kBreakSpaces> text{};
  text[0] = ',';
  text[1] = '\n';
  for (std::size_t i = 2; i < text.size(); ++i) text[i] = ' ';
  return text;
}();

template <typename Out>
void write_break(Out& out, bool comma, std::size_t depth) {
  std::size_t spaces = depth * 2;
  const std::size_t first = std::min(spaces, kBreakSpaces);
  out.write(kBreak.data() + (comma ? 0 : 1), first + (comma ? 2 : 1));
  for (spaces -= first; spaces > 0; spaces -= std::min(spaces, kBreakSpaces)) {
    out.write(kBreak.data() + 2, std::min(spaces, kBreakSpaces));
  }
}

template <typename Out, typename Integer>
void write_integer(Out& out, Integer n) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.write(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

// The shortest round-trip digits of a finite double with the decimal exponent of the first digit,
// read off std::to_chars' scientific output ("-1.2345e+17"), which libstdc++ produces with Ryū.
struct ShortestDigits {
  bool negative = false;
  char digits[20] = {};
  int count = 0;
  int exponent = 0;
};

ShortestDigits shortest_digits(double value) {
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  ShortestDigits d;
  const char* p = text;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  int exponent = 0;
  std::from_chars(p + 1, result.ptr, exponent);
  d.exponent = negative_exponent ? -exponent : exponent;
  return d;
}

char* copy_chars(char* to, const char* from, int count) {
  for (int i = 0; i < count; ++i) *to++ = from[i];
  return to;
}

char* fill_zeros(char* to, int count) {
  for (int i = 0; i < count; ++i) *to++ = '0';
  return to;
}

// Lays the digits out by the float rule into `text` (at least 32 bytes) and returns the end.
// Zero comes out "0.0" / "-0.0" because to_chars gives it the single digit 0 with exponent 0.
char* format_finite_float(char* text, double value) {
  const ShortestDigits d = shortest_digits(value);
  char* p = text;
  if (d.negative) *p++ = '-';
  const int n = d.count;
  const int e = d.exponent;
  if (e >= -5 && e <= 15) {
    if (n <= e + 1) {
      p = copy_chars(p, d.digits, n);
      p = fill_zeros(p, e + 1 - n);
      *p++ = '.';
      *p++ = '0';
    } else if (e >= 0) {
      p = copy_chars(p, d.digits, e + 1);
      *p++ = '.';
      p = copy_chars(p, d.digits + e + 1, n - e - 1);
    } else {
      *p++ = '0';
      *p++ = '.';
      p = fill_zeros(p, -e - 1);
      p = copy_chars(p, d.digits, n);
    }
    return p;
  }
  *p++ = d.digits[0];
  if (n > 1) {
    *p++ = '.';
    p = copy_chars(p, d.digits + 1, n - 1);
  }
  *p++ = 'e';
  *p++ = e > 0 ? '+' : '-';
  return std::to_chars(p, p + 4, e > 0 ? e : -e).ptr;
}

template <typename Out>
void write_float(Out& out, double value) {
  if (!std::isfinite(value)) {
    write_literal(out, "null");
    return;
  }
  char text[40];
  const char* end = format_finite_float(text, value);
  out.write(text, static_cast<std::size_t>(end - text));
}

template <typename Out>
void write_escaped(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    const char escape = kEscapeTable[byte];
    if (escape == 0) continue;
    out.write(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    if (escape == 'u') {
      const char sequence[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.write(sequence, sizeof sequence);
    } else {
      const char sequence[2] = {'\\', escape};
      out.write(sequence, sizeof sequence);
    }
  }
  out.write(run, static_cast<std::size_t>(end - run));
  out.put('"');
}

// Recursion is bounded in practice: values read from text nest at most 127 levels, and values
// built by code are a few levels deep. `depth` is the number of containers open around `value`
// (indented only): members go one deeper, the closing bracket back at `depth`.
template <bool kIndented, typename Out>
void write_value(Out& out, const JsonValue& value, std::size_t depth) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      write_literal(out, "null");
      return;
    case JsonValue::Kind::boolean:
      write_literal(out, *value.as_bool() ? std::string_view("true") : std::string_view("false"));
      return;
    case JsonValue::Kind::unsigned_integer:
      write_integer(out, *value.as_u64());
      return;
    case JsonValue::Kind::signed_integer:
      write_integer(out, *value.as_i64());
      return;
    case JsonValue::Kind::floating:
      write_float(out, *value.as_f64());
      return;
    case JsonValue::Kind::text:
      write_escaped(out, *value.as_text());
      return;
    case JsonValue::Kind::array: {
      const JsonArray& array = *value.as_array();
      out.put('[');
      bool first = true;
      for (const JsonValue& element : array) {
        if constexpr (kIndented) {
          write_break(out, !first, depth + 1);
        } else if (!first) {
          out.put(',');
        }
        first = false;
        write_value<kIndented>(out, element, depth + 1);
      }
      if (kIndented && !array.empty()) write_break(out, false, depth);
      out.put(']');
      return;
    }
    case JsonValue::Kind::object: {
      const JsonObject& object = *value.as_object();
      out.put('{');
      bool first = true;
      for (const auto& [key, member] : object) {
        if constexpr (kIndented) {
          write_break(out, !first, depth + 1);
        } else if (!first) {
          out.put(',');
        }
        first = false;
        write_escaped(out, key);
        if constexpr (kIndented) {
          write_literal(out, ": ");
        } else {
          out.put(':');
        }
        write_value<kIndented>(out, member, depth + 1);
      }
      if (kIndented && !object.empty()) write_break(out, false, depth);
      out.put('}');
      return;
    }
  }
}

constexpr std::size_t kInitialReserve = 128;

}  // namespace

void write_json_escaped_string(std::string& out, std::string_view text) {
  StringOut sink(out);
  write_escaped(sink, text);
}

void write_json_float(std::string& out, double value) {
  StringOut sink(out);
  write_float(sink, value);
}

// std::to_chars in fixed form without a precision gives the shortest text that reads back as the
// same double; large whole values come out with all their exact digits (1e23 as
// 99999999999999991611392). NaN and infinities, which no JSON text holds, stay "nan" / "inf".
std::string float_text_for_message(double value) {
  // The longest fixed text is that of a tiny subnormal: "-0.", 307 or more zeros, up to 17 digits.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string message(text, result.ptr);
  if (std::isfinite(value) && message.find('.') == std::string::npos) message.append(".0");
  return message;
}

std::string write_json_string_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  write_json_escaped_string(out, text);
  return out;
}

std::string to_compact_text(const JsonValue& value) {
  std::string out;
  out.reserve(kInitialReserve);
  append_compact_text(out, value);
  return out;
}

void append_compact_text(std::string& out, const JsonValue& value) {
  BufferOut sink(out);
  write_value<false>(sink, value, 0);
}

std::string to_indented_text(const JsonValue& value) {
  std::string out;
  out.reserve(kInitialReserve);
  {
    // The sink trims the string when it goes, which must happen before the string is returned.
    BufferOut sink(out);
    write_value<true>(sink, value, 0);
  }
  return out;
}

JsonTextWriter::JsonTextWriter(Layout layout, std::string& out) : layout_(layout), out_(out) {
  if (out_.capacity() < kInitialReserve) out_.reserve(kInitialReserve);
}

void JsonTextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_member_.push_back(false);
}

void JsonTextWriter::end_object() {
  const bool had_member = has_member_.back();
  has_member_.pop_back();
  if (had_member && layout_ == Layout::indented) newline_and_indent(has_member_.size());
  out_.push_back('}');
}

void JsonTextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_member_.push_back(false);
}

void JsonTextWriter::end_array() {
  const bool had_member = has_member_.back();
  has_member_.pop_back();
  if (had_member && layout_ == Layout::indented) newline_and_indent(has_member_.size());
  out_.push_back(']');
}

void JsonTextWriter::key(std::string_view name) {
  const bool comma = has_member_.back();
  has_member_.back() = true;
  StringOut sink(out_);
  if (layout_ == Layout::indented) {
    write_break(sink, comma, has_member_.size());
    write_escaped(sink, name);
    write_literal(sink, ": ");
  } else {
    if (comma) sink.put(',');
    write_escaped(sink, name);
    sink.put(':');
  }
  after_key_ = true;
}

void JsonTextWriter::null() {
  before_value();
  out_.append("null");
}

void JsonTextWriter::boolean(bool b) {
  before_value();
  out_.append(b ? std::string_view("true") : std::string_view("false"));
}

void JsonTextWriter::unsigned_integer(std::uint64_t n) {
  before_value();
  StringOut sink(out_);
  write_integer(sink, n);
}

void JsonTextWriter::signed_integer(std::int64_t n) {
  before_value();
  StringOut sink(out_);
  write_integer(sink, n);
}

void JsonTextWriter::floating(double d) {
  before_value();
  write_json_float(out_, d);
}

void JsonTextWriter::string(std::string_view text) {
  before_value();
  write_json_escaped_string(out_, text);
}

void JsonTextWriter::value(const JsonValue& v) {
  before_value();
  BufferOut sink(out_);
  if (layout_ == Layout::compact) {
    write_value<false>(sink, v, 0);
    return;
  }
  write_value<true>(sink, v, has_member_.size());
}

// A value right after key() already has its separator and indentation; an array element gets
// them here; a value at the top of the document gets neither.
void JsonTextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) return;
  const bool comma = has_member_.back();
  has_member_.back() = true;
  if (layout_ == Layout::compact) {
    if (comma) out_.push_back(',');
    return;
  }
  StringOut sink(out_);
  write_break(sink, comma, has_member_.size());
}

void JsonTextWriter::newline_and_indent(std::size_t depth) {
  StringOut sink(out_);
  write_break(sink, false, depth);
}

}  // namespace tessarix::records
