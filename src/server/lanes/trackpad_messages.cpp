// The trackpad message handlers, the batch check and the queueing intake of POST
// "/trackpad/input".
#include "server/lanes/trackpad_messages.h"

#include <string>

#include "deck_actions/remote_keys.h"
#include "dispatch/dispatcher.h"
#include "runtime/log.h"
#include "second_screen/touch_input.h"
#include "server/lanes/trackpad_lane.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "trackpad/system_gesture.h"
#include "trackpad/trackpad_event.h"

namespace tessarix::server {
namespace {

using records::JsonObject;
using records::JsonValue;

bool is_boolean(const JsonObject& message, std::string_view key) {
  const JsonValue* value = message.find(key);
  return value != nullptr && value->is_bool();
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
    runtime::log(std::string(kTrackpadEventFailed) + queued.error());
  }
  co_return;
}

boost::asio::awaitable<void> on_trackpad_mode(ClientMessage message) {
  if (is_active(message.object)) {
    state::enter_trackpad_mode(message.state, message.token);
  } else {
    state::leave_trackpad_mode(message.state, message.token);
  }
  co_return;
}

boost::asio::awaitable<void> on_touch_input(ClientMessage message) {
  // Touch input drives a second screen, which runs over a cable only.
  if (!message.is_usb) co_return;
  second_screen::handle_touch_input_message(message.state, message.token, message.object);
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
  if (*type == "trackpad.event") {
    return trackpad::admit_trackpad_json_event(message, trackpad::TrackpadRoad::batch).has_value();
  }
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
  state::leave_trackpad_mode(state, token);
}

state::SystemKeyForwarder trackpad_system_key_forwarder(
    std::shared_ptr<trackpad::SystemGestureWorker> gestures) {
  return [gestures = std::move(gestures)](std::string_view key) {
    return deck_actions::forward_system_space_key(
        key, [&gestures](std::string_view word) { return gestures->offer(word); });
  };
}

}  // namespace tessarix::server
