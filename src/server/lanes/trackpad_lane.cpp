// The trackpad intake and the plain trackpad datagram lane.
#include "server/lanes/trackpad_lane.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "runtime/log.h"
#include "server/lanes/udp_receive_loop.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/workers.h"
#include "trackpad/trackpad_event.h"

namespace tessarix::server {
namespace {

namespace asio = boost::asio;
constexpr auto nothrow_ack = asio::as_tuple(asio::use_awaitable);

const std::string* text_of(const records::JsonObject& message, std::string_view key) {
  const records::JsonValue* v = message.find(key);
  return v == nullptr ? nullptr : v->as_text();
}

}  // namespace

// Errors after which the socket can never deliver again; every other receive error is one
// datagram's (a port-unreachable report, a cut datagram) and is dropped with it.
bool is_socket_gone(const boost::system::error_code& error) {
  return error == asio::error::operation_aborted || error == asio::error::bad_descriptor ||
         error == asio::error::not_socket;
}

bool is_registered_token(const state::CompanionState& state, const std::string& token) {
  auto data = state.state->lock();
  return data->registry.contains(token);
}

std::expected<void, std::string> enqueue_trackpad_event(const state::CompanionState& state,
                                                        const records::JsonObject& message,
                                                        const std::string& token) {
  auto event = trackpad::read_trackpad_event(records::JsonValue(message));
  if (!event) return std::unexpected(std::string(kInvalidTrackpadEvent) + event.error());
  return enqueue_trackpad_event(state, std::move(*event), token);
}

std::expected<void, std::string> enqueue_trackpad_event(const state::CompanionState& state,
                                                        trackpad::TrackpadEvent event,
                                                        std::string token) {
  if (!state.trackpad.send(state::TrackpadEventCommand{std::move(token), std::move(event)})) {
    return std::unexpected(std::string(kTrackpadWorkerGone));
  }
  return {};
}

std::expected<void, std::string> handle_trackpad_message(const state::CompanionState& state,
                                                         const std::string& token,
                                                         const records::JsonObject& message) {
  const std::string* type = text_of(message, "type");
  if (type != nullptr && *type == "trackpad.event") {
    state::note_trackpad_activity(state);
    return enqueue_trackpad_event(state, message, token);
  }
  if (type != nullptr && *type == "trackpad.mode") {
    const records::JsonValue* active = message.find("active");
    if (active == nullptr || active->as_bool() == nullptr) {
      return std::unexpected(std::string("trackpad.mode needs a boolean \"active\""));
    }
    if (*active->as_bool()) {
      state::enter_trackpad_mode(state, token);
    } else {
      state::leave_trackpad_mode(state, token);
    }
    return {};
  }
  return std::unexpected(std::string("not a trackpad message"));
}

std::optional<trackpad::TrackpadLaneMessage> accept_trackpad_datagram(
    const state::CompanionState& state, std::span<const std::uint8_t> datagram) {
  auto decoded = trackpad::handle_trackpad_datagram(datagram);
  if (!decoded || !is_registered_token(state, decoded->token)) return std::nullopt;
  return decoded;
}

void handle_trackpad_lane_request(const state::CompanionState& state, std::string token,
                                  trackpad::TrackpadLaneRequest request) {
  if (auto* mode = std::get_if<trackpad::TrackpadModeSwitch>(&request)) {
    if (mode->active) {
      state::enter_trackpad_mode(state, token);
    } else {
      state::leave_trackpad_mode(state, token);
    }
    return;
  }
  state::note_trackpad_activity(state);
  if (auto* unreadable = std::get_if<trackpad::UnreadableTrackpadEvent>(&request)) {
    runtime::log(std::string(kTrackpadUdpEventFailed) + std::string(kInvalidTrackpadEvent) +
                 unreadable->fault);
    return;
  }
  auto& event = std::get<trackpad::TrackpadEvent>(request);
  if (auto queued = enqueue_trackpad_event(state, std::move(event), std::move(token)); !queued) {
    runtime::log(std::string(kTrackpadUdpEventFailed) + queued.error());
  }
}

asio::awaitable<std::expected<void, std::string>> serve_trackpad_datagrams(
    state::CompanionState state, asio::ip::udp::socket socket) {
  // One buffer for the lane's whole life; a longer datagram arrives cut and fails the checks.
  auto buffer = std::make_unique<std::array<std::uint8_t, kTrackpadDatagramBuffer>>();
  co_return co_await receive_datagrams(
      socket, *buffer, &is_socket_gone,
      [&](std::span<const std::uint8_t> datagram,
          const asio::ip::udp::endpoint& source) -> asio::awaitable<void> {
        static constexpr std::array<char, 4> ack = {'Q', 'M', 'T', 'A'};
        // No early co_return: g++ 12 mishandles the locals of such a coroutine.
        if (auto accepted = accept_trackpad_datagram(state, datagram)) {
          auto [send_error, sent] =
              co_await socket.async_send_to(asio::buffer(ack), source, nothrow_ack);
          (void)send_error;  // the message is handled all the same
          (void)sent;
          handle_trackpad_lane_request(state, std::move(accepted->token),
                                       std::move(accepted->request));
        }
      });
}

}  // namespace tessarix::server
