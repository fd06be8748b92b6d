// The dispatcher frame: sender check, parse, exact type match and the protocol errors.
#include "server/dispatch/dispatcher.h"

#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "records/json_reader.h"
#include "runtime/fatal.h"
#include "server/dispatch/dispatcher_stubs.h"
#include "state/broadcast.h"

namespace tessarix::server {
namespace {

using namespace std::string_view_literals;

constexpr std::array kIncomingTypes = {
    "deck.page.select"sv,
    "button.invoke"sv,
    "media.control"sv,
    "clipboard.update"sv,
    "device.heartbeat"sv,
    "blackberry.media.get"sv,
    "touch.input"sv,
    "trackpad.event"sv,
    "trackpad.mode"sv,
    "keyboard.event"sv,
    "gamepad.mode"sv,
    "gamepad.state"sv,
    "camera.status"sv,
    "camera.audio.request"sv,
    "camera.audio.status"sv,
    "display.control"sv,
    "display.status"sv,
    "display.usb.request"sv,
    "computer.pointer"sv,
    "computer.button"sv,
    "computer.scroll"sv,
    "computer.key"sv,
    "computer.media"sv,
    "computer.gesture"sv,
    "computer.layout"sv,
    "computer.peers"sv,
    "computer.route"sv,
    "computer.displays.get"sv,
    "computer.control.release"sv,
    "computer.control.takeover"sv,
    "client.hello"sv,
};
static_assert(kIncomingTypes.size() == 31);

std::vector<MessageRoute> standin_routes() {
  std::vector<MessageRoute> routes;
  routes.reserve(kIncomingTypes.size());
  for (const auto type : kIncomingTypes) routes.push_back({type, standin_message_handler(type)});
  return routes;
}

// Written at start (and by tests) before any dispatch; read by every dispatch.
std::vector<MessageRoute>& routes() {
  static std::vector<MessageRoute> table = standin_routes();
  return table;
}

const MessageHandler* handler_for(std::string_view type, bool is_usb) {
  // The second-screen request is a LAN message; a cable asking for it is not understood.
  if (type == "display.usb.request" && is_usb) return nullptr;
  for (const auto& route : routes()) {
    if (route.type == type) return &route.handler;
  }
  return nullptr;
}

void send_protocol_error(const state::CompanionState& state, std::string_view code,
                         std::string_view text) {
  records::JsonObject error;
  error.insert("type", records::JsonValue("error"));
  error.insert("code", records::JsonValue(code));
  error.insert("message", records::JsonValue(text));
  state::broadcast_json(state, records::JsonValue(std::move(error)));
}

bool is_registered_sender(const state::CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  return data->registry.contains(token);
}

}  // namespace

std::span<const std::string_view> incoming_message_types() {
  return kIncomingTypes;
}

void install_message_handler(std::string_view type, MessageHandler handler) {
  for (auto& route : routes()) {
    if (route.type == type) {
      route.handler = std::move(handler);
      return;
    }
  }
  runtime::stop_program("no incoming message type " + std::string(type));
}

void reset_message_handlers() {
  routes() = standin_routes();
}

boost::asio::awaitable<void> handle_client_message(state::CompanionState state, std::string token,
                                                   std::string text, bool is_usb) {
  // A device revoked while its connection is still open is not answered at all.
  if (!is_registered_sender(state, token)) co_return;

  auto parsed = records::parse_json_value_text(text);
  if (!parsed) {
    send_protocol_error(state, "bad_message", "Message must be JSON");
    co_return;
  }
  const records::JsonObject* object = parsed->as_object();
  const records::JsonValue* type = object != nullptr ? object->find("type") : nullptr;
  const std::string* type_text = type != nullptr ? type->as_text() : nullptr;
  const MessageHandler* handler = type_text != nullptr ? handler_for(*type_text, is_usb) : nullptr;
  if (handler == nullptr) {
    send_protocol_error(state, "unknown_message", "Unsupported message type");
    co_return;
  }
  ClientMessage message{*object, token, state, is_usb};
  co_await (*handler)(message);
}

}  // namespace tessarix::server
