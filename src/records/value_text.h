// The compact text of a record's JSON value form, written straight from the record: the same
// bytes as to_compact_text(to_json_value(v)) (keys in ascending byte order, left-out fields
// skipped, floats widened, stored values as they are) without building the tree first. Large
// messages built under the state lock (the snapshot on every connect) use it.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/record.h"

namespace tessarix::records {
namespace detail {

// Record keys are plain names; one that needed escaping would break the precomputed key text.
constexpr bool is_plain_key(std::string_view key) {
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// The declared field indices in ascending byte order of their keys: the order of a JSON value.
template <class R>
constexpr auto value_field_order() {
  constexpr auto keys = record_of<R>.keys();
  std::array<std::size_t, keys.size()> order{};
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = k;
  for (std::size_t k = 1; k < keys.size(); ++k) {
    for (std::size_t j = k; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!is_plain_key(keys[k])) throw "record key needs escaping";
    if (k > 0 && keys[order[k]] == keys[order[k - 1]]) throw "record key declared twice";
  }
  return order;
}

// ',"key":' of field K of R, written in one copy (without the comma for the first member).
template <class R, std::size_t K>
struct KeyText {
  static constexpr std::string_view key = std::get<K>(record_of<R>.fields).key;
  static constexpr std::array<char, key.size() + 4> text = [] {
    std::array<char, key.size() + 4> t{};
    t[0] = ',';
    t[1] = '"';
    for (std::size_t k = 0; k < key.size(); ++k) t[k + 2] = key[k];
    t[key.size() + 2] = '"';
    t[key.size() + 3] = ':';
    return t;
  }();
};

// Writes through a raw pointer into room kept at the end of the caller's string, which is cut back
// to the written bytes when the writer goes. The few pieces that the shared writer must produce
// (texts that need escapes, floats) are appended to the string itself in between.
class ValueTextOut {
 public:
  explicit ValueTextOut(std::string& s) : s_(s) { take(s.size(), kMinRoom); }
  ValueTextOut(const ValueTextOut&) = delete;
  ValueTextOut& operator=(const ValueTextOut&) = delete;
  ~ValueTextOut() { s_.resize(used()); }

  void room(std::size_t size) {
    if (static_cast<std::size_t>(end_ - p_) < size) grow(size);
  }
  // Only after room() for the same bytes.
  void put(char c) { *p_++ = c; }
  void write(const char* data, std::size_t size) {
    std::memcpy(p_, data, size);
    p_ += size;
  }
  void put_checked(char c) {
    room(1);
    put(c);
  }
  void write_checked(const char* data, std::size_t size) {
    room(size);
    write(data, size);
  }
  char* position() const { return p_; }
  void rewind(char* to) { p_ = to; }

  // Hands the string, holding exactly the bytes written so far, to `append`; takes it back after.
  template <class Append>
  void through_string(Append append) {
    s_.resize(used());
    append(s_);
    take(s_.size(), kMinRoom);
  }

 private:
  static constexpr std::size_t kMinRoom = 256;

  std::size_t used() const { return static_cast<std::size_t>(p_ - s_.data()); }

  // The room is left as it was allocated (no zero fill): every byte in it is written before the
  // string is cut back to what was written.
  void take(std::size_t size, std::size_t extra) {
    const std::size_t want = std::max(s_.capacity(), size + extra);
    s_.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
    p_ = s_.data() + size;
    end_ = s_.data() + s_.size();
  }
  [[gnu::noinline]] void grow(std::size_t size) {
    const std::size_t at = used();
    s_.resize(at);  // nothing past the written bytes is copied when the string moves
    take(at, std::max(size, at));
  }

  std::string& s_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// Whether any of eight bytes is one that the escaper changes (0x00-0x1F, '"', '\\'). The formulas
// tell whether such a byte exists, never which one, which is all the copy below needs.
inline bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
  return ((word - kOnes * 0x20) & ~word & kHigh) != 0 || has_zero(word ^ (kOnes * '"')) ||
         has_zero(word ^ (kOnes * '\\'));
}

// Most texts of a message (ids, labels, colours) need no escape: they are copied between their
// quotes eight bytes at a time while being checked, the last word overlapping the one before it
// (short texts byte by byte: a padded word built in memory would stall on its reload). A text
// that needs an escape is handed whole to the one escaper, write_json_escaped_string, so escapes
// are written in exactly one place. The copy works on a local pointer: stores through char*
// could alias the writer's own.
inline void append_text_value(ValueTextOut& out, std::string_view text) {
  const std::size_t size = text.size();
  out.room(size + 2);
  char* q = out.position();
  *q++ = '"';
  const char* p = text.data();
  bool clean = true;
  if (size >= 8) {
    std::uint64_t word;
    for (std::size_t k = 0; k + 8 < size; k += 8) {
      std::memcpy(&word, p + k, 8);
      clean = clean && !word_needs_escape(word);
      std::memcpy(q + k, &word, 8);
    }
    std::memcpy(&word, p + size - 8, 8);
    clean = clean && !word_needs_escape(word);
    std::memcpy(q + size - 8, &word, 8);
  } else {
    for (std::size_t k = 0; k < size; ++k) {
      const auto byte = static_cast<unsigned char>(p[k]);
      clean = clean && byte >= 0x20 && byte != '"' && byte != '\\';
      q[k] = p[k];
    }
  }
  if (!clean) {
    out.through_string([&](std::string& s) { write_json_escaped_string(s, text); });
    return;
  }
  q += size;
  *q++ = '"';
  out.rewind(q);
}

template <class T>
void append_value_text(ValueTextOut& out, const T& v);

// A stored value (a deck action) by the rules of append_compact_text, written into the same
// output: thousands of small actions go into one snapshot.
inline void append_stored_value_text(ValueTextOut& out, const JsonValue& v) {
  if (const auto* text = v.as_text()) {
    append_text_value(out, *text);
  } else if (const auto* object = v.as_object()) {
    out.put_checked('{');
    bool first = true;
    for (const auto& [key, item] : *object) {
      if (!first) out.put_checked(',');
      first = false;
      append_text_value(out, key);
      out.put_checked(':');
      append_stored_value_text(out, item);
    }
    out.put_checked('}');
  } else if (const auto* items = v.as_array()) {
    out.put_checked('[');
    bool first = true;
    for (const JsonValue& item : *items) {
      if (!first) out.put_checked(',');
      first = false;
      append_stored_value_text(out, item);
    }
    out.put_checked(']');
  } else if (const auto* u = v.as_u64()) {
    append_value_text(out, *u);
  } else if (const auto* i = v.as_i64()) {
    append_value_text(out, *i);
  } else if (const auto* f = v.as_f64()) {
    append_value_text(out, *f);
  } else if (const auto* b = v.as_bool()) {
    append_value_text(out, *b);
  } else {
    out.write_checked("null", 4);
  }
}

template <class R, std::size_t... I>
void append_record_value_text(ValueTextOut& out, const R& r, std::index_sequence<I...>) {
  static constexpr auto order = value_field_order<R>();
  bool first = true;
  (
      [&] {
        const auto& f = std::get<order[I]>(record_of<R>.fields);
        const auto& m = r.*(f.member);
        if constexpr (is_optional_v<std::remove_cvref_t<decltype(m)>>) {
          if (!m && f.when_absent == WhenAbsent::leave_out) return;
        }
        constexpr auto& key_text = KeyText<R, order[I]>::text;
        out.room(key_text.size());
        char* const at = out.position();
        if (first) {
          std::memcpy(at, key_text.data() + 1, key_text.size() - 1);
          out.rewind(at + key_text.size() - 1);
        } else {
          std::memcpy(at, key_text.data(), key_text.size());
          out.rewind(at + key_text.size());
        }
        first = false;
        append_value_text(out, m);
      }(),
      ...);
}

template <class T>
void append_value_text(ValueTextOut& out, const T& v) {
  if constexpr (is_optional_v<T>) {
    if (v) {
      append_value_text(out, *v);
    } else {
      out.write_checked("null", 4);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_text_value(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v) {
      out.write_checked("true", 4);
    } else {
      out.write_checked("false", 5);
    }
  } else if constexpr (is_integer_v<T>) {
    out.room(24);
    char* const at = out.position();
    out.rewind(std::to_chars(at, at + 24, v).ptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    // Widened exactly, as a JSON value holds it; a float that is not finite is null.
    out.through_string([&](std::string& s) { write_json_float(s, static_cast<double>(v)); });
  } else if constexpr (is_vector<T>::value) {
    out.put_checked('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.put_checked(',');
      first = false;
      append_value_text(out, item);
    }
    out.put_checked(']');
  } else if constexpr (is_text_map<T>::value) {
    // std::map<std::string, ...> iterates in unsigned byte order, the order of a JSON object.
    out.put_checked('{');
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out.put_checked(',');
      first = false;
      append_text_value(out, key);
      out.put_checked(':');
      append_value_text(out, item);
    }
    out.put_checked('}');
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    append_stored_value_text(out, v);
  } else if constexpr (Record<T>) {
    out.put_checked('{');
    append_record_value_text(out, v, std::make_index_sequence<record_of<T>.size>{});
    out.put_checked('}');
  } else {
    // Tagged records, word enumerations and pairs are rare and small: through the value itself.
    out.through_string([&](std::string& s) { append_compact_text(s, to_value(v)); });
  }
}

}  // namespace detail

// Appends the compact text of to_json_value(v).
template <class T>
void append_json_value_text(std::string& out, const T& v) {
  detail::ValueTextOut sink(out);
  detail::append_value_text(sink, v);
}

template <class T>
std::string to_json_value_text(const T& v) {
  std::string out;
  append_json_value_text(out, v);
  return out;
}

}  // namespace tessarix::records
