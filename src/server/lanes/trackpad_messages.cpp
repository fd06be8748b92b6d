// The trackpad message handlers, the batch check and the queueing intake of POST
// "/trackpad/input".
#include "server/lanes/trackpad_messages.h"

#include <cmath>
#include <string>

#include "deck_actions/remote_keys.h"
#include "runtime/log.h"
#include "server/dispatch/dispatcher.h"
#include "server/lanes/trackpad_lane.h"
#include "state/client_events.h"
#include "trackpad/system_gesture.h"

namespace tessarix::server {
namespace {

using records::JsonObject;
using records::JsonValue;

// Optional keys: absent or null count as not given.
const JsonValue* given(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::optional<double> number_of(const JsonValue& value) {
  if (const auto* u = value.as_u64()) return static_cast<double>(*u);
  if (const auto* i = value.as_i64()) return static_cast<double>(*i);
  if (const auto* f = value.as_f64()) return *f;
  return std::nullopt;
}

bool is_bounded_number(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  const auto number = value == nullptr ? std::nullopt : number_of(*value);
  return number && std::isfinite(*number) && std::fabs(*number) <= 10000;
}

bool is_boolean(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  return value != nullptr && value->is_bool();
}

bool is_one_of(const JsonObject& message, std::string_view key, std::string_view a,
               std::string_view b) {
  const JsonValue* value = message.find(key);
  const std::string* text = value == nullptr ? nullptr : value->as_text();
  return text != nullptr && (*text == a || *text == b);
}

bool is_motion(const JsonObject& message) {
  if (const JsonValue* dt = given(message, "dt")) {
    const auto seconds = number_of(*dt);
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > 0.25) return false;
  }
  return is_bounded_number(message, "dx") && is_bounded_number(message, "dy");
}

bool is_valid_trackpad_event(const JsonObject& message) {
  if (const JsonValue* seq = given(message, "seq"); seq != nullptr && seq->as_u64() == nullptr) {
    return false;
  }
  const JsonValue* word_value = message.find("event");
  const std::string* word = word_value == nullptr ? nullptr : word_value->as_text();
  if (word == nullptr) return false;
  if (*word == "move") return is_motion(message);
  if (*word == "scroll") {
    const JsonValue* natural = given(message, "natural");
    return is_motion(message) && (natural == nullptr || natural->is_bool());
  }
  if (*word == "click") return is_one_of(message, "button", "left", "right");
  if (*word == "button") {
    return is_boolean(message, "active") && is_one_of(message, "button", "left", "right");
  }
  if (*word == "contact") {
    const JsonValue* fingers = message.find("fingers");
    const std::uint64_t* count = fingers == nullptr ? nullptr : fingers->as_u64();
    return is_boolean(message, "active") && count != nullptr && *count <= 5 &&
           is_bounded_number(message, "dx") && is_bounded_number(message, "dy");
  }
  if (*word == "system_gesture") return is_one_of(message, "gesture", "space_left", "space_right");
  return false;
}

// Only the JSON value true turns trackpad mode on.
bool is_active(const JsonObject& message) {
  const JsonValue* active = message.find("active");
  const bool* flag = active == nullptr ? nullptr : active->as_bool();
  return flag != nullptr && *flag;
}

class QueueingTrackpadIntake final : public TrackpadEventIntake {
 public:
  bool is_valid_message(const JsonValue& message) const override {
    return is_valid_trackpad_message(message);
  }
  std::expected<void, std::string> enqueue(const state::CompanionState& state,
                                           const std::string& token,
                                           const JsonValue& message) override {
    const JsonObject* object = message.as_object();
    if (object == nullptr) return std::unexpected(std::string("not a trackpad message"));
    return enqueue_trackpad_event(state, *object, token);
  }
};

boost::asio::awaitable<void> on_trackpad_event(ClientMessage message) {
  state::note_trackpad_activity(message.state);
  if (auto queued = enqueue_trackpad_event(message.state, message.object, message.token); !queued) {
    runtime::log_line(std::string(kTrackpadEventFailed) + queued.error());
  }
  co_return;
}

boost::asio::awaitable<void> on_trackpad_mode(ClientMessage message) {
  state::send_snapshot_to_client(message.state, message.token, is_active(message.object));
  co_return;
}

boost::asio::awaitable<void> on_touch_input(ClientMessage message) {
  // Touch input drives a second screen, which runs over a cable only.
  if (!message.is_usb) co_return;
  handle_touch_input_message(message.state, message.token, message.object);
  co_return;
}

}  // namespace

bool is_valid_trackpad_message(const JsonValue& message) {
  const JsonObject* object = message.as_object();
  if (object == nullptr) return false;
  const JsonValue* type_value = object->find("type");
  const std::string* type = type_value == nullptr ? nullptr : type_value->as_text();
  if (type == nullptr) return false;
  if (*type == "trackpad.mode") return is_boolean(*object, "active");
  if (*type == "trackpad.event") return is_valid_trackpad_event(*object);
  return false;
}

std::shared_ptr<TrackpadEventIntake> make_trackpad_intake() {
  return std::make_shared<QueueingTrackpadIntake>();
}

void add_trackpad_message_handlers(MessageTable& table) {
  table.add("touch.input", on_touch_input);
  table.add("trackpad.event", on_trackpad_event);
  table.add("trackpad.mode", on_trackpad_mode);
}

void end_trackpad_mode_of(const state::CompanionState& state, const std::string& token) {
  state::send_snapshot_to_client(state, token, false);
}

std::expected<void, std::string> forward_trackpad_system_key(std::string_view key) {
  return deck_actions::forward_system_space_key(
      key, [](std::string_view word) { return trackpad::offer_system_gesture_key(word); });
}

}  // namespace tessarix::server
