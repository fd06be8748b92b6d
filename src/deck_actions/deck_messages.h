// The deck and device messages of a paired device: "deck.page.select", "button.invoke" and
// "device.heartbeat" ("blackberry.media.get" is the media messages'). The press itself and the
// actions belong to the deck actions; this file reads the messages, holds the "state" lock for the
// synchronous steps and runs the deferred actions off it, one job at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "dispatch/dispatcher.h"

namespace tessarix::server {

// Puts the three handlers into the table. The deck actions of a press run as jobs on the
// wiring's blocking pool (the server runtime's).
void add_deck_message_handlers(MessageTable& table);

// The handlers themselves, for tests that run them without the dispatcher.
boost::asio::awaitable<void> handle_deck_page_select(ClientMessage message);
boost::asio::awaitable<void> handle_button_invoke(ClientMessage message);

}  // namespace tessarix::server
