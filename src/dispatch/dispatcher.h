// The client message dispatcher: the sender check, the parse, the exact match of "type" against
// the table of incoming message types, the two protocol errors, and the one transport flag
// (`is_usb`) that makes the LAN and the cable differ. Handlers are looked up in the message table
// of the state's wiring; each family adds its real handlers over the stand-ins of
// dispatcher_stubs while the program's entry builds that table.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.h"
#include "state/companion_state.h"

namespace tessarix::server {

// What a handler says of the message it handled, beyond what it sent.
struct HandlerVerdict {
  bool answered_with_error = false;
};

// What one handler is given: the parsed object (its "type" already matched), the sender's token,
// the shared state and whether the message came over a USB cable.
struct ClientMessage {
  const records::JsonObject& object;
  const std::string& token;
  const state::CompanionState& state;
  bool is_usb = false;
  HandlerVerdict* verdict = nullptr;  // none when the caller does not ask

  // The handler answered the message with an error (a refused press, a failed action): the
  // session counts it against the same limit as a message it could not understand.
  void answered_with_error() const {
    if (verdict != nullptr) verdict->answered_with_error = true;
  }
};

using MessageHandler = std::function<boost::asio::awaitable<void>(ClientMessage)>;

struct MessageRoute {
  std::string_view type;
  MessageHandler handler;
};

// The 31 incoming types, in the order of the protocol's table.
std::span<const std::string_view> incoming_message_types();

// The handler of every incoming type, made once at start (or by a test) and then only read.
class MessageTable {
 public:
  // Every incoming type on its stand-in (dispatcher_stubs.h).
  MessageTable();

  // Replaces the handler of one incoming type; a type outside the table is a programming error
  // and stops the program.
  void add(std::string_view type, MessageHandler handler);

  // The handler of an incoming type; none for a type outside the table.
  const MessageHandler* find(std::string_view type) const;

 private:
  std::vector<MessageRoute> routes_;
};

// What became of one message: the session limits how many it may not understand.
enum class Dispatched : std::uint8_t {
  handled,         // its type's handler ran
  ignored,         // the sender is no longer paired: nothing was read or answered
  not_understood,  // answered "bad_message" or "unknown_message"
  refused,         // its type's handler ran and answered it with an error
};

// One dispatch: a sender that is not in the registry is ignored without a word; text that is not
// JSON gets "bad_message", a value without a text "type" or with a type that matches nothing
// (exactly, byte for byte) gets "unknown_message" (both to the sender alone, by its token); a
// matched type runs the handler of the wiring's table (its stand-in when the wiring has no table)
// and the dispatch ends when the handler does (`refused` when the handler said it answered with an
// error).
boost::asio::awaitable<Dispatched> handle_client_message(state::CompanionState state,
                                                         std::string token, std::string text,
                                                         bool is_usb);

}  // namespace tessarix::server
