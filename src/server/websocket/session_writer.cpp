// The session writer's loop over its sources and the outgoing pointer coalescing.
#include "server/websocket/session_writer.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iterator>
#include <random>
#include <utility>

#include "runtime/clock.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/fast_lane_sessions.h"

namespace tessarix::server {

CoalescedEvents coalesce_outgoing_pointer_events(SharedEvent event, EventReceiver& events,
                                                 const DeliveryCheck& deliver) {
  // A copy: the held event is replaced below, and the key must outlive it.
  const auto held_key = event->summary.pointer_route;
  if (!held_key) return {std::move(event), std::nullopt};
  while (true) {
    auto received = events.try_receive();
    if (received.status == runtime::ReceiveStatus::lagged) continue;
    if (received.status != runtime::ReceiveStatus::message) break;
    if (!deliver(*received.message)) continue;
    if (received.message->summary.pointer_route == held_key) {
      event = std::move(received.message);
      continue;
    }
    return {std::move(event), std::move(received.message)};
  }
  return {std::move(event), std::nullopt};
}

boost::asio::awaitable<void> run_client_writer(std::shared_ptr<ClientSocket> socket,
                                               std::shared_ptr<WriterControl> control,
                                               WriterInputs inputs) {
  namespace asio = boost::asio;
  const auto nothrow = asio::as_tuple(asio::use_awaitable);
  const auto& state = inputs.state;
  const DeliveryCheck deliver = [&](const state::ClientEvent& event) {
    return state::should_deliver_to_client(state, inputs.token, event.summary);
  };
  // Renewals follow the state's clock; the wait below turns the time left into a real deadline.
  auto next_renewal = state.clock->steady_now() + inputs.renewal_period;
  std::minstd_rand order(std::random_device{}());

  enum class Outcome { idle, busy, end };

  auto revoked = [&]() -> asio::awaitable<void> {
    (void)co_await socket->write_text(kDeviceRevokedText);
    co_await socket->close(CloseCode::none);
  };

  // A writer that is behind takes everything already waiting (up to kMostEventsPerWrite) and
  // writes it at once.
  std::vector<SharedEvent> batch;
  std::vector<std::string_view> batch_texts;
  auto take_event = [&]() -> asio::awaitable<Outcome> {
    batch.clear();
    bool taken = false;
    auto ending = runtime::ReceiveStatus::empty;
    while (batch.size() < kMostEventsPerWrite) {
      auto received = inputs.events.try_receive();
      if (received.status != runtime::ReceiveStatus::message) {
        ending = received.status;
        break;
      }
      taken = true;
      if (!deliver(*received.message)) continue;
      auto coalesced =
          coalesce_outgoing_pointer_events(std::move(received.message), inputs.events, deliver);
      batch.push_back(std::move(coalesced.now));
      if (coalesced.next) batch.push_back(std::move(*coalesced.next));
    }
    if (ending == runtime::ReceiveStatus::lagged) {
      co_await socket->close(kLaggedCloseCode);
      co_return Outcome::end;
    }
    if (!batch.empty()) {
      batch_texts.clear();
      for (const auto& event : batch) batch_texts.emplace_back(event->text);
      if (!co_await socket->write_texts(batch_texts)) co_return Outcome::end;
    }
    if (ending == runtime::ReceiveStatus::closed) co_return Outcome::end;
    co_return taken ? Outcome::busy : Outcome::idle;
  };

  auto take_revocation = [&]() -> asio::awaitable<Outcome> {
    auto received = inputs.revocations.try_receive();
    switch (received.status) {
      case runtime::ReceiveStatus::empty:
      case runtime::ReceiveStatus::closed:
        co_return Outcome::idle;
      case runtime::ReceiveStatus::lagged:
        // The missed tokens may have held this one: the registry tells.
        if (is_still_paired(state, inputs.token)) co_return Outcome::busy;
        break;
      case runtime::ReceiveStatus::message:
        if (*received.message != inputs.token) co_return Outcome::busy;
        break;
    }
    co_await revoked();
    co_return Outcome::end;
  };

  // Binary frames go out one message each; a lag skips what the channel no longer holds.
  auto take_frame = [&]() -> asio::awaitable<Outcome> {
    auto received = inputs.frames.try_receive();
    switch (received.status) {
      case runtime::ReceiveStatus::empty:
        co_return Outcome::idle;
      case runtime::ReceiveStatus::closed:
        co_return Outcome::end;
      case runtime::ReceiveStatus::lagged:
        co_return Outcome::busy;
      case runtime::ReceiveStatus::message:
        break;
    }
    if (is_stale_camera_audio_frame(*received.message, state.clock->system_now())) {
      co_return Outcome::busy;
    }
    const bool written = co_await socket->write_binary(*received.message);
    co_return written ? Outcome::busy : Outcome::end;
  };

  auto take_renewal = [&]() -> asio::awaitable<Outcome> {
    if (!inputs.secure || state.clock->steady_now() < next_renewal) co_return Outcome::idle;
    next_renewal += inputs.renewal_period;
    const auto offer = state::create_fast_lane_session(state, inputs.token, inputs.connection_id,
                                                       inputs.fast_lane_port);
    const std::string text = state::transport_ready_text(offer, "wss-pinned");
    if (!co_await socket->write_text(text)) co_return Outcome::end;
    co_return Outcome::busy;
  };

  const auto executor = control->wake.get_executor();
  auto waker = [weak = std::weak_ptr<WriterControl>(control), executor] {
    asio::post(executor, [weak] {
      if (auto held = weak.lock()) held->wake.cancel();
    });
  };

  while (!control->stop) {
    // A fresh order on every pass, so that no source starves the others.
    int sources[4] = {0, 1, 2, 3};
    std::shuffle(std::begin(sources), std::end(sources), order);
    Outcome outcome = Outcome::idle;
    for (const int source : sources) {
      if (source == 0) outcome = co_await take_event();
      if (source == 1) outcome = co_await take_revocation();
      if (source == 2) outcome = co_await take_renewal();
      if (source == 3) outcome = co_await take_frame();
      if (outcome != Outcome::idle) break;
    }
    if (outcome == Outcome::end) break;
    if (outcome == Outcome::busy || control->stop) continue;

    if (inputs.secure) {
      const auto left = next_renewal - state.clock->steady_now();
      control->wake.expires_after(std::max(left, std::chrono::steady_clock::duration::zero()));
    } else {
      control->wake.expires_at(std::chrono::steady_clock::time_point::max());
    }
    inputs.events.notify_when_ready(waker);
    inputs.revocations.notify_when_ready(waker);
    inputs.frames.notify_when_ready(waker);
    auto [error] = co_await control->wake.async_wait(nothrow);
    (void)error;
    inputs.events.cancel_notify();
    inputs.revocations.cancel_notify();
    inputs.frames.cancel_notify();
  }
  control->ended = true;
}

}  // namespace tessarix::server
