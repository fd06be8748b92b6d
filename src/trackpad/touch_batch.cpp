// Reading "touch.input" messages into a scroll or contacts.
#include "trackpad/touch_batch.h"

namespace tessarix::trackpad {
namespace {

using records::JsonValue;

double number_or(const JsonValue* v, double fallback) {
  if (v == nullptr) return fallback;
  if (const auto* f = v->as_f64()) return *f;
  if (const auto* u = v->as_u64()) return static_cast<double>(*u);
  if (const auto* i = v->as_i64()) return static_cast<double>(*i);
  return fallback;
}

bool is_scroll_word(const JsonValue* v) {
  const auto* text = v == nullptr ? nullptr : v->as_text();
  return text != nullptr && *text == "scroll";
}

}  // namespace

TouchInput read_touch_input_batch(const records::JsonObject& message) {
  const JsonValue* touch_type = message.find("touchType");
  const JsonValue* action = message.find("action");
  const JsonValue* type = message.find("type");
  const JsonValue* scroll_x = message.find("scrollDeltaX");
  const JsonValue* scroll_y = message.find("scrollDeltaY");
  if (is_scroll_word(touch_type) || is_scroll_word(action) || is_scroll_word(type) ||
      scroll_x != nullptr || scroll_y != nullptr) {
    return TouchScroll{number_or(scroll_x, 0), number_or(scroll_y, 0)};
  }

  // The first key present decides, even when its value is no text.
  const JsonValue* phase_value = action != nullptr       ? action
                                 : touch_type != nullptr ? touch_type
                                                         : type;
  const auto* phase_text = phase_value == nullptr ? nullptr : phase_value->as_text();
  const std::string phase = phase_text != nullptr ? *phase_text : "move";

  std::optional<std::string> button;
  if (const JsonValue* b = message.find("button"); b != nullptr && b->as_text() != nullptr) {
    button = *b->as_text();
  }

  std::vector<TouchContact> contacts;
  const JsonValue* touches = message.find("touches");
  const auto* list = touches == nullptr ? nullptr : touches->as_array();
  if (list == nullptr) return contacts;

  std::optional<std::uint64_t> seq;
  if (const JsonValue* s = message.find("seq"); s != nullptr && s->as_u64() != nullptr) {
    seq = *s->as_u64();
  }
  for (const JsonValue& touch : *list) {
    contacts.push_back(TouchContact{phase, number_or(touch.get("x"), 0),
                                    number_or(touch.get("y"), 0),
                                    number_or(touch.get("pressure"), 1.0), button, seq});
    if (seq) break;  // a sequenced message carries one contact
  }
  return contacts;
}

}  // namespace tessarix::trackpad
