// handle_client_socket: opening order, receive loop, media frames and clean-up of one connection.
#include "server/websocket/client_session.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/log.h"
#include "runtime/random.h"
#include "server/core/connection_limits.h"
#include "server/dispatch/dispatcher.h"
#include "server/http/websocket_admission.h"
#include "server/websocket/computer_hello.h"
#include "server/websocket/connection_departure.h"
#include "server/websocket/session_writer.h"
#include "state/client_events.h"
#include "state/device_connection.h"
#include "state/fast_lane_sessions.h"
#include "state/snapshot.h"
#include "state/workers.h"
#include "transport_security/secure_tls_config.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using boost::system::error_code;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// "None" for a close without a status code.
std::string close_frame_text(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "None";
  return fmt::format("CloseFrame {{ code: {}, reason: \"{}\" }}",
                     static_cast<unsigned>(reason.code),
                     runtime::log_escaped({reason.reason.data(), reason.reason.size()}));
}

bool is_end_of_stream(const error_code& error) {
  return error == beast::http::error::end_of_stream || error == asio::error::eof ||
         error == asio::error::connection_reset;
}

// A frame from the phone: the camera and microphone intakes take kinds 1 and 2; until they exist
// (and for every other kind, touch included) the frame is dropped without a word. A token revoked
// meanwhile has its frames dropped before they are looked at.
void handle_media_frame(const state::CompanionState& state, const std::string& token,
                        const std::string& frame) {
  if (!is_still_paired(state, token)) return;
  if (frame.size() < kMediaFrameHeaderSize) return;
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

template <typename Websocket>
ReceivedMessage read_one_message(Websocket& socket, beast::flat_buffer& buffer,
                                 const error_code& error) {
  using Kind = ReceivedMessage::Kind;
  if (error == websocket::error::closed) {
    return {Kind::ended, std::string(kCloseFromClient) + close_frame_text(socket.reason())};
  }
  if (error) {
    return {Kind::ended, is_end_of_stream(error) ? std::string()
                                                 : std::string(kWebsocketError) + error.message()};
  }
  ReceivedMessage message{socket.got_binary() ? Kind::binary : Kind::text,
                          beast::buffers_to_string(buffer.data())};
  buffer.clear();
  return message;
}

// Reads the client's messages into the queue until the connection ends, which it queues last.
template <typename Websocket>
awaitable<void> read_client_messages(std::shared_ptr<Websocket> socket,
                                     std::shared_ptr<IncomingQueue> queue) {
  beast::flat_buffer buffer;
  while (true) {
    while (!queue->has_space()) {
      queue->space_wake.expires_at(asio::steady_timer::time_point::max());
      auto [ignored] = co_await queue->space_wake.async_wait(nothrow);
      (void)ignored;
    }
    auto [error, size] = co_await socket->async_read(buffer, nothrow);
    (void)size;
    auto message = read_one_message(*socket, buffer, error);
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

template <typename Websocket>
awaitable<void> handle_client_socket(std::shared_ptr<Websocket> socket, state::CompanionState state,
                                     std::string token, bool secure, std::uint16_t fast_lane_port) {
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
  if (!co_await detail::write_text(*socket, snapshot_text)) {
    runtime::log(kClosedBeforeSnapshot);
    co_return;
  }
  departure.snapshot_sent();
  if (secure) {
    const auto offer = state::create_fast_lane_session(state, token, connection_id, fast_lane_port);
    const std::string ready = state::transport_ready_text(offer, "wss-pinned");
    if (!co_await detail::write_text(*socket, ready)) co_return;
  }

  // The item already shared when the client connects; later items come through the writer.
  if (auto clipboard_item = state::current_clipboard_event(*state.clipboard)) {
    if (!co_await detail::write_text(*socket, *clipboard_item)) co_return;
  }

  auto control = std::make_shared<WriterControl>(socket->get_executor());
  WriterInputs inputs{std::move(events),
                      std::move(revocations),
                      state::route_binary_frame(state, token),
                      state,
                      token,
                      connection_id,
                      secure,
                      fast_lane_port};
  asio::co_spawn(socket->get_executor(), run_client_writer(socket, control, std::move(inputs)),
                 asio::detached);

  auto queue = std::make_shared<IncomingQueue>(socket->get_executor());
  asio::co_spawn(socket->get_executor(), read_client_messages(socket, queue), asio::detached);
  departure.serving();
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
    if (secure) check_computer_hello(state, token, connection_id, message.bytes);
    co_await handle_client_message(state, token, std::move(message.bytes), false);
  }

  // The writer stops at its next wait; a write it is in fails once the socket is closed below.
  control->stop = true;
  control->wake.cancel();
  departure.depart();
  error_code ignored;
  beast::get_lowest_layer(*socket).socket().close(ignored);
}

template <typename Stream>
awaitable<void> answer_refusal(Stream& stream, HttpResponse response, unsigned version) {
  response.version(version);
  response.keep_alive(false);
  response.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(kResponseTimeLimit);
  auto [error, written] = co_await beast::http::async_write(stream, response, nothrow);
  (void)error;
  (void)written;
}

void finish_refused(beast::tcp_stream& stream) {
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

awaitable<void> finish_refused(beast::ssl_stream<beast::tcp_stream>& stream) {
  beast::get_lowest_layer(stream).expires_after(kTlsCloseTimeLimit);
  auto [error] = co_await stream.async_shutdown(nothrow);
  (void)error;
}

template <typename Stream>
using ClientWebsocket = websocket::stream<LeadingFramesStream<Stream>>;

template <typename Stream, typename Admit>
awaitable<void> serve_upgrade(std::shared_ptr<ClientWebsocket<Stream>> socket, HttpRequest request,
                              state::CompanionState state, Admit admit, bool secure,
                              std::uint16_t fast_lane_port) {
  auto admitted = admit(state, request);
  if (!admitted) {
    auto refusal = std::move(admitted.error());
    auto& stream = socket->next_layer().next_layer();
    co_await answer_refusal(stream, std::move(refusal), request.version());
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      finish_refused(stream);
    } else {
      co_await finish_refused(stream);
    }
    co_return;
  }
  socket->read_message_max(kWebsocketMessageLimit);
  socket->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [accept_error] = co_await socket->async_accept(request, nothrow);
  if (accept_error) co_return;
  beast::get_lowest_layer(*socket).expires_never();
  // Small frames must not wait for the client's delayed acknowledgement of the previous write.
  error_code no_delay_error;
  beast::get_lowest_layer(*socket).socket().set_option(asio::ip::tcp::no_delay(true),
                                                       no_delay_error);
  co_await handle_client_socket(std::move(socket), std::move(state), std::move(*admitted), secure,
                                fast_lane_port);
}

}  // namespace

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

awaitable<void> serve_client_websocket(beast::tcp_stream stream, HttpRequest request,
                                       state::CompanionState state) {
  auto socket = std::make_shared<ClientWebsocket<beast::tcp_stream>>(std::move(stream));
  co_await serve_upgrade(std::move(socket), std::move(request), std::move(state),
                         accept_client_websocket, false, 0);
}

awaitable<void> serve_client_websocket(beast::ssl_stream<beast::tcp_stream> stream,
                                       HttpRequest request, state::CompanionState state) {
  error_code local_error;
  const auto local = beast::get_lowest_layer(stream).socket().local_endpoint(local_error);
  // The fast lane listens on P+4, one above the TLS listener's P+3.
  const auto fast_lane_port =
      local_error ? std::uint16_t{0} : static_cast<std::uint16_t>(local.port() + 1);
  auto socket =
      std::make_shared<ClientWebsocket<beast::ssl_stream<beast::tcp_stream>>>(std::move(stream));
  co_await serve_upgrade(socket, std::move(request), std::move(state), accept_websocket_quiet, true,
                         fast_lane_port);
}

}  // namespace tessarix::server
