// The bytes of every JSON text the system writes: string escaping, number text, the compact and
// indented layouts of JsonValue trees, and the streaming JsonTextWriter that record writers drive.
#include "records/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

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
  void write_padded(const char* data, std::size_t size) { s_.append(data, size); }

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
  // For `data` that stays readable kBlock bytes past `size` (the indent text): copies whole blocks
  // into the slack, which is cheaper for short lengths than a memcpy of variable size.
  void write_padded(const char* data, std::size_t size) {
    if (static_cast<std::size_t>(end_ - p_) < size + kBlock) grow(size + kBlock);
    for (std::size_t i = 0; i < size; i += kBlock) std::memcpy(p_ + i, data + i, kBlock);
    p_ += size;
  }

  static constexpr std::size_t kBlock = 16;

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
constexpr std::array<char, 2 + kBreakSpaces + BufferOut::kBlock> kBreak = [] {
  std::array<char, 2 + kBreakSpaces + BufferOut::kBlock> text{};
  text[0] = ',';
  text[1] = '\n';
  for (std::size_t i = 2; i < text.size(); ++i) text[i] = ' ';
  return text;
}();

template <typename Out>
void write_break(Out& out, bool comma, std::size_t depth) {
  std::size_t spaces = depth * 2;
  const std::size_t first = std::min(spaces, kBreakSpaces);
  out.write_padded(kBreak.data() + (comma ? 0 : 1), first + (comma ? 2 : 1));
  for (spaces -= first; spaces > 0; spaces -= std::min(spaces, kBreakSpaces)) {
    out.write_padded(kBreak.data() + 2, std::min(spaces, kBreakSpaces));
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

// Writes into room that append_bounded has made; the bound is computed by the caller.
class RawOut {
 public:
  explicit RawOut(char* p) : p_(p) {}
  void put(char c) { *p_++ = c; }
  void write(const char* data, std::size_t size) {
    std::memcpy(p_, data, size);
    p_ += size;
  }
  // Needs kBlock bytes of room past `size`, which Separator::room() includes.
  void write_padded(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; i += BufferOut::kBlock) {
      std::memcpy(p_ + i, data + i, BufferOut::kBlock);
    }
    p_ += size;
  }
  char* position() const { return p_; }

 private:
  char* p_;
};

// One streaming call is one append of at most `bound` bytes: the string grows (geometrically) at
// most once and the bytes are plain stores.
template <typename Fill>
void append_bounded(std::string& s, std::size_t bound, Fill fill) {
  const std::size_t old_size = s.size();
  s.resize_and_overwrite(old_size + bound, [&](char* data, std::size_t) {
    RawOut out(data + old_size);
    fill(out);
    return static_cast<std::size_t>(out.position() - data);
  });
}

std::size_t escaped_size(std::string_view text) {
  std::size_t size = 2;
  for (const char c : text) {
    const char escape = kEscapeTable[static_cast<unsigned char>(c)];
    size += escape == 0 ? 1 : escape == 'u' ? 6 : 2;
  }
  return size;
}

// Room for `text` as a JSON string after `used` bytes: the worst case when that fits in the
// capacity anyway, else the exact size, so that growing never overshoots a small reply.
std::size_t escaped_bound(const std::string& s, std::size_t used, std::string_view text) {
  const std::size_t worst = 6 * text.size() + 2;
  if (s.size() + used + worst <= s.capacity()) return worst;
  return escaped_size(text);
}

// What goes before a member or element in a streaming writer.
struct Separator {
  bool comma = false;
  bool line_break = false;
  std::size_t depth = 0;

  std::size_t size() const { return (comma ? 1 : 0) + (line_break ? 1 + 2 * depth : 0); }
  // The room an append needs for it: the indent is copied in whole blocks.
  std::size_t room() const { return size() + (line_break ? BufferOut::kBlock : 0); }
};

template <typename Out>
void write_separator(Out& out, const Separator& separator) {
  if (separator.line_break) {
    write_break(out, separator.comma, separator.depth);
    return;
  }
  if (separator.comma) out.put(',');
}

// A value right after a key already has its separator and indentation; an array element gets
// them here; a value at the top of the document gets neither.
Separator next_value_separator(bool& after_key, std::vector<bool>& has_member,
                               JsonTextWriter::Layout layout) {
  if (after_key) {
    after_key = false;
    return {};
  }
  if (has_member.empty()) return {};
  const bool comma = has_member.back();
  has_member.back() = true;
  return {comma, layout == JsonTextWriter::Layout::indented, has_member.size()};
}

// A container with members closes on its own line at the parent's depth; an empty one stays "{}".
void close_container(std::string& s, std::vector<bool>& has_member, JsonTextWriter::Layout layout,
                     char bracket) {
  const bool had_member = has_member.back();
  has_member.pop_back();
  const Separator separator{false, had_member && layout == JsonTextWriter::Layout::indented,
                            has_member.size()};
  append_bounded(s, separator.room() + 1, [&](RawOut& out) {
    write_separator(out, separator);
    out.put(bracket);
  });
}

constexpr std::size_t kInitialReserve = 128;

}  // namespace

void write_json_escaped_string(std::string& out, std::string_view text) {
  append_bounded(out, escaped_bound(out, 0, text),
                 [&](RawOut& sink) { write_escaped(sink, text); });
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

void JsonTextWriter::open_container(char bracket) {
  const Separator separator = next_value_separator(after_key_, has_member_, layout_);
  append_bounded(out_, separator.room() + 1, [&](RawOut& out) {
    write_separator(out, separator);
    out.put(bracket);
  });
  has_member_.push_back(false);
}

void JsonTextWriter::begin_object() { open_container('{'); }

void JsonTextWriter::end_object() {
  close_container(out_, has_member_, layout_, '}');
}

void JsonTextWriter::begin_array() { open_container('['); }

void JsonTextWriter::end_array() {
  close_container(out_, has_member_, layout_, ']');
}

void JsonTextWriter::key(std::string_view name) {
  const bool indented = layout_ == Layout::indented;
  const Separator separator{has_member_.back(), indented, has_member_.size()};
  has_member_.back() = true;
  after_key_ = true;
  const std::size_t colon = indented ? 2 : 1;
  const std::size_t bound =
      separator.room() + escaped_bound(out_, separator.room() + colon, name) + colon;
  append_bounded(out_, bound, [&](RawOut& out) {
    write_separator(out, separator);
    write_escaped(out, name);
    write_literal(out, indented ? std::string_view(": ") : std::string_view(":"));
  });
}

void JsonTextWriter::null() {
  before_value();
  out_.append("null");
}

void JsonTextWriter::boolean(bool b) {
  before_value();
  out_.append(b ? std::string_view("true") : std::string_view("false"));
}

// Numbers are formatted first so that the append knows its exact size.
void JsonTextWriter::unsigned_integer(std::uint64_t n) {
  char text[24];
  const char* end = std::to_chars(text, text + sizeof text, n).ptr;
  const Separator separator = next_value_separator(after_key_, has_member_, layout_);
  const auto size = static_cast<std::size_t>(end - text);
  append_bounded(out_, separator.room() + size, [&](RawOut& out) {
    write_separator(out, separator);
    out.write(text, size);
  });
}

void JsonTextWriter::signed_integer(std::int64_t n) {
  char text[24];
  const char* end = std::to_chars(text, text + sizeof text, n).ptr;
  const Separator separator = next_value_separator(after_key_, has_member_, layout_);
  const auto size = static_cast<std::size_t>(end - text);
  append_bounded(out_, separator.room() + size, [&](RawOut& out) {
    write_separator(out, separator);
    out.write(text, size);
  });
}

void JsonTextWriter::floating(double d) {
  char text[40];
  std::size_t size = 4;
  if (std::isfinite(d)) {
    size = static_cast<std::size_t>(format_finite_float(text, d) - text);
  } else {
    std::memcpy(text, "null", size);
  }
  const Separator separator = next_value_separator(after_key_, has_member_, layout_);
  append_bounded(out_, separator.room() + size, [&](RawOut& out) {
    write_separator(out, separator);
    out.write(text, size);
  });
}

void JsonTextWriter::string(std::string_view text) {
  const Separator separator = next_value_separator(after_key_, has_member_, layout_);
  const std::size_t bound = separator.room() + escaped_bound(out_, separator.room(), text);
  append_bounded(out_, bound, [&](RawOut& out) {
    write_separator(out, separator);
    write_escaped(out, text);
  });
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

void JsonTextWriter::before_value() {
  const Separator separator = next_value_separator(after_key_, has_member_, layout_);
  StringOut sink(out_);
  write_separator(sink, separator);
}

void JsonTextWriter::newline_and_indent(std::size_t depth) {
  StringOut sink(out_);
  write_break(sink, false, depth);
}

}  // namespace tessarix::records
