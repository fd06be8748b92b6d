// The deck and device message handlers and the deck action jobs they await.
#include "deck_actions/deck_messages.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "deck_actions/deck_action_rules.h"
#include "deck_actions/deck_press.h"
#include "server/core/server_runtime.h"
#include "state/broadcast.h"
#include "state/deck.h"
#include "state/snapshot.h"

namespace tessarix::server {
namespace {

using records::JsonObject;
using records::JsonValue;

// Presses of different devices may each hold a thread while an application starts or keys go
// out; four is plenty for a handful of devices, and the server's own pool replaces it when given.
inline constexpr std::size_t kOwnDeckActionThreads = 4;

asio::thread_pool* installed_pool = nullptr;

asio::thread_pool& deck_action_pool() {
  if (installed_pool != nullptr) return *installed_pool;
  // Never destroyed: a job still running at exit must not find its pool gone.
  static auto* own = new asio::thread_pool(kOwnDeckActionThreads);
  return *own;
}

JsonValue deck_error(std::string_view code, std::string message) {
  return JsonValue(JsonObject{{"type", JsonValue("error")},
                              {"code", JsonValue(code)},
                              {"message", JsonValue(std::move(message))}});
}

// One deferred action as a blocking job; an exception leaving the action is the job failing.
std::expected<void, std::string> run_action_job(const JsonValue& action) {
  try {
    return deck_actions::run_deck_action(action);
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(deck_actions::kDeckActionWorkerFailed) + failure.what());
  } catch (...) {
    return std::unexpected(std::string(deck_actions::kDeckActionWorkerFailed) +
                           "the job ended abnormally");
  }
}

}  // namespace

asio::awaitable<void> handle_deck_page_select(ClientMessage message) {
  const auto page_id = records::text_member(message.object, "pageId");
  if (!page_id) co_return;
  std::optional<JsonValue> patch;
  {
    auto data = message.state.state->lock();
    auto& snapshot = data->snapshot;
    records::Profile* active = nullptr;
    for (records::Profile& profile : snapshot.profiles) {
      if (profile.id == snapshot.active_profile_id) {
        active = &profile;
        break;
      }
    }
    if (active == nullptr) co_return;
    bool found = false;
    for (const records::DeckPage& page : active->pages) found = found || page.id == *page_id;
    if (!found) co_return;
    active->active_page_id = *page_id;
    // A storage error is dropped: the selection stays in memory and the patch still goes out.
    (void)state::save_deck_config_file(*data, *message.state.clock);
    patch = state::page_select_patch_message(snapshot.profiles);
  }
  state::broadcast_json(message.state, *patch);
}

asio::awaitable<void> handle_button_invoke(ClientMessage message) {
  const auto button_id = records::text_member(message.object, "buttonId");
  if (!button_id) co_return;
  const state::CompanionState& shared = message.state;

  std::expected<deck_actions::DeferredActions, std::string> pressed;
  std::optional<JsonValue> patch;
  {
    auto data = shared.state->lock();
    pressed = deck_actions::press_deck_button(*data, *shared.clock, *button_id);
    const auto& snapshot = data->snapshot;
    // The patch shows the deck right after the switches, before any other action runs.
    patch = state::button_actions_patch_message(snapshot.music, snapshot.obs, snapshot.profiles,
                                                snapshot.active_profile_id);
  }
  if (!pressed) {
    state::broadcast_json(
        shared, deck_error(deck_actions::kDeckActionInvalidCode, std::move(pressed.error())));
    co_return;
  }
  for (JsonValue& action : *pressed) {
    auto job = [action = std::move(action)] { return run_action_job(action); };
    auto ran = co_await run_blocking(deck_action_pool(), std::move(job));
    if (!ran) {
      state::broadcast_json(
          shared, deck_error(deck_actions::kDeckActionFailedCode, std::move(ran.error())));
    }
  }
  state::broadcast_json(shared, *patch);
}

void install_deck_message_handlers(asio::thread_pool* blocking) {
  installed_pool = blocking;
  // The program installs the action rules before it loads the deck; doing it again here keeps
  // every later save and press under them whatever the program did.
  deck_actions::install_deck_action_rules();
  install_message_handler("deck.page.select", handle_deck_page_select);
  install_message_handler("button.invoke", handle_button_invoke);
  // The heartbeat only proves the connection is alive; the session has seen it already.
  install_message_handler("device.heartbeat",
                          [](ClientMessage) -> asio::awaitable<void> { co_return; });
}

}  // namespace tessarix::server
