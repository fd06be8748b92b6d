// The deck and device message handlers and the deck action jobs they await.
#include "deck_actions/deck_messages.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/server_runtime.h"
#include "deck_actions/deck_action_rules.h"
#include "deck_actions/deck_press.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/deck.h"
#include "state/snapshot.h"
#include "state/wiring.h"

namespace tessarix::server {
namespace {

using records::JsonObject;
using records::JsonValue;

JsonValue deck_error(std::string_view code, std::string message) {
  return JsonValue(JsonObject{{"type", JsonValue("error")},
                              {"code", JsonValue(code)},
                              {"message", JsonValue(std::move(message))}});
}

// One deferred action as a blocking job; an exception leaving the action is the job failing.
std::expected<void, std::string> run_action_job(const state::Wiring& wiring,
                                                const JsonValue& action) {
  try {
    return deck_actions::run_deck_action(wiring, action);
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(deck_actions::kDeckActionWorkerFailed) + failure.what());
  } catch (...) {
    return std::unexpected(std::string(deck_actions::kDeckActionWorkerFailed) +
                           "the job ended abnormally");
  }
}

// Makes the page active in the active profile and saves the deck; the patch to broadcast, or none
// when the active profile has no such page or has it active already (nothing changed: nothing is
// saved or sent, however often a phone asks).
std::optional<JsonValue> select_deck_page(const state::CompanionState& shared,
                                          const std::string& page_id) {
  auto data = shared.state->lock();
  auto& snapshot = data->snapshot;
  records::Profile* active = nullptr;
  for (records::Profile& profile : snapshot.profiles) {
    if (profile.id == snapshot.active_profile_id) {
      active = &profile;
      break;
    }
  }
  if (active == nullptr) return std::nullopt;
  bool found = false;
  for (const records::DeckPage& page : active->pages) found = found || page.id == page_id;
  if (!found || active->active_page_id == page_id) return std::nullopt;
  active->active_page_id = page_id;
  // A storage error is dropped: the selection stays in memory and the patch still goes out.
  (void)state::save_deck_config_file(*data, *shared.clock);
  return state::page_select_patch_message(snapshot.profiles);
}

}  // namespace

asio::awaitable<void> handle_deck_page_select(ClientMessage message) {
  const auto page_id = records::text_member(message.object, "pageId");
  if (!page_id) co_return;
  // The lock lives in the plain function only: no guard is alive at a co_return (g++ 12).
  const auto patch = select_deck_page(message.state, *page_id);
  if (patch) state::broadcast_json(message.state, *patch);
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
    message.answered_with_error();
    state::broadcast_json(
        shared, deck_error(deck_actions::kDeckActionInvalidCode, std::move(pressed.error())));
    co_return;
  }
  for (JsonValue& action : *pressed) {
    auto job = [wiring = shared.wiring, action = std::move(action)] {
      return run_action_job(*wiring, action);
    };
    auto ran = co_await run_blocking(state::blocking_pool(*shared.wiring), std::move(job));
    if (!ran) {
      message.answered_with_error();
      state::broadcast_json(
          shared, deck_error(deck_actions::kDeckActionFailedCode, std::move(ran.error())));
    }
  }
  state::broadcast_json(shared, *patch);
}

void add_deck_message_handlers(MessageTable& table) {
  table.add("deck.page.select", handle_deck_page_select);
  table.add("button.invoke", handle_button_invoke);
  // The heartbeat only proves the connection is alive; the session has seen it already.
  table.add("device.heartbeat", [](ClientMessage) -> asio::awaitable<void> { co_return; });
}

}  // namespace tessarix::server
