// The recording stand-in handlers of the message families.
#include "dispatch/dispatcher_stubs.h"

#include <mutex>
#include <utility>

#include "runtime/recent_records.h"
#include "state/broadcast.h"

namespace tessarix::server {
namespace {

struct Recorder {
  std::mutex mutex;
  runtime::RecentRecords<RecordedDispatch> calls;
};

Recorder& recorder() {
  static Recorder instance;
  return instance;
}

void record(const ClientMessage& message, std::string_view type) {
  auto& shared = recorder();
  std::lock_guard lock(shared.mutex);
  shared.calls.push_back({std::string(type), message.token, message.is_usb});
}

// The second screen runs over a cable only; the LAN sender alone learns why nothing happens.
void refuse_display_control_over_lan(const ClientMessage& message) {
  records::JsonObject reply;
  reply.insert("type", records::JsonValue("display.status"));
  reply.insert("targetToken", records::JsonValue(message.token));
  reply.insert("active", records::JsonValue(false));
  reply.insert("error", records::JsonValue("usb_required"));
  reply.insert("message", records::JsonValue("Second Screen supports USB connections only."));
  state::broadcast_json(message.state, records::JsonValue(std::move(reply)));
}

}  // namespace

MessageHandler standin_message_handler(std::string_view type) {
  return [type](ClientMessage message) -> boost::asio::awaitable<void> {
    if (type == "display.control" && !message.is_usb) {
      refuse_display_control_over_lan(message);
      co_return;
    }
    // Over the LAN a touch message is accepted and ignored.
    if (type == "touch.input" && !message.is_usb) co_return;
    record(message, type);
    co_return;
  };
}

std::vector<RecordedDispatch> take_recorded_dispatches() {
  auto& shared = recorder();
  std::lock_guard lock(shared.mutex);
  return shared.calls.take();
}

}  // namespace tessarix::server
