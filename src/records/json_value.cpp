// JsonObject's sorted-member bookkeeping and the few JsonValue members that are not inline.
// Key order is std::string_view's, which compares bytes as unsigned char (char_traits<char>).
#include "records/json_value.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tessarix::records {

namespace {

using Member = JsonObject::Member;

bool key_less(const Member& member, std::string_view key) {
  return std::string_view(member.first) < key;
}

bool member_key_less(const Member& a, const Member& b) {
  return std::string_view(a.first) < std::string_view(b.first);
}

// Sorts once, stably, then keeps the last member of each run of equal keys: that one was given
// last, so it is the one a sequence of inserts would have left.
void sort_keep_last(std::vector<Member>& members) {
  std::stable_sort(members.begin(), members.end(), member_key_less);
  auto out = members.begin();
  for (auto it = members.begin(); it != members.end();) {
    auto last = it;
    while (std::next(last) != members.end() && std::next(last)->first == it->first) ++last;
    if (out != last) *out = std::move(*last);
    ++out;
    it = std::next(last);
  }
  members.erase(out, members.end());
}

}  // namespace

JsonObject::JsonObject(std::initializer_list<Member> members) : members_(members) {
  sort_keep_last(members_);
}

void JsonObject::insert(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  members_.emplace(it, std::move(key), std::move(value));
}

const JsonValue* JsonObject::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

JsonObject JsonObject::from_unsorted(std::vector<Member> members) {
  JsonObject object;
  object.members_ = std::move(members);
  sort_keep_last(object.members_);
  return object;
}

bool operator==(const JsonObject& a, const JsonObject& b) {
  return a.members_ == b.members_;
}

JsonValue::JsonValue(double d) {
  if (std::isfinite(d)) data_ = d;
}

const JsonValue* JsonValue::get(std::string_view key) const {
  const JsonObject* object = as_object();
  return object == nullptr ? nullptr : object->find(key);
}

const std::string* text_member(const JsonObject& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member == nullptr ? nullptr : member->as_text();
}

const std::string* text_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.get(key);
  return member == nullptr ? nullptr : member->as_text();
}

std::optional<std::string> text_member_copy(const JsonObject& object, std::string_view key) {
  const std::string* text = text_member(object, key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<std::string> text_member_copy(const JsonValue& value, std::string_view key) {
  const std::string* text = text_member(value, key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::string_view text_member_or_empty(const JsonValue& value, std::string_view key) {
  const std::string* text = text_member(value, key);
  if (text == nullptr) return {};
  return *text;
}

}  // namespace tessarix::records
