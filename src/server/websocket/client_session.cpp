// handle_client_socket: opening order, receive loop, media frames and clean-up of one connection.
#include "server/websocket/client_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>
#include <utility>

#include "camera/camera_messages.h"
#include "dispatch/bad_message_limit.h"
#include "dispatch/dispatcher.h"
#include "records/media_frame.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "server/http/websocket_admission.h"
#include "server/websocket/computer_hello.h"
#include "server/websocket/connection_departure.h"
#include "server/websocket/session_writer.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/companion_state.h"
#include "state/device_connection.h"
#include "state/fast_lane_sessions.h"
#include "state/snapshot.h"
#include "state/workers.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// The flood's log line names the limit.
static_assert(kMostBadMessagesPerSecond == 100);

// The largest camera unit and its media frame header.
constexpr std::size_t kLongestMediaFrame =
    camera::kMaxAccessUnitBytes + records::kMediaFrameHeaderSize;

// A frame from the phone: the camera takes kinds 1 and 2 (video, microphone); every other kind,
// touch included, is dropped without a word, and so is a frame too long for any camera unit or one
// from a token revoked meanwhile.
void handle_media_frame(const state::CompanionState& state, const std::string& token,
                        const std::string& frame) {
  if (frame.size() > kLongestMediaFrame) return;
  if (!is_still_paired(state, token)) return;
  auto parsed = records::parse_media_frame_header(std::string_view(frame));
  if (!parsed) return;
  camera::take_camera_media_frame(state, token, *parsed);
}

// The messages the reader has taken and the dispatcher has not, on the socket's strand. The
// reader stays ahead of a slow dispatcher only by a bounded amount, so that a slow handler still
// holds back the reading of the socket.
struct IncomingQueue {
  explicit IncomingQueue(const asio::any_io_executor& executor)
      : arrived_wake(executor), space_wake(executor) {}
  bool has_space() const {
    return arrived.size() <= kMostPointerReplacements && bytes < kWebsocketMessageLimit;
  }
  std::deque<ReceivedMessage> arrived;
  std::size_t bytes = 0;
  asio::steady_timer arrived_wake;  // cancelled when a message arrives
  asio::steady_timer space_wake;    // cancelled when the dispatcher took one
};

// Reads the client's messages into the queue until the connection ends, which it queues last.
awaitable<void> read_client_messages(std::shared_ptr<ClientSocket> socket,
                                     std::shared_ptr<IncomingQueue> queue) {
  while (true) {
    while (!queue->has_space()) {
      queue->space_wake.expires_at(asio::steady_timer::time_point::max());
      auto [ignored] = co_await queue->space_wake.async_wait(nothrow);
      (void)ignored;
    }
    auto message = co_await socket->read_message();
    const bool ended = message.kind == ReceivedMessage::Kind::ended;
    queue->bytes += message.bytes.size();
    queue->arrived.push_back(std::move(message));
    queue->arrived_wake.cancel();
    if (ended) break;
  }
}

// The next message to handle, after the pointer coalescing; waits while nothing has arrived.
awaitable<ReceivedMessage> next_client_message(IncomingQueue& queue) {
  while (queue.arrived.empty()) {
    queue.arrived_wake.expires_at(asio::steady_timer::time_point::max());
    auto [ignored] = co_await queue.arrived_wake.async_wait(nothrow);
    (void)ignored;
  }
  auto message = std::move(queue.arrived.front());
  queue.arrived.pop_front();
  message = coalesce_incoming_pointer_messages(std::move(message), queue.arrived);
  queue.bytes = 0;
  for (const auto& waiting : queue.arrived) queue.bytes += waiting.bytes.size();
  queue.space_wake.cancel();
  co_return message;
}

}  // namespace

awaitable<void> handle_client_socket(std::shared_ptr<ClientSocket> socket,
                                     state::CompanionState state, std::string token, bool secure,
                                     std::uint16_t fast_lane_port) {
  auto registration = state::update_device_connection(state, token, false);
  // Subscribed before the snapshot is built: every later event follows the snapshot.
  auto events = state.events.subscribe();
  auto revocations = state.revocations.subscribe();
  const std::string connection_id = runtime::new_uuid_v4_or_stop().hyphenated();
  // Every way out of this function ends the connection through it, in its documented order.
  ConnectionDeparture departure(state, token, connection_id, std::move(registration));

  std::string snapshot_text;
  {
    auto data = state.state->lock();
    snapshot_text = state::snapshot_message_text(data->snapshot);
  }
  if (!co_await socket->write_text(snapshot_text)) {
    runtime::log(kClosedBeforeSnapshot);
    co_return;
  }
  departure.snapshot_sent();
  if (secure) {
    const auto offer = state::create_fast_lane_session(state, token, connection_id, fast_lane_port);
    const std::string ready = state::transport_ready_text(offer, "wss-pinned");
    if (!co_await socket->write_text(ready)) co_return;
  }

  // The item already shared when the client connects; later items come through the writer.
  if (auto clipboard_item = state::current_clipboard_event(*state.clipboard)) {
    if (!co_await socket->write_text(*clipboard_item)) co_return;
  }

  auto control = std::make_shared<WriterControl>(socket->executor());
  WriterInputs inputs{std::move(events),
                      std::move(revocations),
                      state::route_binary_frame(state, token),
                      state,
                      token,
                      connection_id,
                      secure,
                      fast_lane_port};
  asio::co_spawn(socket->executor(), run_client_writer(socket, control, std::move(inputs)),
                 asio::detached);

  auto queue = std::make_shared<IncomingQueue>(socket->executor());
  asio::co_spawn(socket->executor(), read_client_messages(socket, queue), asio::detached);
  departure.serving();
  BadMessageLimit bad_messages;
  while (true) {
    auto message = co_await next_client_message(*queue);
    if (message.kind == ReceivedMessage::Kind::ended) {
      if (!message.bytes.empty()) runtime::log(message.bytes);
      break;
    }
    if (message.kind == ReceivedMessage::Kind::binary) {
      handle_media_frame(state, token, message.bytes);
      continue;
    }
    // Past the limit the rest of the second is read from the socket and dropped, not parsed.
    if (!bad_messages.admits(state.clock->steady_now())) continue;
    if (secure) check_computer_hello(state, token, connection_id, message.bytes);
    const auto dispatched =
        co_await handle_client_message(state, token, std::move(message.bytes), false);
    // A message understood but answered with an error costs the others as much as junk (the
    // deck's errors go to every client): it counts the same.
    const bool bad = dispatched == Dispatched::not_understood || dispatched == Dispatched::refused;
    if (bad && bad_messages.count_bad(state.clock->steady_now())) {
      runtime::log(kBadMessageFlood);
    }
  }

  // The writer stops at its next wait; a write it is in fails once the socket is closed below.
  control->stop = true;
  control->wake.cancel();
  departure.depart();
  socket->close_transport();
}

ReceivedMessage coalesce_incoming_pointer_messages(ReceivedMessage message,
                                                   std::deque<ReceivedMessage>& arrived) {
  if (message.kind != ReceivedMessage::Kind::text) return message;
  const auto route = pointer_route_key(message.bytes);
  if (!route) return message;
  for (std::size_t replaced = 0; replaced < kMostPointerReplacements && !arrived.empty();
       ++replaced) {
    auto& next = arrived.front();
    if (next.kind != ReceivedMessage::Kind::text || pointer_route_key(next.bytes) != route) break;
    message = std::move(next);
    arrived.pop_front();
  }
  return message;
}

}  // namespace tessarix::server
