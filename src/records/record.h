// Record declarations: each record is declared once, as its JSON name and its fields in declared
// order with their rules, and one generic writer and reader serve every record in every form
// (indented text, compact text, JSON value; reading from bytes, text or a JSON value).
//
//   struct DeckPage { std::string id; std::string name; std::uint8_t columns = 4; ... };
//   template <> inline constexpr auto records::record_of<DeckPage> = records::record("DeckPage",
//       field("id", &DeckPage::id), field("name", &DeckPage::name),
//       field("columns", &DeckPage::columns).with_default(), ...);
//
// Field rules: a plain member is required; a std::optional member is optional (absent or null
// read as none; written as null unless `.leave_out_when_absent()`); `.with_default()` takes the
// member's default initialiser when the key is absent.
//
// An enumeration with a fixed list of words (`words_of<E>`, values 0..N-1 in list order) is
// written as its word, a JSON string.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"

namespace tessarix::records {

enum class Presence : std::uint8_t { required, optional, defaulted };
enum class WhenAbsent : std::uint8_t { write_null, leave_out };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class R, class M>
struct Field {
  using record_type = R;
  using member_type = M;

  std::string_view key;
  M R::*member;
  Presence presence;
  WhenAbsent when_absent = WhenAbsent::write_null;

  constexpr Field leave_out_when_absent() const {
    static_assert(is_optional_v<M>, "only optional fields can be left out");
    Field f = *this;
    f.when_absent = WhenAbsent::leave_out;
    return f;
  }
  constexpr Field with_default() const {
    Field f = *this;
    f.presence = Presence::defaulted;
    return f;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>{key, member, is_optional_v<M> ? Presence::optional : Presence::required};
}

template <class... F>
struct RecordDecl {
  std::string_view name;
  std::tuple<F...> fields;
  bool deny_unknown_keys = false;

  static constexpr std::size_t size = sizeof...(F);

  // The update manifests alone refuse keys that they do not name.
  constexpr RecordDecl deny_unknown_fields() const {
    RecordDecl d = *this;
    d.deny_unknown_keys = true;
    return d;
  }
  constexpr std::array<std::string_view, sizeof...(F)> keys() const {
    return std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(F)>{f.key...}; },
        fields);
  }
};

template <class... F>
constexpr RecordDecl<F...> record(std::string_view name, F... fields) {
  return RecordDecl<F...>{name, std::tuple<F...>{fields...}};
}

// A record tagged by a key ("type", "event"): a std::variant whose alternatives are records, each
// named by its tag text, in the order the "unknown variant" error lists them.
template <std::size_t N>
struct TaggedDecl {
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, N> variant_names;
};

template <std::size_t N>
constexpr TaggedDecl<N> tagged(std::string_view name, std::string_view tag_key,
                               const std::string_view (&names)[N]) {
  TaggedDecl<N> d{name, tag_key, {}};
  for (std::size_t k = 0; k < N; ++k) d.variant_names[k] = names[k];
  return d;
}

// An enumeration written as one word: its values are 0..N-1, named in this order.
template <std::size_t N>
struct WordsDecl {
  std::string_view name;
  std::array<std::string_view, N> words;
};

template <std::size_t N>
constexpr WordsDecl<N> words(std::string_view name, const std::string_view (&list)[N]) {
  WordsDecl<N> d{name, {}};
  for (std::size_t k = 0; k < N; ++k) d.words[k] = list[k];
  return d;
}

struct NotDeclared {};
template <class T>
inline constexpr auto record_of = NotDeclared{};
template <class T>
inline constexpr auto tagged_of = NotDeclared{};
template <class T>
inline constexpr auto words_of = NotDeclared{};

template <class T>
concept Record = !std::same_as<std::remove_cvref_t<decltype(record_of<T>)>, NotDeclared>;
template <class T>
concept TaggedRecord = !std::same_as<std::remove_cvref_t<decltype(tagged_of<T>)>, NotDeclared>;
template <class T>
concept WordEnum =
    std::is_enum_v<T> && !std::same_as<std::remove_cvref_t<decltype(words_of<T>)>, NotDeclared>;

// The word of an enumeration value declared with `words_of`.
template <WordEnum E>
constexpr std::string_view word_of(E value) {
  return words_of<E>.words[static_cast<std::size_t>(value)];
}

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class V, class C, class A>
struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_unsigned_v<I>) {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  } else {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  }
}

// The word a wrong-type error names the target by.
template <class T>
std::string expected_name() {
  if constexpr (is_optional_v<T>) {
    return expected_name<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (is_integer_v<T>) {
    return std::string(integer_name<T>());
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (is_text_map<T>::value) {
    return "a map";
  } else if constexpr (is_pair<T>::value) {
    return "a tuple of size 2";
  } else if constexpr (Record<T>) {
    return "struct " + std::string(record_of<T>.name);
  } else if constexpr (TaggedRecord<T>) {
    return "internally tagged enum " + std::string(tagged_of<T>.name);
  } else if constexpr (WordEnum<T>) {
    return "enum " + std::string(words_of<T>.name);
  } else {
    return "any valid JSON value";
  }
}

template <class I>
std::expected<I, JsonError> number_to_integer(const JsonNumber& n) {
  constexpr std::string_view name = integer_name<I>();
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return std::unexpected(invalid_value_error(unexpected_number_text(n), name));
      }
      return static_cast<I>(n.u);
    case JsonNumber::Kind::signed_integer:
      if constexpr (std::is_unsigned_v<I>) {
        return std::unexpected(invalid_value_error(unexpected_number_text(n), name));
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return std::unexpected(invalid_value_error(unexpected_number_text(n), name));
        }
        return static_cast<I>(n.i);
      }
    case JsonNumber::Kind::floating:
      break;
  }
  return std::unexpected(invalid_type_error(unexpected_number_text(n), name));
}

template <class F>
F number_to_float(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_integer:
      return static_cast<F>(n.u);
    case JsonNumber::Kind::signed_integer:
      return static_cast<F>(n.i);
    case JsonNumber::Kind::floating:
      return static_cast<F>(n.f);
  }
  return F{};
}

inline std::optional<JsonNumber> number_of(const JsonValue& v) {
  if (const auto* u = v.as_u64()) return JsonNumber{JsonNumber::Kind::unsigned_integer, *u, 0, 0};
  if (const auto* i = v.as_i64()) return JsonNumber{JsonNumber::Kind::signed_integer, 0, *i, 0};
  if (const auto* f = v.as_f64()) return JsonNumber{JsonNumber::Kind::floating, 0, 0, *f};
  return std::nullopt;
}

using Status = std::expected<void, JsonError>;

std::string unknown_field_text(std::string_view key, std::span<const std::string_view> names);
std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> names);

inline std::unexpected<JsonError> fail(JsonError e) {
  return std::unexpected(std::move(e));
}
inline std::unexpected<JsonError> fail_here(const JsonCursor& c, JsonError e) {
  c.fix_position(e);
  return std::unexpected(std::move(e));
}

// ---- writing -----------------------------------------------------------------------------------

template <class T>
void write_text(JsonTextWriter& w, const T& v);
template <class T>
JsonValue to_value(const T& v);

template <class Decl, class R>
void write_record_fields(JsonTextWriter& w, const Decl& decl, const R& r) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = r.*(f.member);
              if constexpr (is_optional_v<std::remove_cvref_t<decltype(m)>>) {
                if (!m && f.when_absent == WhenAbsent::leave_out) return;
              }
              w.key(f.key);
              write_text(w, m);
            }(),
            ...);
      },
      decl.fields);
}

template <class Decl, class R>
void append_record_members(std::vector<JsonObject::Member>& out, const Decl& decl, const R& r) {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = r.*(f.member);
              if constexpr (is_optional_v<std::remove_cvref_t<decltype(m)>>) {
                if (!m && f.when_absent == WhenAbsent::leave_out) return;
              }
              out.emplace_back(std::string(f.key), to_value(m));
            }(),
            ...);
      },
      decl.fields);
}

template <class T>
void write_text(JsonTextWriter& w, const T& v) {
  if constexpr (is_optional_v<T>) {
    if (v) {
      write_text(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (is_integer_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    w.floating(static_cast<double>(v));
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : v) write_text(w, item);
    w.end_array();
  } else if constexpr (is_text_map<T>::value) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      write_text(w, item);
    }
    w.end_object();
  } else if constexpr (is_pair<T>::value) {
    w.begin_array();
    write_text(w, v.first);
    write_text(w, v.second);
    w.end_array();
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    w.value(v);
  } else if constexpr (WordEnum<T>) {
    w.string(word_of(v));
  } else if constexpr (Record<T>) {
    w.begin_object();
    write_record_fields(w, record_of<T>, v);
    w.end_object();
  } else if constexpr (TaggedRecord<T>) {
    w.begin_object();
    w.key(tagged_of<T>.tag_key);
    w.string(tagged_of<T>.variant_names[v.index()]);
    std::visit(
        [&](const auto& alt) {
          write_record_fields(w, record_of<std::remove_cvref_t<decltype(alt)>>, alt);
        },
        v);
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

template <class T>
JsonValue to_value(const T& v) {
  if constexpr (is_optional_v<T>) {
    return v ? to_value(*v) : JsonValue();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return JsonValue(v);
  } else if constexpr (std::is_same_v<T, bool> || is_integer_v<T> || std::is_floating_point_v<T>) {
    return JsonValue(v);
  } else if constexpr (is_vector<T>::value) {
    JsonArray items;
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(to_value(item));
    return JsonValue(std::move(items));
  } else if constexpr (is_text_map<T>::value) {
    std::vector<JsonObject::Member> members;
    members.reserve(v.size());
    for (const auto& [key, item] : v) members.emplace_back(key, to_value(item));
    return JsonValue(JsonObject::from_unsorted(std::move(members)));
  } else if constexpr (is_pair<T>::value) {
    return JsonValue(JsonArray{to_value(v.first), to_value(v.second)});
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    return v;
  } else if constexpr (WordEnum<T>) {
    return JsonValue(word_of(v));
  } else if constexpr (Record<T>) {
    std::vector<JsonObject::Member> members;
    members.reserve(record_of<T>.size);
    append_record_members(members, record_of<T>, v);
    return JsonValue(JsonObject::from_unsorted(std::move(members)));
  } else if constexpr (TaggedRecord<T>) {
    std::vector<JsonObject::Member> members;
    members.emplace_back(std::string(tagged_of<T>.tag_key),
                         JsonValue(tagged_of<T>.variant_names[v.index()]));
    std::visit(
        [&](const auto& alt) {
          append_record_members(members, record_of<std::remove_cvref_t<decltype(alt)>>, alt);
        },
        v);
    return JsonValue(JsonObject::from_unsorted(std::move(members)));
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

// ---- reading from a JSON value ----------------------------------------------------------------

template <class T>
Status read_value(const JsonValue& v, T& out);

// Reads a record from members in their order of appearance; a key seen twice is refused.
template <class R>
Status read_record_members(std::span<const JsonObject::Member> members, R& out) {
  constexpr auto& decl = record_of<R>;
  constexpr auto keys = decl.keys();
  std::array<bool, keys.size()> seen{};
  for (const auto& [key, value] : members) {
    std::size_t index = keys.size();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == key) {
        index = k;
        break;
      }
    }
    if (index == keys.size()) {
      if (decl.deny_unknown_keys) {
        return fail(JsonError{unknown_field_text(key, keys), 0, 0, JsonError::Category::data});
      }
      continue;
    }
    if (seen[index]) return fail(duplicate_field_error(keys[index]));
    seen[index] = true;
    Status status;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          ((k++ == index ? (status = read_value(value, out.*(f.member)), 0) : 0), ...);
        },
        decl.fields);
    if (!status) return status;
  }
  std::size_t k = 0;
  std::optional<std::string_view> missing;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!missing && !seen[k] && f.presence == Presence::required) missing = f.key;
           ++k;
         }()),
         ...);
      },
      decl.fields);
  if (missing) return fail(missing_field_error(*missing));
  return {};
}

template <class R>
std::string struct_length_text() {
  constexpr auto& decl = record_of<R>;
  return "struct " + std::string(decl.name) + " with " + std::to_string(decl.size) +
         (decl.size == 1 ? " element" : " elements");
}

template <class R>
Status read_record_elements(std::span<const JsonValue> items, R& out) {
  constexpr auto& decl = record_of<R>;
  Status status;
  std::size_t k = 0;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!status) return;
           if (k < items.size()) {
             status = read_value(items[k], out.*(f.member));
           } else if (f.presence != Presence::defaulted) {
             status = fail(invalid_length_error(k, struct_length_text<R>()));
           }
           ++k;
         }()),
         ...);
      },
      decl.fields);
  if (!status) return status;
  if (items.size() > decl.size)
    return fail(invalid_length_error(items.size(), "fewer elements in array"));
  return {};
}

template <class T>
Status read_tagged_value(std::span<const JsonObject::Member> members, T& out);
template <class T>
Status read_tagged_elements(std::span<const JsonValue> items, T& out);

// A word of a `words_of` enumeration; any other text names no value.
template <class E>
Status read_word(std::string_view text, E& out) {
  constexpr auto& decl = words_of<E>;
  for (std::size_t k = 0; k < decl.words.size(); ++k) {
    if (decl.words[k] == text) {
      out = static_cast<E>(k);
      return {};
    }
  }
  return fail(JsonError{unknown_variant_text(text, decl.words), 0, 0, JsonError::Category::data});
}

template <class T>
Status read_value(const JsonValue& v, T& out) {
  if constexpr (is_optional_v<T>) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return read_value(v, out.emplace());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (const auto* s = v.as_text()) {
      out = *s;
      return {};
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (const auto* b = v.as_bool()) {
      out = *b;
      return {};
    }
  } else if constexpr (is_integer_v<T> || std::is_floating_point_v<T>) {
    if (auto n = number_of(v)) {
      if constexpr (is_integer_v<T>) {
        auto i = number_to_integer<T>(*n);
        if (!i) return fail(i.error());
        out = *i;
      } else {
        out = number_to_float<T>(*n);
      }
      return {};
    }
  } else if constexpr (is_vector<T>::value) {
    if (const auto* items = v.as_array()) {
      out.clear();
      constexpr std::size_t kReserveLimit = (1u << 20) / sizeof(typename T::value_type) + 1;
      out.reserve(std::min(items->size(), kReserveLimit));
      for (const auto& item : *items) {
        if (auto s = read_value(item, out.emplace_back()); !s) return s;
      }
      return {};
    }
  } else if constexpr (is_text_map<T>::value) {
    if (const auto* object = v.as_object()) {
      out.clear();
      for (const auto& [key, item] : *object) {
        if (auto s = read_value(item, out[key]); !s) return s;
      }
      return {};
    }
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    out = v;
    return {};
  } else if constexpr (WordEnum<T>) {
    if (const auto* s = v.as_text()) return read_word(*s, out);
  } else if constexpr (Record<T>) {
    if (const auto* object = v.as_object()) {
      return read_record_members(
          std::span<const JsonObject::Member>(object->begin(), object->end()), out);
    }
    if (const auto* items = v.as_array()) return read_record_elements(*items, out);
  } else if constexpr (TaggedRecord<T>) {
    if (const auto* object = v.as_object()) {
      return read_tagged_value(std::span<const JsonObject::Member>(object->begin(), object->end()),
                               out);
    }
    if (const auto* items = v.as_array()) return read_tagged_elements(*items, out);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
  return fail(invalid_type_error(unexpected_text(v), expected_name<T>()));
}

// ---- reading from text -------------------------------------------------------------------------

template <class T>
Status read_text(JsonCursor& c, T& out);

template <class R>
Status read_record_object(JsonCursor& c, R& out) {
  constexpr auto& decl = record_of<R>;
  constexpr auto keys = decl.keys();
  std::array<bool, keys.size()> seen{};
  std::string scratch;
  bool first = true;
  for (;;) {
    auto more = c.has_next_key(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    c.eat();
    auto key = c.parse_string(scratch);
    if (!key) return fail(key.error());
    std::size_t index = keys.size();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == *key) {
        index = k;
        break;
      }
    }
    if (index == keys.size()) {
      if (decl.deny_unknown_keys) {
        return fail_here(
            c, JsonError{unknown_field_text(*key, keys), 0, 0, JsonError::Category::data});
      }
      if (auto s = c.parse_object_colon(); !s) return s;
      if (auto s = c.skip_value(); !s) return s;
      continue;
    }
    if (seen[index]) return fail_here(c, duplicate_field_error(keys[index]));
    seen[index] = true;
    if (auto s = c.parse_object_colon(); !s) return s;
    Status status;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          ((k++ == index ? (status = read_text(c, out.*(f.member)), 0) : 0), ...);
        },
        decl.fields);
    if (!status) return status;
  }
  c.leave_nesting();
  if (auto s = c.end_object(); !s) return s;
  std::size_t k = 0;
  std::optional<std::string_view> missing;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!missing && !seen[k] && f.presence == Presence::required) missing = f.key;
           ++k;
         }()),
         ...);
      },
      decl.fields);
  if (missing) return fail_here(c, missing_field_error(*missing));
  return {};
}

template <class R>
Status read_record_array(JsonCursor& c, R& out) {
  constexpr auto& decl = record_of<R>;
  Status status;
  bool first = true;
  bool ended = false;
  std::size_t k = 0;
  std::apply(
      [&](const auto&... f) {
        (([&] {
           if (!status) return;
           if (!ended) {
             auto more = c.has_next_element(first);
             if (!more) {
               status = fail(more.error());
               return;
             }
             ended = !*more;
           }
           if (!ended) {
             status = read_text(c, out.*(f.member));
           } else if (f.presence != Presence::defaulted) {
             status = fail(invalid_length_error(k, struct_length_text<R>()));
           }
           ++k;
         }()),
         ...);
      },
      decl.fields);
  c.leave_nesting();
  if (!status) {
    if (status.error().category == JsonError::Category::data && status.error().line == 0) {
      (void)c.end_array();  // the error is placed after the closing bracket
      c.fix_position(status.error());
    }
    return status;
  }
  return c.end_array();
}

template <class T>
Status read_tagged_text(JsonCursor& c, T& out);

template <class T>
Status read_text(JsonCursor& c, T& out) {
  const int peek = c.peek_after_whitespace();
  if (peek == JsonCursor::kEnd) return fail(c.peek_error(JsonSyntax::eof_value));
  if constexpr (is_optional_v<T>) {
    if (peek == 'n') {
      c.eat();
      if (auto s = c.parse_ident("ull"); !s) return s;
      out.reset();
      return {};
    }
    return read_text(c, out.emplace());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (peek == '"') {
      c.eat();
      std::string scratch;
      auto s = c.parse_string(scratch);
      if (!s) return fail(s.error());
      out.assign(s->data(), s->size());
      return {};
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (peek == 't' || peek == 'f') {
      c.eat();
      if (auto s = c.parse_ident(peek == 't' ? "rue" : "alse"); !s) return s;
      out = peek == 't';
      return {};
    }
  } else if constexpr (is_integer_v<T> || std::is_floating_point_v<T>) {
    if (peek == '-' || (peek >= '0' && peek <= '9')) {
      if (peek == '-') c.eat();
      auto n = c.parse_number(peek != '-');
      if (!n) return fail(n.error());
      if constexpr (is_integer_v<T>) {
        auto i = number_to_integer<T>(*n);
        if (!i) return fail_here(c, i.error());
        out = *i;
      } else {
        out = number_to_float<T>(*n);
      }
      return {};
    }
  } else if constexpr (is_vector<T>::value) {
    if (peek == '[') {
      if (auto s = c.enter_nesting(); !s) return s;
      c.eat();
      out.clear();
      bool first = true;
      for (;;) {
        auto more = c.has_next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto s = read_text(c, out.emplace_back()); !s) return s;
      }
      c.leave_nesting();
      return c.end_array();
    }
  } else if constexpr (is_text_map<T>::value) {
    if (peek == '{') {
      if (auto s = c.enter_nesting(); !s) return s;
      c.eat();
      out.clear();
      std::string scratch;
      bool first = true;
      for (;;) {
        auto more = c.has_next_key(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        c.eat();
        auto key = c.parse_string(scratch);
        if (!key) return fail(key.error());
        std::string owned(*key);
        if (auto s = c.parse_object_colon(); !s) return s;
        if (auto s = read_text(c, out[owned]); !s) return s;
      }
      c.leave_nesting();
      return c.end_object();
    }
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    auto v = c.parse_value();
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  } else if constexpr (WordEnum<T>) {
    if (peek == '"') {
      c.eat();
      std::string scratch;
      auto s = c.parse_string(scratch);
      if (!s) return fail(s.error());
      if (auto r = read_word(*s, out); !r) return fail_here(c, r.error());
      return {};
    }
  } else if constexpr (Record<T>) {
    if (peek == '{' || peek == '[') {
      if (auto s = c.enter_nesting(); !s) return s;
      c.eat();
      return peek == '{' ? read_record_object(c, out) : read_record_array(c, out);
    }
  } else if constexpr (TaggedRecord<T>) {
    if (peek == '{') return read_tagged_text(c, out);
    if (peek == '[') {
      // The array form is rare (the tag word, then the variant's values): read it as a value.
      auto v = c.parse_value();
      if (!v) return fail(v.error());
      const JsonArray* items = v->as_array();
      if (items == nullptr) return fail(c.invalid_type_here(expected_name<T>()));
      if (auto s = read_tagged_elements(*items, out); !s) return fail_here(c, s.error());
      return {};
    }
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
  return fail(c.invalid_type_here(expected_name<T>()));
}

// ---- tagged records ----------------------------------------------------------------------------

template <class T, std::size_t I = 0>
Status read_variant_at(std::size_t index, std::span<const JsonObject::Member> members, T& out) {
  if constexpr (I < std::variant_size_v<T>) {
    if (index == I) return read_record_members(members, out.template emplace<I>());
    return read_variant_at<T, I + 1>(index, members, out);
  } else {
    return {};
  }
}

// Picks the variant by the tag's text, then reads its fields from the other members.
template <class T>
Status read_tagged_variant(const JsonValue* tag, std::span<const JsonObject::Member> members,
                           T& out) {
  constexpr auto& decl = tagged_of<T>;
  if (tag == nullptr) return fail(missing_field_error(decl.tag_key));
  const auto* text = tag->as_text();
  if (text == nullptr) return fail(invalid_type_error(unexpected_text(*tag), "variant identifier"));
  for (std::size_t k = 0; k < decl.variant_names.size(); ++k) {
    if (decl.variant_names[k] == *text) return read_variant_at(k, members, out);
  }
  return fail(
      JsonError{unknown_variant_text(*text, decl.variant_names), 0, 0, JsonError::Category::data});
}

template <class T, std::size_t I = 0>
Status read_variant_elements_at(std::size_t index, std::span<const JsonValue> items, T& out) {
  if constexpr (I < std::variant_size_v<T>) {
    if (index == I) return read_record_elements(items, out.template emplace<I>());
    return read_variant_elements_at<T, I + 1>(index, items, out);
  } else {
    return {};
  }
}

// The array form: the tag word first, then the variant's values in declared order.
template <class T>
Status read_tagged_elements(std::span<const JsonValue> items, T& out) {
  constexpr auto& decl = tagged_of<T>;
  if (items.empty()) return fail(invalid_length_error(0, expected_name<T>()));
  const auto* text = items.front().as_text();
  if (text == nullptr) {
    return fail(invalid_type_error(unexpected_text(items.front()), "variant identifier"));
  }
  for (std::size_t k = 0; k < decl.variant_names.size(); ++k) {
    if (decl.variant_names[k] == *text) return read_variant_elements_at(k, items.subspan(1), out);
  }
  return fail(
      JsonError{unknown_variant_text(*text, decl.variant_names), 0, 0, JsonError::Category::data});
}

template <class T>
Status read_tagged_value(std::span<const JsonObject::Member> members, T& out) {
  constexpr auto& decl = tagged_of<T>;
  const JsonValue* tag = nullptr;
  std::vector<JsonObject::Member> rest;
  rest.reserve(members.size());
  for (const auto& m : members) {
    if (m.first == decl.tag_key) {
      tag = &m.second;
    } else {
      rest.push_back(m);
    }
  }
  return read_tagged_variant(tag, rest, out);
}

template <class T>
Status read_tagged_text(JsonCursor& c, T& out) {
  constexpr auto& decl = tagged_of<T>;
  if (auto s = c.enter_nesting(); !s) return s;
  c.eat();
  // The whole object is buffered first: the tag may come after the variant's fields.
  std::optional<JsonValue> tag;
  std::vector<JsonObject::Member> rest;
  std::string scratch;
  bool first = true;
  for (;;) {
    auto more = c.has_next_key(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    c.eat();
    auto key = c.parse_string(scratch);
    if (!key) return fail(key.error());
    std::string owned(*key);
    if (auto s = c.parse_object_colon(); !s) return s;
    auto value = c.parse_value();
    if (!value) return fail(value.error());
    if (owned == decl.tag_key) {
      if (tag) return fail_here(c, duplicate_field_error(decl.tag_key));
      tag = std::move(*value);
    } else {
      rest.emplace_back(std::move(owned), std::move(*value));
    }
  }
  c.leave_nesting();
  if (auto s = c.end_object(); !s) return s;
  if (auto s = read_tagged_variant(tag ? &*tag : nullptr, rest, out); !s)
    return fail_here(c, s.error());
  return {};
}

}  // namespace detail

// ---- entry points -------------------------------------------------------------------------------

// Reads a whole document (a configuration file, a request body) and allows only whitespace after
// it. Errors carry their position.
template <class T>
std::expected<T, JsonError> read_json_bytes(std::string_view bytes) {
  JsonCursor cursor(bytes);
  T out{};
  if (auto s = detail::read_text(cursor, out); !s) {
    JsonError e = std::move(s.error());
    cursor.fix_position(e);
    return std::unexpected(std::move(e));
  }
  if (auto s = cursor.end_of_input(); !s) return std::unexpected(s.error());
  return out;
}

template <class T>
std::expected<T, JsonError> read_json_text(std::string_view text) {
  return read_json_bytes<T>(text);
}

// Reads from a value that was parsed before; errors carry no position.
template <class T>
std::expected<T, JsonError> read_json_value(const JsonValue& value) {
  T out{};
  if (auto s = detail::read_value(value, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// The text form of a record in declared order, in either layout.
template <class T>
std::string to_json_text(const T& v, JsonTextWriter::Layout layout) {
  std::string out;
  JsonTextWriter w(layout, out);
  detail::write_text(w, v);
  return out;
}

template <class T>
std::string to_indented_json(const T& v) {
  return to_json_text(v, JsonTextWriter::Layout::indented);
}

template <class T>
std::string to_compact_json(const T& v) {
  return to_json_text(v, JsonTextWriter::Layout::compact);
}

template <class T>
JsonValue to_json_value(const T& v) {
  return detail::to_value(v);
}

}  // namespace tessarix::records
