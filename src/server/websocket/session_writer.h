// The writer of one client websocket: after the session's opening messages it is the only task
// that writes to the socket. It takes the client event channel (filtered per client by
// state::should_deliver_to_client, pointer events coalesced), the revocation channel
// ("device.revoked" and a close for its own token) and, on the TLS listener, the fast-lane renewal
// timer. It never blocks an I/O thread: with nothing to do it arms the receivers' wakers and waits
// on a timer of its strand, which a waker cancels through a post to that strand.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "computer_link/relay_routes.h"
#include "records/media_frame.h"
#include "runtime/broadcast_channel.h"
#include "server/websocket/client_socket.h"
#include "state/broadcast.h"
#include "state/companion_state.h"
#include "state/registry.h"

namespace tessarix::server {

// A new fast-lane offer this often on the TLS listener: well inside the session lifetime
// (state::kFastLaneLifetime), so the client always holds a working session.
inline constexpr std::chrono::seconds kFastLaneRenewalPeriod{1500};

// The write queue of one session is its event subscription: up to state::kClientEventCapacity
// (128) published events wait for a slow client. A writer that falls further behind closes its
// websocket with this code; the client reconnects and starts again from a fresh snapshot instead
// of going on with a view that silently misses messages.
inline constexpr auto kLaggedCloseCode = CloseCode::try_again_later;

inline constexpr std::string_view kDeviceRevokedText = R"({"type":"device.revoked"})";

// The computer link owns the key of a pointer route; the session and its writer compare it.
using computer_link::pointer_route_key;
using computer_link::PointerRouteKey;

using SharedEvent = std::shared_ptr<const state::ClientEvent>;
using EventReceiver = runtime::BroadcastReceiver<state::ClientEvent>;
// The device tokens that lose their pairing.
using RevocationReceiver = runtime::BroadcastReceiver<std::string>;
// The delivery decision for one event.
using DeliveryCheck = std::function<bool(const state::ClientEvent& event)>;

struct CoalescedEvents {
  SharedEvent now;                  // to write first
  std::optional<SharedEvent> next;  // read ahead, written right after `now` unchanged
};

// When `event` is a pointer event, takes the events already waiting (never waits): one of the
// same route replaces the held one, one that `deliver` refuses is dropped, a lag is passed over,
// and any other event stops the look-ahead and becomes `next`.
CoalescedEvents coalesce_outgoing_pointer_events(SharedEvent event, EventReceiver& events,
                                                 const DeliveryCheck& deliver);

// Everything the session hands its writer.
struct WriterInputs {
  EventReceiver events;
  RevocationReceiver revocations;
  state::BinaryReceiver frames;
  state::CompanionState state;
  std::string token;
  std::string connection_id;
  bool secure = false;
  std::uint16_t fast_lane_port = 0;
  std::chrono::steady_clock::duration renewal_period = kFastLaneRenewalPeriod;
};

// Shared by the session and its writer: the session sets `stop` and wakes the writer when the
// connection ends; the writer sets `ended` when it returns.
struct WriterControl {
  explicit WriterControl(boost::asio::any_io_executor executor) : wake(std::move(executor)) {}
  boost::asio::steady_timer wake;
  bool stop = false;
  bool ended = false;
};

// Shared with the cable session, which sends the same binary route and checks the same pairing.
using records::is_stale_camera_audio_frame;
using records::kStaleSpeakerAudio;
using state::is_still_paired;

// A writer that is behind sends at most this many events in one gathered write; the rest waits
// for the next pass, so that revocations and renewals are not held back by a long backlog.
inline constexpr std::size_t kMostEventsPerWrite = 64;

// Runs on the socket's strand until the session stops it, a write fails, the event subscription
// lags (the websocket is closed with kLaggedCloseCode) or the client's token is revoked
// ("device.revoked", then a close without a status code). Writes no log line.
boost::asio::awaitable<void> run_client_writer(std::shared_ptr<ClientSocket> socket,
                                               std::shared_ptr<WriterControl> control,
                                               WriterInputs inputs);

}  // namespace tessarix::server
