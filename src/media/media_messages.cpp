// "media.control" and "blackberry.media.get".
#include "media/media_messages.h"

#include <boost/asio/this_coro.hpp>
#include <memory>
#include <string>
#include <utility>

#include "deck_actions/deck_press.h"
#include "media/media_refresh.h"
#include "media/now_playing.h"
#include "runtime/log.h"
#include "runtime/run_blocking.h"
#include "state/broadcast.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/snapshot.h"
#include "state/wiring.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;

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
                                           runtime::BlockingPool& blocking,
                                           const state::CompanionState& state) {
  media::MediaTaskContext context;
  context.executor = std::move(executor);
  context.blocking = &blocking;
  context.session = state.wiring->platform.media_session;
  context.skip_cycle = [state] {
    const auto& live_sessions = state.wiring->second_screen_sessions;
    return state::read_trackpad_activity(state) || (live_sessions && live_sessions() > 0);
  };
  // One memory of searched covers for the refresh and the handlers alike.
  static const auto searches = std::make_shared<media::ArtworkSearches>();
  context.artwork_searches = searches;
  return context;
}

asio::awaitable<void> handle_media_control_message(ClientMessage message) {
  const std::string command = command_of(message.object);
  runtime::BlockingPool& pool = state::blocking_pool(*message.state.wiring);
  auto send = [sender = message.state.wiring->media_command_sender, command]() -> bool {
    try {
      return sender && sender(command);
    } catch (...) {
      return false;  // a failed job counts as not handled
    }
  };
  const bool sent = co_await runtime::run_blocking(pool, std::move(send));
  runtime::log("media.control command=" + runtime::log_escaped(command) +
               " sent=" + (sent ? "true" : "false"));

  // Both ways end at the bottom: no early co_return while the command and the context live.
  if (sent) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const auto context = media_task_context(executor, pool, message.state);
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

void add_media_message_handlers(MessageTable& table) {
  table.add("media.control", handle_media_control_message);
  table.add("blackberry.media.get", handle_legacy_media_get);
}

state::MediaCommandSender media_command_sender(state::PlatformFacilities facilities) {
  return [session = std::move(facilities.media_session),
          injector = std::move(facilities.input_injector)](std::string_view command) {
    return media::send_media_command(*session, *injector, command);
  };
}

}  // namespace tessarix::server
