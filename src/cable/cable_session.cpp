// run_cable_session: the hello and its authentication or the pairing wait, then one loop over the
// session's five sources (the phone's frames, the client events, the token's binary route, the
// revocations and the ticker), waiting on one timer that every source's waker ends. Every rule of
// time reads the state's clock; the timer only sleeps for the time that clock says is left.
#include "cable/cable_session.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <utility>

#include "cable/cable_channel_async.h"
#include "cable/cable_status.h"
#include "dispatch/dispatcher.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/media_frame.h"
#include "records/status_records.h"
#include "records/text_decoding.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "state/departure_hooks.h"
#include "state/device_connection.h"
#include "state/fast_lane_sessions.h"
#include "state/pairing.h"
#include "state/registry.h"
#include "state/snapshot.h"
#include "state/wiring.h"
#include "state/workers.h"

namespace tessarix::cable {

void ClockNudge::nudge() {
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

void ClockNudge::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Instant = std::chrono::steady_clock::time_point;
using records::JsonObject;
using records::JsonValue;

constexpr std::string_view kAndroid = "android";
constexpr std::string_view kHelloType = "client.hello";
constexpr std::string_view kAssetRequestType = "asset.request";
constexpr std::string_view kTrackpadEventType = "trackpad.event";
constexpr std::string_view kClientIdPrefix = "cable-";

// The one timer a session waits on. Every source it waits for is armed with waker(), which ends
// the wait from whichever thread makes the source ready.
class SessionWaits {
 public:
  SessionWaits(const asio::any_io_executor& executor, std::shared_ptr<ClockNudge> nudge)
      : timer_(std::make_shared<asio::steady_timer>(executor)), nudge_(std::move(nudge)) {
    if (nudge_) nudge_->attach(waker());
  }
  SessionWaits(const SessionWaits&) = delete;
  SessionWaits& operator=(const SessionWaits&) = delete;
  ~SessionWaits() {
    if (nudge_) nudge_->attach({});
  }

  std::function<void()> waker() const { return timer_waker(timer_); }

  // Until a waker fires, or for as long as `clock` says is left before `deadline`.
  awaitable<void> wait(const runtime::Clock& clock, std::optional<Instant> deadline) {
    if (deadline) {
      const auto left = *deadline - clock.steady_now();
      timer_->expires_after(std::max(left, std::chrono::steady_clock::duration::zero()));
    } else {
      timer_->expires_at(asio::steady_timer::time_point::max());
    }
    auto [ignored] = co_await timer_->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ignored;
  }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<ClockNudge> nudge_;
};

// What the hello said.
struct Hello {
  JsonValue value;
  std::optional<std::string> token;  // only a text counts
  std::string device_name;
  bool cable_heartbeat = false;
};

bool reads_true(const JsonObject& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value != nullptr && value->as_bool() != nullptr && *value->as_bool();
}

std::optional<std::string> text_of(const JsonObject& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || value->as_text() == nullptr) return std::nullopt;
  return *value->as_text();
}

bool has_type(const JsonValue& message, std::string_view type) {
  const JsonObject* object = message.as_object();
  if (object == nullptr) return false;
  const auto found = text_of(*object, "type");
  return found && *found == type;
}

// None unless the payload is a JSON object of type "client.hello".
std::optional<Hello> read_hello(std::string_view payload) {
  auto parsed = records::parse_json_value_bytes(payload);
  if (!parsed || !has_type(*parsed, kHelloType)) return std::nullopt;
  const JsonObject& object = *parsed->as_object();
  Hello hello;
  hello.token = text_of(object, "token");
  hello.device_name =
      text_of(object, "deviceName").value_or(std::string(state::kDefaultCableDeviceName));
  hello.cable_heartbeat = reads_true(object, "cableHeartbeat");
  hello.value = std::move(*parsed);
  return hello;
}

bool input_diagnostics_on() {
  const char* value = std::getenv(kInputDiagnosticsVariable.data());
  return value != nullptr && std::string_view(value) == "1";
}

// The asset under exactly this id in the companion's asset store. The id is only a key: nothing
// here reads a file, so no id from the phone can reach the disk.
std::optional<state::IconAsset> cached_asset_by_id(const state::CompanionState& state,
                                                   const std::string& id) {
  auto data = state.state->lock();
  const auto found = data->icon_assets.find(id);
  if (found == data->icon_assets.end()) return std::nullopt;
  return found->second;
}

std::string asset_response_text(const state::CompanionState& state, const JsonObject& request) {
  const std::string id = text_of(request, "assetId").value_or(std::string());
  JsonObject response;
  response.insert("type", JsonValue("asset.response"));
  response.insert("assetId", JsonValue(id));
  if (auto asset = cached_asset_by_id(state, id)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(asset->bytes.data());
    response.insert("contentType", JsonValue(std::move(asset->content_type)));
    response.insert("data",
                    JsonValue(records::standard_base64(std::span(bytes, asset->bytes.size()))));
  } else {
    response.insert("error", JsonValue(kAssetNotFound));
  }
  return records::to_compact_text(JsonValue(std::move(response)));
}

// The trackpad events counted for the diagnostics line since the last one.
struct InputCounts {
  std::uint64_t move = 0;
  std::uint64_t click = 0;
  std::uint64_t scroll = 0;
  std::uint64_t button = 0;
  std::uint64_t contact = 0;

  bool any() const { return move != 0 || click != 0 || scroll != 0 || button != 0 || contact != 0; }
  void count(std::string_view event) {
    if (event == "move") ++move;
    if (event == "click") ++click;
    if (event == "scroll") ++scroll;
    if (event == "button") ++button;
    if (event == "contact") ++contact;
  }
};

// The end of an authenticated cable, run once from its destructor on every way out of the
// session: the fast-lane sessions of its client id, its count, what the device held through it
// (its game controller, its camera source, held keys, trackpad mode: as for a websocket, a phone
// pulled out of its cable mid-press must not leave a key down) and last its connection.
class CableDeparture {
 public:
  CableDeparture(state::CompanionState state, std::string token,
                 state::DeviceConnection registration)
      : state_(std::move(state)),
        token_(std::move(token)),
        registration_(std::move(registration)) {}
  CableDeparture(const CableDeparture&) = delete;
  CableDeparture& operator=(const CableDeparture&) = delete;
  ~CableDeparture() {
    if (client_id_) state::remove_fast_lane_sessions_of_connection(state_, *client_id_);
    count_.reset();
    if (state_.gamepad) state::release_virtual_controller(*state_.gamepad, token_);
    state::drop_camera_source(state_, token_);
    state::release_held_input_for(state_, token_);
    state::leave_trackpad_mode(state_, token_);
    state::set_device_connected(std::move(registration_));
  }

  void counted(CableSessionCount count) { count_.emplace(std::move(count)); }
  void owns_fast_lanes_of(std::string client_id) { client_id_ = std::move(client_id); }

 private:
  state::CompanionState state_;
  std::string token_;
  state::DeviceConnection registration_;
  std::optional<CableSessionCount> count_;
  std::optional<std::string> client_id_;
};

// What the loop waits on; dropped before the departure runs.
struct Subscriptions {
  runtime::BroadcastReceiver<records::ClientEvent> events;
  state::BinaryReceiver binary_route;
  runtime::BroadcastReceiver<std::string> revocations;
};

enum class Outcome : std::uint8_t { idle, busy, end };

class CableSession {
 public:
  CableSession(state::CompanionState state, CableReceiver inbound, CableSender outbound,
               std::string platform, SessionWaits& waits)
      : state_(std::move(state)),
        clock_(*state_.clock),
        inbound_(std::move(inbound)),
        outbound_(std::move(outbound)),
        platform_(std::move(platform)),
        waits_(waits) {}

  awaitable<void> run();

 private:
  awaitable<bool> send(std::string_view text) {
    co_return co_await async_send(outbound_, CablePayload(text));
  }
  awaitable<std::optional<CablePayload>> receive_before(Instant deadline);
  awaitable<std::optional<state::CablePairing>> wait_for_cable_pairing();
  // The sends that follow a hello: the snapshot, the shared clipboard item, and on Android a
  // fresh "transport.ready".
  awaitable<bool> send_hello_answers(bool with_ready);
  awaitable<bool> send_transport_ready() {
    last_ready_at_ = clock_.steady_now();
    co_return co_await send(state::cable_transport_ready(state_, token_, *client_id_));
  }

  awaitable<Outcome> take_inbound();
  awaitable<Outcome> handle_media_frame(const CablePayload& frame);
  awaitable<Outcome> handle_text(CablePayload text);
  awaitable<Outcome> take_event();
  awaitable<Outcome> take_binary_frame();
  awaitable<Outcome> take_revocation();
  awaitable<Outcome> take_tick();

  state::CompanionState state_;
  const runtime::Clock& clock_;
  CableReceiver inbound_;
  CableSender outbound_;
  std::string platform_;
  SessionWaits& waits_;

  std::string token_;
  std::string device_name_;
  bool cable_heartbeat_ = false;
  std::optional<std::string> client_id_;
  Instant last_input_at_{};
  Instant last_ready_at_{};
  Instant next_tick_{};
  bool diagnostics_ = false;
  InputCounts counts_;
  std::optional<Subscriptions> subscriptions_;
};

awaitable<std::optional<CablePayload>> CableSession::receive_before(Instant deadline) {
  while (true) {
    auto received = inbound_.try_receive();
    if (received) co_return std::move(*received);
    if (received.error() == ReceiveRefusal::closed) co_return std::nullopt;
    if (clock_.steady_now() >= deadline) co_return std::nullopt;
    inbound_.notify_when_ready(waits_.waker());
    co_await waits_.wait(clock_, deadline);
    inbound_.cancel_notify();
  }
}

awaitable<std::optional<state::CablePairing>> CableSession::wait_for_cable_pairing() {
  const Instant limit = clock_.steady_now() + kCablePairingLimit;
  Instant next_tick = clock_.steady_now();  // the first keepalive at once
  Instant quiet_until = clock_.steady_now() + kCablePairingQuiet;
  while (true) {
    const Instant now = clock_.steady_now();
    if (now >= limit) co_return std::nullopt;
    bool stirred = false;
    // What the phone sends meanwhile is not read; it only puts the next attempt off.
    while (true) {
      auto received = inbound_.try_receive();
      if (!received && received.error() == ReceiveRefusal::closed) co_return std::nullopt;
      if (!received) break;
      stirred = true;
    }
    if (now >= next_tick) {
      while (next_tick <= now) next_tick += kCableTickPeriod;
      if (!co_await send(kTransportKeepaliveText)) co_return std::nullopt;
      stirred = true;
    }
    if (stirred) {
      quiet_until = now + kCablePairingQuiet;
    } else if (now >= quiet_until) {
      if (auto paired = state::pair_usb_device(state_, std::nullopt, device_name_, platform_)) {
        co_return paired;
      }
      quiet_until = now + kCablePairingQuiet;
    }
    // A named local: g++ 12 cannot keep an initializer list alive across a co_await.
    const Instant wake_at = std::min(limit, std::min(next_tick, quiet_until));
    inbound_.notify_when_ready(waits_.waker());
    co_await waits_.wait(clock_, wake_at);
    inbound_.cancel_notify();
  }
}

awaitable<bool> CableSession::send_hello_answers(bool with_ready) {
  if (!co_await send(state::cable_snapshot_text(state_))) co_return false;
  if (auto clipboard_item = state::current_clipboard_event(*state_.clipboard)) {
    if (!co_await send(*clipboard_item)) co_return false;
  }
  if (with_ready && client_id_) co_return co_await send_transport_ready();
  co_return true;
}

awaitable<void> CableSession::run() {
  // Waiting for the hello: anything but a hello in time ends the cable without a word.
  auto first = co_await receive_before(clock_.steady_now() + kHelloLimit);
  if (!first) co_return;
  auto hello = read_hello(*first);
  if (!hello) co_return;
  device_name_ = hello->device_name;
  const bool sent_token = hello->token && !hello->token->empty();

  auto pairing = state::pair_usb_device(state_, hello->token, device_name_, platform_);
  if (!pairing && sent_token) {
    (void)co_await send(kCableDeviceRevokedText);
    co_return;
  }
  if (!pairing) {
    if (!co_await send(kUsbPairingRequiredText)) co_return;
    pairing = co_await wait_for_cable_pairing();
    if (!pairing) co_return;
  }

  // Authenticated.
  token_ = pairing->token;
  co_await server::handle_client_message(state_, token_, records::to_compact_text(hello->value),
                                         true);
  if (pairing->message && !co_await send(*pairing->message)) co_return;
  if (!co_await send_hello_answers(false)) co_return;
  CableDeparture departure(state_, token_, state::update_device_connection(state_, token_, true));
  if (state_.wiring && state_.wiring->cable_status) {
    departure.counted(state_.wiring->cable_status->note_cable_session_opened(platform_));
  }
  if (platform_ == kAndroid) {
    client_id_ = std::string(kClientIdPrefix) + runtime::new_uuid_v4_or_stop().hyphenated();
    departure.owns_fast_lanes_of(*client_id_);
  }
  cable_heartbeat_ = hello->cable_heartbeat;
  last_input_at_ = last_ready_at_ = clock_.steady_now();
  if (client_id_ && !co_await send_transport_ready()) co_return;
  subscriptions_.emplace(Subscriptions{state_.events.subscribe(),
                                       state::route_binary_frame(state_, token_),
                                       state_.revocations.subscribe()});
  next_tick_ = clock_.steady_now();
  diagnostics_ = input_diagnostics_on();
  counts_ = {};

  std::minstd_rand order(std::random_device{}());
  while (true) {
    // A fresh order on every pass, so that no source starves the others.
    int sources[5] = {0, 1, 2, 3, 4};
    std::shuffle(std::begin(sources), std::end(sources), order);
    Outcome outcome = Outcome::idle;
    for (const int source : sources) {
      if (source == 0) outcome = co_await take_inbound();
      if (source == 1) outcome = co_await take_event();
      if (source == 2) outcome = co_await take_binary_frame();
      if (source == 3) outcome = co_await take_revocation();
      if (source == 4) outcome = co_await take_tick();
      if (outcome != Outcome::idle) break;
    }
    if (outcome == Outcome::end) break;
    if (outcome == Outcome::busy) continue;

    auto& subscriptions = *subscriptions_;
    const auto waker = waits_.waker();
    inbound_.notify_when_ready(waker);
    subscriptions.events.notify_when_ready(waker);
    subscriptions.binary_route.notify_when_ready(waker);
    subscriptions.revocations.notify_when_ready(waker);
    co_await waits_.wait(clock_, next_tick_);
    inbound_.cancel_notify();
    subscriptions.events.cancel_notify();
    subscriptions.binary_route.cancel_notify();
    subscriptions.revocations.cancel_notify();
  }
  // The subscriptions go before the departure runs, the binary route's receiving end with them.
  subscriptions_.reset();
}

awaitable<Outcome> CableSession::take_inbound() {
  auto received = inbound_.try_receive();
  if (!received) {
    co_return received.error() == ReceiveRefusal::closed ? Outcome::end : Outcome::idle;
  }
  // Four bytes of magic make a media frame here; the header parse checks the rest.
  if (std::string_view(*received).starts_with(records::kMediaFrameMagic)) {
    co_return co_await handle_media_frame(*received);
  }
  co_return co_await handle_text(std::move(*received));
}

awaitable<Outcome> CableSession::handle_media_frame(const CablePayload& frame) {
  last_input_at_ = clock_.steady_now();
  // A token revoked meanwhile sends nothing more in, whatever the revocation channel said.
  if (!state::is_still_paired(state_, token_)) co_return Outcome::busy;
  auto parsed = records::parse_media_frame_header(std::string_view(frame));
  if (!parsed) co_return Outcome::busy;
  switch (static_cast<records::MediaKind>(parsed->header.kind)) {
    case records::MediaKind::touch_input: {
      auto batch = records::parse_json_value_bytes(parsed->payload);
      if (batch && batch->as_object() != nullptr && state_.wiring && state_.wiring->touch_batch) {
        state_.wiring->touch_batch(state_, token_, *batch->as_object());
      }
      break;
    }
    case records::MediaKind::camera_video:
    case records::MediaKind::microphone_audio:
      if (state_.wiring && state_.wiring->camera_frame) {
        state_.wiring->camera_frame(state_, token_, *parsed);
      }
      break;
    case records::MediaKind::none:
    case records::MediaKind::screen_video:
    case records::MediaKind::unused_5:
    case records::MediaKind::speaker_audio:
      break;
  }
  co_return Outcome::busy;
}

awaitable<Outcome> CableSession::handle_text(CablePayload text) {
  if (!records::is_valid_utf8(std::string_view(text))) co_return Outcome::busy;
  auto parsed = records::parse_json_value_text(text);
  // Text that is not JSON is the dispatcher's to answer; it does not count as a heartbeat.
  if (!parsed) {
    co_await server::handle_client_message(state_, token_, std::move(text), true);
    co_return Outcome::busy;
  }
  last_input_at_ = clock_.steady_now();
  const JsonObject* object = parsed->as_object();
  const auto type = object != nullptr ? text_of(*object, "type") : std::nullopt;

  if (type && *type == kHelloType) {
    const auto token = text_of(*object, "token");
    if (!token || *token != token_) co_return Outcome::end;
    cable_heartbeat_ = reads_true(*object, "cableHeartbeat");
    if (!state::pair_usb_device(state_, token_, device_name_, platform_)) co_return Outcome::end;
    state::stop_cable_bound_sessions(state_, token_);
    subscriptions_->binary_route = state::route_binary_frame(state_, token_);
    co_await server::handle_client_message(state_, token_, std::move(text), true);
    co_return co_await send_hello_answers(true) ? Outcome::busy : Outcome::end;
  }
  if (type && *type == kTrackpadEventType && diagnostics_) {
    counts_.count(text_of(*object, "event").value_or(std::string()));
  }
  if (type && *type == kAssetRequestType) {
    co_return co_await send(asset_response_text(state_, *object)) ? Outcome::busy : Outcome::end;
  }
  co_await server::handle_client_message(state_, token_, std::move(text), true);
  co_return Outcome::busy;
}

awaitable<Outcome> CableSession::take_event() {
  auto received = subscriptions_->events.try_receive();
  switch (received.status) {
    case runtime::ReceiveStatus::empty:
      co_return Outcome::idle;
    // A phone that fell more than a channel behind reconnects to a fresh snapshot rather than
    // go on with a view that misses messages.
    case runtime::ReceiveStatus::lagged:
    case runtime::ReceiveStatus::closed:
      co_return Outcome::end;
    case runtime::ReceiveStatus::message:
      break;
  }
  const auto& event = *received.message;
  if (!state::should_deliver_to_client(state_, token_, event.summary)) co_return Outcome::busy;
  co_return co_await send(event.text) ? Outcome::busy : Outcome::end;
}

awaitable<Outcome> CableSession::take_binary_frame() {
  auto received = subscriptions_->binary_route.try_receive();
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
  const auto& frame = *received.message;
  if (records::is_stale_camera_audio_frame(frame, clock_.system_now())) co_return Outcome::busy;
  const bool sent = co_await async_send(outbound_, CablePayload(frame.begin(), frame.end()));
  co_return sent ? Outcome::busy : Outcome::end;
}

awaitable<Outcome> CableSession::take_revocation() {
  auto received = subscriptions_->revocations.try_receive();
  switch (received.status) {
    case runtime::ReceiveStatus::empty:
    case runtime::ReceiveStatus::closed:
      co_return Outcome::idle;
    case runtime::ReceiveStatus::lagged:
      // The tokens missed may have held this one: the registry tells.
      if (state::is_still_paired(state_, token_)) co_return Outcome::busy;
      break;
    case runtime::ReceiveStatus::message:
      if (*received.message != token_) co_return Outcome::busy;
      break;
  }
  (void)co_await send(kCableDeviceRevokedText);
  co_return Outcome::end;
}

awaitable<Outcome> CableSession::take_tick() {
  const Instant now = clock_.steady_now();
  if (now < next_tick_) co_return Outcome::idle;
  // Ticks missed while the session was busy are skipped, not made up.
  while (next_tick_ <= now) next_tick_ += kCableTickPeriod;

  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - last_input_at_);
  if (cable_heartbeat_ && silent >= kCableHeartbeatSilence) {
    runtime::log_linef("[tessarix-usb] {} stopped replying; closing stale cable session",
                       runtime::log_escaped(platform_));
    co_return Outcome::end;
  }
  if (diagnostics_ && counts_.any()) {
    runtime::log_linef("[tessarix-usb-input] move={} click={} scroll={} button={} contact={}",
                       counts_.move, counts_.click, counts_.scroll, counts_.button,
                       counts_.contact);
    counts_ = {};
  }
  const auto since_ready = std::chrono::duration_cast<std::chrono::seconds>(now - last_ready_at_);
  if (client_id_ && since_ready >= kCableReadyRenewal && !co_await send_transport_ready()) {
    co_return Outcome::end;
  }
  co_return co_await send(kTransportKeepaliveText) ? Outcome::busy : Outcome::end;
}

}  // namespace

awaitable<void> run_cable_session(state::CompanionState state, CableReceiver inbound,
                                  CableSender outbound, std::string platform) {
  co_await run_cable_session(std::move(state), std::move(inbound), std::move(outbound),
                             std::move(platform), nullptr);
}

awaitable<void> run_cable_session(state::CompanionState state, CableReceiver inbound,
                                  CableSender outbound, std::string platform,
                                  std::shared_ptr<ClockNudge> nudge) {
  SessionWaits waits(co_await asio::this_coro::executor, std::move(nudge));
  CableSession session(std::move(state), std::move(inbound), std::move(outbound),
                       std::move(platform), waits);
  co_await session.run();
}

}  // namespace tessarix::cable
