// "media.control" and "blackberry.media.get".
#include "media/media_messages.h"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <string>
#include <utility>

#include "deck_actions/action_hooks.h"
#include "deck_actions/deck_press.h"
#include "media/media_refresh.h"
#include "media/now_playing.h"
#include "runtime/log.h"
#include "runtime/run_blocking.h"
#include "state/broadcast.h"
#include "state/client_events.h"
#include "state/snapshot.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;

asio::thread_pool* installed_pool = nullptr;

// Media jobs are short (a D-Bus call, a key press); two threads are plenty when no pool is given.
asio::thread_pool& media_pool() {
  if (installed_pool != nullptr) return *installed_pool;
  static asio::thread_pool own(2);
  return own;
}

std::string command_of(const records::JsonObject& object) {
  const records::JsonValue* command = object.find("command");
  const std::string* text = command == nullptr ? nullptr : command->as_text();
  return text == nullptr ? std::string() : *text;
}

// A command the media session did not take: the guess of what it would have done is shown at
// once (the next refresh puts back what really plays).
void show_guessed_music(const state::CompanionState& shared, const std::string& command) {
  records::MusicState music;
  {
    auto data = shared.state->lock();
    deck_actions::handle_media_control(data->snapshot.music, command);
    music = data->snapshot.music;
  }
  state::broadcast_json(shared, state::music_patch_message(music));
}

}  // namespace

media::MediaTaskContext media_task_context(asio::any_io_executor executor,
                                           asio::thread_pool& blocking,
                                           const state::CompanionState& state) {
  media::MediaTaskContext context;
  context.executor = std::move(executor);
  context.blocking = &blocking;
  // No second-screen session exists in this build; the trackpad alone holds the cycles back.
  context.skip_cycle = [state] { return state::read_trackpad_activity(state); };
  // One memory of searched covers for the refresh and the handlers alike.
  static const auto searches = std::make_shared<media::ArtworkSearches>();
  context.artwork_searches = searches;
  return context;
}

asio::awaitable<void> handle_media_control_message(ClientMessage message) {
  const std::string command = command_of(message.object);
  auto send = [command]() -> bool {
    try {
      return media::send_media_command(command);
    } catch (...) {
      return false;  // a failed job counts as not handled
    }
  };
  const bool sent = co_await runtime::run_blocking(media_pool(), std::move(send));
  runtime::log("media.control command=" + runtime::log_escaped(command) +
               " sent=" + (sent ? "true" : "false"));

  // Both ways end at the bottom: no early co_return while the command and the context live.
  if (sent) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const auto context = media_task_context(executor, media_pool(), message.state);
    const media::MediaReading reading = co_await media::fetch_media_state(context);
    if (media::build_media_messages(context, message.state, reading)) {
      media::start_artwork_lookup(context, message.state, reading);
    }
  } else {
    show_guessed_music(message.state, command);
  }
}

asio::awaitable<void> handle_legacy_media_get(ClientMessage message) {
  records::JsonValue reply;
  {
    auto data = message.state.state->lock();
    reply =
        media::build_legacy_media_state(data->snapshot.music, data->snapshot.lyrics, message.token);
  }
  state::broadcast_json(message.state, reply);
  co_return;
}

void install_media_message_handlers(asio::thread_pool* blocking) {
  installed_pool = blocking;
  install_message_handler("media.control", handle_media_control_message);
  install_message_handler("blackberry.media.get", handle_legacy_media_get);
  deck_actions::install_media_command_sender(media::send_media_command);
}

}  // namespace tessarix::server
