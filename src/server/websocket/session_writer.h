// The writer of one client websocket: after the session's opening messages it is the only task
// that writes to the socket. It takes the client event channel (filtered per client by
// state::should_deliver_to_client, pointer events coalesced), the revocation channel
// ("device.revoked" and a close for its own token) and, on the TLS listener, the fast-lane renewal
// timer. It never blocks an I/O thread: with nothing to do it arms the receivers' wakers and waits
// on a timer of its strand, which a waker cancels through a post to that strand.
#pragma once

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "runtime/broadcast_channel.h"
#include "state/broadcast.h"
#include "state/client_events.h"
#include "state/companion_state.h"
#include "state/fast_lane_sessions.h"

namespace tessarix::server {

// A new fast-lane offer this often on the TLS listener: well inside the session lifetime
// (state::kFastLaneLifetime), so the client always holds a working session.
inline constexpr std::chrono::seconds kFastLaneRenewalPeriod{1500};

// The write queue of one session is its event subscription: up to state::kClientEventCapacity
// (128) published events wait for a slow client. A writer that falls further behind closes its
// websocket with this code; the client reconnects and starts again from a fresh snapshot instead
// of going on with a view that silently misses messages.
inline constexpr auto kLaggedCloseCode = boost::beast::websocket::close_code::try_again_later;

inline constexpr std::string_view kDeviceRevokedText = R"({"type":"device.revoked"})";

using PointerRouteKey = state::PointerRouteKey;

// None for every other event, and for text that is not a JSON object.
std::optional<PointerRouteKey> pointer_route_key(std::string_view text);

using EventText = std::shared_ptr<const std::string>;
using EventReceiver = runtime::BroadcastReceiver<std::string>;
// The delivery decision for one event, given its text and its summary.
using DeliveryCheck =
    std::function<bool(const std::string& text, const state::EventSummary& summary)>;

// The routing facts of an event: those it carries when broadcast_json published it, else read
// from its text into `scratch`.
const state::EventSummary& summary_of(const EventText& text,
                                      std::optional<state::EventSummary>& scratch);

struct CoalescedEvents {
  EventText now;                  // to write first
  std::optional<EventText> next;  // read ahead, written right after `now` unchanged
};

// When `text` is a pointer event, takes the events already waiting (never waits): one of the
// same route replaces the held one, one that `deliver` refuses is dropped, a lag is passed over,
// and any other event stops the look-ahead and becomes `next`.
CoalescedEvents coalesce_outgoing_pointer_events(EventText text, EventReceiver& events,
                                                 const DeliveryCheck& deliver);

// Everything the session hands its writer.
struct WriterInputs {
  EventReceiver events;
  EventReceiver revocations;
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

// A speaker-audio media frame ("TXMP", kind 6, flags at most 4) whose time stamp lies more than
// kStaleSpeakerAudio behind `now`: the phone would play it too late, so it is not sent. A time
// stamp in the future is never stale, nor is any frame when the clock reads before 1970.
inline constexpr std::chrono::microseconds kStaleSpeakerAudio{60'000};
bool is_stale_camera_audio_frame(std::span<const std::uint8_t> frame,
                                 std::chrono::system_clock::time_point now);

// True while the token is still a key of the paired-device registry.
bool is_still_paired(const state::CompanionState& state, const std::string& token);

// A writer that is behind sends at most this many events in one gathered write; the rest waits
// for the next pass, so that revocations and renewals are not held back by a long backlog.
inline constexpr std::size_t kMostEventsPerWrite = 64;

// Appends the header of one unmasked, final websocket text frame of `size` payload bytes (the
// server never masks).
void append_text_frame_header(std::string& out, std::size_t size);
// The first `count` texts as complete text frames, one after the other.
std::string text_frames(const std::vector<EventText>& texts, std::size_t count);

// The layer under a server websocket stream that lets the writer put several complete frames on
// the wire in the same write as the stream's next frame of its own: a writer that is behind then
// pays one write for its whole backlog instead of one per message, each message still its own
// frame and in order. The frames are armed with the payload of the message the websocket stream
// is about to write; they go out right before the first write that carries that payload, which is
// the start of that message's frame, so a ping or pong the stream writes meanwhile never has
// foreign bytes put inside it.
template <typename Next>
class LeadingFramesStream {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  explicit LeadingFramesStream(Next next) : next_(std::move(next)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // `frames` (complete frames) go out ahead of the frame whose payload starts at `payload`.
  void lead_frame_with(const void* payload, std::string frames) {
    payload_ = payload;
    leading_ = std::move(frames);
  }
  // True until the frames were handed to the transport along with their message.
  bool leading_pending() const noexcept { return payload_ != nullptr; }
  void drop_leading() noexcept {
    payload_ = nullptr;
    leading_.clear();
  }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        LeadingWrite<Buffers>{this, buffers}, token, next_);
  }

 private:
  // One write_some of the websocket stream. Carrying the armed payload, it first writes the
  // leading frames (gathered with the stream's own bytes, as often as a partial write needs) and
  // answers only the count of the stream's own bytes, never 0 without an error.
  template <typename Buffers>
  struct LeadingWrite {
    LeadingFramesStream* stream;
    Buffers buffers;
    bool leading = false;

    template <typename Self>
    void operator()(Self& self) {
      leading = stream->payload_ != nullptr && carries(stream->payload_);
      if (leading) stream->payload_ = nullptr;
      write(self);
    }

    template <typename Self>
    void operator()(Self& self, boost::system::error_code error, std::size_t written) {
      if (!leading) return self.complete(error, written);
      if (error) {
        stream->leading_.clear();
        return self.complete(error, 0);
      }
      const std::size_t ahead = stream->leading_.size();
      if (written <= ahead) {
        stream->leading_.erase(0, written);
        return write(self);
      }
      stream->leading_.clear();
      self.complete(error, written - ahead);
    }

    template <typename Self>
    void write(Self& self) {
      auto& next = stream->next_;
      if (leading && !stream->leading_.empty()) {
        const auto gathered =
            boost::beast::buffers_cat(boost::asio::buffer(stream->leading_), buffers);
        next.async_write_some(gathered, std::move(self));
        return;
      }
      leading = false;
      next.async_write_some(buffers, std::move(self));
    }

    bool carries(const void* payload) const {
      const auto end = boost::asio::buffer_sequence_end(buffers);
      for (auto at = boost::asio::buffer_sequence_begin(buffers); at != end; ++at) {
        if (boost::asio::const_buffer(*at).data() == payload) return true;
      }
      return false;
    }
  };

  Next next_;
  const void* payload_ = nullptr;
  std::string leading_;
};

// The websocket stream tears the connection down through the layer beneath.
template <typename Next>
void teardown(boost::beast::role_type role, LeadingFramesStream<Next>& stream,
              boost::system::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), error);
}

template <typename Next, typename Handler>
void async_teardown(boost::beast::role_type role, LeadingFramesStream<Next>& stream,
                    Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

namespace detail {

inline constexpr auto nothrow_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);

template <typename Websocket>
boost::asio::awaitable<bool> write_text(Websocket& socket, std::string_view text) {
  socket.text(true);
  auto buffer = boost::asio::buffer(text.data(), text.size());
  auto [error, written] = co_await socket.async_write(buffer, nothrow_awaitable);
  (void)written;
  co_return !error;
}

template <typename Websocket>
boost::asio::awaitable<bool> write_binary(Websocket& socket, const state::BinaryFrame& frame) {
  socket.binary(true);
  auto buffer = boost::asio::buffer(frame.data(), frame.size());
  auto [error, written] = co_await socket.async_write(buffer, nothrow_awaitable);
  (void)written;
  socket.text(true);
  co_return !error;
}

// Writes the texts in order, each its own message. Over a LeadingFramesStream the whole run goes
// out in one gathered write; over any other stream one write each.
template <typename Websocket>
boost::asio::awaitable<bool> write_texts(Websocket& socket, const std::vector<EventText>& texts) {
  if constexpr (requires { socket.next_layer().lead_frame_with(nullptr, std::string()); }) {
    // An empty last message has no payload to mark its frame: it goes one write at a time.
    if (texts.size() > 1 && !texts.back()->empty()) {
      auto& layer = socket.next_layer();
      layer.lead_frame_with(texts.back()->data(), text_frames(texts, texts.size() - 1));
      const bool written = co_await write_text(socket, *texts.back());
      // Frames that never left mean lost messages: the writer ends as after a failed write.
      const bool whole = written && !layer.leading_pending();
      layer.drop_leading();
      co_return whole;
    }
  }
  for (const auto& text : texts) {
    if (!co_await write_text(socket, *text)) co_return false;
  }
  co_return true;
}

template <typename Websocket>
boost::asio::awaitable<void> close_with(Websocket& socket,
                                        boost::beast::websocket::close_reason reason) {
  auto [error] = co_await socket.async_close(reason, nothrow_awaitable);
  (void)error;
}

}  // namespace detail

// Runs on the socket's strand until the session stops it, a write fails, the event subscription
// lags (the websocket is closed with kLaggedCloseCode) or the client's token is revoked
// ("device.revoked", then a close without a status code). Writes no log line.
template <typename Websocket>
boost::asio::awaitable<void> run_client_writer(std::shared_ptr<Websocket> socket,
                                               std::shared_ptr<WriterControl> control,
                                               WriterInputs inputs) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  const auto& state = inputs.state;
  const DeliveryCheck deliver = [&](const std::string&, const state::EventSummary& summary) {
    return state::should_deliver_to_client(state, inputs.token, summary);
  };
  // Renewals follow the state's clock; the wait below turns the time left into a real deadline.
  auto next_renewal = state.clock->steady_now() + inputs.renewal_period;
  std::minstd_rand order(std::random_device{}());

  enum class Outcome { idle, busy, end };

  auto revoked = [&]() -> asio::awaitable<void> {
    (void)co_await detail::write_text(*socket, kDeviceRevokedText);
    const websocket::close_reason without_code{};
    co_await detail::close_with(*socket, without_code);
  };

  // A writer that is behind takes everything already waiting (up to kMostEventsPerWrite) and
  // writes it at once.
  std::vector<EventText> batch;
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
      {
        std::optional<state::EventSummary> scratch;
        if (!deliver(*received.message, summary_of(received.message, scratch))) continue;
      }
      auto coalesced =
          coalesce_outgoing_pointer_events(std::move(received.message), inputs.events, deliver);
      batch.push_back(std::move(coalesced.now));
      if (coalesced.next) batch.push_back(std::move(*coalesced.next));
    }
    if (ending == runtime::ReceiveStatus::lagged) {
      {
        const websocket::close_reason lagged(kLaggedCloseCode);
        co_await detail::close_with(*socket, lagged);
      }
      co_return Outcome::end;
    }
    if (!batch.empty() && !co_await detail::write_texts(*socket, batch)) co_return Outcome::end;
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
    const bool written = co_await detail::write_binary(*socket, *received.message);
    co_return written ? Outcome::busy : Outcome::end;
  };

  auto take_renewal = [&]() -> asio::awaitable<Outcome> {
    if (!inputs.secure || state.clock->steady_now() < next_renewal) co_return Outcome::idle;
    next_renewal += inputs.renewal_period;
    const auto offer = state::create_fast_lane_session(state, inputs.token, inputs.connection_id,
                                                       inputs.fast_lane_port);
    const std::string text = state::transport_ready_text(offer, "wss-pinned");
    if (!co_await detail::write_text(*socket, text)) co_return Outcome::end;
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
    auto [error] = co_await control->wake.async_wait(detail::nothrow_awaitable);
    (void)error;
    inputs.events.cancel_notify();
    inputs.revocations.cancel_notify();
    inputs.frames.cancel_notify();
  }
  control->ended = true;
}

}  // namespace tessarix::server
