// The dispatcher frame: sender check, parse, exact type match and the protocol errors.
#include "dispatch/dispatcher.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/dispatcher_stubs.h"
#include "records/json_reader.h"
#include "runtime/fatal.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/wiring.h"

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

bool is_incoming_type(std::string_view type) {
  return std::ranges::find(kIncomingTypes, type) != kIncomingTypes.end();
}

std::optional<MessageHandler> handler_for(const state::CompanionState& state, std::string_view type,
                                          bool is_usb) {
  // The second-screen request is a LAN message; a cable asking for it is not understood.
  if (type == "display.usb.request" && is_usb) return std::nullopt;
  // A wiring without a table (a test of the state alone) still answers through the stand-ins.
  const MessageTable* table = state.wiring ? state.wiring->messages.get() : nullptr;
  if (table == nullptr) {
    if (!is_incoming_type(type)) return std::nullopt;
    return standin_message_handler(type);
  }
  const MessageHandler* found = table->find(type);
  if (found == nullptr) return std::nullopt;
  return *found;
}

// To the sender alone: one device's junk is no news to the others, and a flood of it must not
// crowd their event channel until their writers fall behind and close.
void send_protocol_error(const state::CompanionState& state, const std::string& sender,
                         std::string_view code, std::string_view text) {
  records::JsonObject error;
  error.insert("type", records::JsonValue("error"));
  error.insert("code", records::JsonValue(code));
  error.insert("message", records::JsonValue(text));
  error.insert("targetToken", records::JsonValue(sender));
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

MessageTable::MessageTable() {
  routes_.reserve(kIncomingTypes.size());
  for (const auto type : kIncomingTypes) routes_.push_back({type, standin_message_handler(type)});
}

void MessageTable::add(std::string_view type, MessageHandler handler) {
  for (auto& route : routes_) {
    if (route.type == type) {
      route.handler = std::move(handler);
      return;
    }
  }
  runtime::stop_program("no incoming message type " + std::string(type));
}

const MessageHandler* MessageTable::find(std::string_view type) const {
  for (const auto& route : routes_) {
    if (route.type == type) return &route.handler;
  }
  return nullptr;
}

boost::asio::awaitable<Dispatched> handle_client_message(state::CompanionState state,
                                                         std::string token, std::string text,
                                                         bool is_usb) {
  // A device revoked while its connection is still open is not answered at all.
  if (!is_registered_sender(state, token)) co_return Dispatched::ignored;

  auto parsed = records::parse_json_value_text(text);
  if (!parsed) {
    send_protocol_error(state, token, "bad_message", "Message must be JSON");
    co_return Dispatched::not_understood;
  }
  const records::JsonObject* object = parsed->as_object();
  const records::JsonValue* type = object != nullptr ? object->find("type") : nullptr;
  const std::string* type_text = type != nullptr ? type->as_text() : nullptr;
  const auto handler = type_text != nullptr ? handler_for(state, *type_text, is_usb) : std::nullopt;
  if (!handler) {
    send_protocol_error(state, token, "unknown_message", "Unsupported message type");
    co_return Dispatched::not_understood;
  }
  HandlerVerdict verdict;
  ClientMessage message{*object, token, state, is_usb, &verdict};
  co_await (*handler)(message);
  co_return verdict.answered_with_error ? Dispatched::refused : Dispatched::handled;
}

}  // namespace tessarix::server
