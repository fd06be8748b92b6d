// The deck and device messages of a paired device: "deck.page.select", "button.invoke" and
// "device.heartbeat" ("blackberry.media.get" is the media messages'). The press itself and the
// actions belong to the deck actions; this file reads the messages, holds the "state" lock for the
// synchronous steps and runs the deferred actions off it, one job at a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/dispatch/dispatcher.h"

namespace tessarix::server {

// Installs the three handlers over their stand-ins. The deck actions of a press run as jobs on
// `blocking` (the server runtime's blocking pool) when given; otherwise on a small pool that the
// handlers keep for the life of the process.
void install_deck_message_handlers(boost::asio::thread_pool* blocking = nullptr);

// The handlers themselves, for tests that run them without the dispatcher.
boost::asio::awaitable<void> handle_deck_page_select(ClientMessage message);
boost::asio::awaitable<void> handle_button_invoke(ClientMessage message);

}  // namespace tessarix::server
