// The generic JSON value: null, boolean, number (u64, negative i64 or double), text, array and
// object. Objects keep unique keys in ascending unsigned byte order whatever the insertion order.
// Reading lives in json_reader.h, writing in json_writer.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessarix::records {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

// An object as a sorted vector of members: small objects dominate, lookups are binary searches and
// a whole object read from text is sorted once at its end.
class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonObject() = default;
  JsonObject(std::initializer_list<Member> members);

  // Inserts or replaces; the order of insertion never shows.
  void insert(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key);

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  auto begin() const { return members_.begin(); }
  auto end() const { return members_.end(); }

  // Builds an object from members in any order; of a repeated key the last one stays.
  static JsonObject from_unsorted(std::vector<Member> members);

  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  std::vector<Member> members_;
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    signed_integer,
    floating,
    text,
    array,
    object
  };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : data_(b) {}
  // Integers: non-negative values are held unsigned, negative ones signed.
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) JsonValue(I n) {
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  // A float that is not finite becomes null. A float is widened exactly to double.
  JsonValue(double d);
  JsonValue(float f) : JsonValue(static_cast<double>(f)) {}
  JsonValue(std::string s) : data_(std::move(s)) {}
  JsonValue(std::string_view s) : data_(std::string(s)) {}
  JsonValue(const char* s) : data_(std::string(s)) {}
  JsonValue(JsonArray a) : data_(std::move(a)) {}
  JsonValue(JsonObject o) : data_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::signed_integer ||
           kind() == Kind::floating;
  }
  bool is_text() const { return kind() == Kind::text; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Each answers nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&data_); }
  const double* as_f64() const { return std::get_if<double>(&data_); }
  const std::string* as_text() const { return std::get_if<std::string>(&data_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&data_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&data_); }
  std::string* as_text() { return std::get_if<std::string>(&data_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&data_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&data_); }

  // Member of an object, or nullptr (also when this is no object).
  const JsonValue* get(std::string_view key) const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray,
               JsonObject>
      data_;
};

// The text of member `key`, the way handlers read the fields of a message that no record
// declares: nullptr when the member is missing or is no string (and, for a value, when the value
// is no object). The copy is for callers that keep the text; `or_empty` for those that treat a
// missing text like an empty one.
const std::string* text_member(const JsonObject& object, std::string_view key);
const std::string* text_member(const JsonValue& value, std::string_view key);
std::optional<std::string> text_member_copy(const JsonObject& object, std::string_view key);
std::optional<std::string> text_member_copy(const JsonValue& value, std::string_view key);
std::string_view text_member_or_empty(const JsonValue& value, std::string_view key);

}  // namespace tessarix::records
