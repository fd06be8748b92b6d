// The media messages of a paired device: "media.control" (a media or volume command, then the
// re-read now-playing state or, when the command was not handled, the immediate guess) and the
// legacy client's "blackberry.media.get". The media capability does the work; this file reads
// the messages and moves the blocking parts onto the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "media/media_tasks.h"
#include "dispatch/dispatcher.h"
#include "runtime/blocking_pool.h"
#include "state/wiring.h"

namespace tessarix::server {

// Puts both handlers into the table. Their jobs run on the wiring's blocking pool.
void add_media_message_handlers(MessageTable& table);

// The deck's media command sender over the wiring's media session and input injector
// (media::send_media_command).
state::MediaCommandSender media_command_sender(state::PlatformFacilities facilities);

// The media task context the handlers and the server's media tasks share: the blocking pool, the
// wiring's media session, the services and folders from the environment, and the trackpad and
// second-screen skip.
media::MediaTaskContext media_task_context(boost::asio::any_io_executor executor,
                                           runtime::BlockingPool& blocking,
                                           const state::CompanionState& state);

// The handlers themselves, for tests that run them without the dispatcher.
boost::asio::awaitable<void> handle_media_control_message(ClientMessage message);
boost::asio::awaitable<void> handle_legacy_media_get(ClientMessage message);

}  // namespace tessarix::server
