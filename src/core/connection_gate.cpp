// The connection caps, the waits that give way to newcomers, the burst bookkeeping, and the
// give-back of a running server.
#include "core/connection_gate.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process_resources.h"
#include "core/server_runtime.h"

namespace tessarix::server {
namespace {

namespace ip = boost::asio::ip;

std::size_t index_of(ListenerKind listener) {
  return listener == ListenerKind::plain ? 0 : 1;
}

// The timer only waits; when to give back was decided by the gate from its clock.
asio::awaitable<void> give_back_after(std::shared_ptr<ConnectionGate> gate,
                                      runtime::BlockingPool& blocking,
                                      std::chrono::steady_clock::duration delay) {
  asio::steady_timer wait(co_await asio::this_coro::executor, delay);
  auto [ignored] = co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ignored;
  asio::post(blocking, [gate = std::move(gate)] {
    platform::give_back_free_memory();
    gate->gave_back();
  });
}

}  // namespace

ConnectionCaps connection_caps_for(std::uint64_t descriptor_limit, std::size_t io_contexts) {
  // Saturating: a limit below what the process needs for itself still leaves one place each.
  const std::uint64_t own =
      kDescriptorsKeptFree + kDescriptorsPerIoContext * static_cast<std::uint64_t>(io_contexts);
  const std::uint64_t usable = descriptor_limit > own ? descriptor_limit - own : 0;
  const auto per_listener = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(usable / 2, 1, kMostConnectionsPerListener));
  const auto per_source = std::min(kMostConnectionsPerSource, per_listener);
  const auto share =
      std::clamp<std::size_t>(per_listener / kAddressesToFillAListener, 1, per_source);
  return ConnectionCaps{per_listener, per_source, share, kMostPendingHandshakes,
                        kMostPendingHandshakesPerSource};
}

ConnectionGate::ConnectionGate(ConnectionCaps caps, std::shared_ptr<const runtime::Clock> clock,
                               BurstEnded burst_ended)
    : caps_(caps), clock_(std::move(clock)), burst_ended_(std::move(burst_ended)) {}

ConnectionGate::SourceKey ConnectionGate::key_of(const ip::address& source) {
  // An IPv4 peer counts as its mapped form, as a dual-stack listener would see it.
  if (source.is_v4()) return ip::make_address_v6(ip::v4_mapped, source.to_v4()).to_bytes();
  auto bytes = source.to_v6().to_bytes();
  if (source.to_v6().is_v4_mapped()) return bytes;
  std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
  return bytes;
}

std::optional<ConnectionGate::Slot> ConnectionGate::admit(ListenerKind listener,
                                                          const ip::address& source) {
  const auto key = key_of(source);
  const auto at = index_of(listener);
  std::lock_guard lock(mutex_);
  if (const auto found = per_source_.find(key); found != per_source_.end()) {
    const SourceLoad& load = found->second;
    if (load.connections >= caps_.per_source) return std::nullopt;
    if (load.on_listener[at] >= caps_.per_source_on_listener) return std::nullopt;
  }
  // The places given up are on their way out: a newcomer may take one before it has ended.
  if (per_listener_[at] - given_up_on_listener_[at] >= caps_.per_listener) {
    if (given_up_on_listener_[at] >= kMostPlacesGivenUp) return std::nullopt;
    const auto giving_way = give_way_for(key, listener, false);
    if (!giving_way) return std::nullopt;
    give_up(*giving_way);
  }
  SourceLoad& load = per_source_[key];
  ++load.connections;
  ++load.on_listener[at];
  ++per_listener_[at];
  const PlaceId id = next_place_++;
  places_.emplace(id, Place{.listener = listener, .source = key, .accepted_as = next_wait_++});
  ++live_;
  peak_ = std::max(peak_, live_);
  return Slot(shared_from_this(), id);
}

std::optional<ConnectionGate::PlaceId> ConnectionGate::give_way_for(const SourceKey& newcomer,
                                                                    ListenerKind listener,
                                                                    bool handshakes) const {
  const auto at = index_of(listener);
  const auto held_by = [&](const SourceLoad& load) {
    return handshakes ? load.handshakes.size() : load.on_listener[at] - load.given_up[at];
  };
  const auto found = per_source_.find(newcomer);
  // Only an address that holds more than the newcomer's gives way: equals never take turns
  // closing each other.
  std::size_t most = found == per_source_.end() ? 0 : held_by(found->second);
  const WaitQueue* chosen = nullptr;
  for (const auto& [key, load] : per_source_) {
    const WaitQueue& queue = handshakes ? load.handshakes : load.waiting[at];
    if (queue.empty()) continue;
    const auto held = held_by(load);
    const bool holds_more = held > most;
    const bool waited_longer =
        chosen != nullptr && held == most && queue.begin()->first < chosen->begin()->first;
    if (!holds_more && !waited_longer) continue;
    chosen = &queue;
    most = held;
  }
  if (chosen == nullptr) return std::nullopt;
  return chosen->begin()->second;
}

void ConnectionGate::end_wait(Place& place) {
  SourceLoad& load = per_source_.at(place.source);
  load.waiting[index_of(place.listener)].erase(place.waiting_since);
  if (place.waiting == WaitingFor::handshake) {
    load.handshakes.erase(place.waiting_since);
    --pending_handshakes_;
  }
  place.waiting = WaitingFor::nothing;
  place.give_up = nullptr;
}

void ConnectionGate::give_up(PlaceId id) {
  Place& place = places_.at(id);
  auto shut_down = std::move(place.give_up);
  end_wait(place);
  place.given_up = true;
  ++given_up_on_listener_[index_of(place.listener)];
  ++per_source_.at(place.source).given_up[index_of(place.listener)];
  shut_down();
}

std::optional<ConnectionGate::Waiting> ConnectionGate::start_waiting(PlaceId id, WaitingFor what,
                                                                     asio::any_io_executor strand,
                                                                     ShutDown shut_down) {
  auto lasts = std::make_shared<bool>(true);
  // Posted, never run here: the connection's objects belong to its strand, and the wait may have
  // ended (its socket closed) by the time the gate decides.
  auto post_shut_down = [strand = std::move(strand), lasts, shut_down = std::move(shut_down)] {
    asio::post(strand, [lasts, shut_down] {
      if (*lasts) shut_down();
    });
  };
  std::lock_guard lock(mutex_);
  Place& place = places_.at(id);
  if (place.given_up) {
    // Given up while it was busy with a request: it goes as soon as it waits again.
    post_shut_down();
    return Waiting(shared_from_this(), id, std::move(lasts));
  }
  SourceLoad& load = per_source_.at(place.source);
  const auto order = what == WaitingFor::handshake ? place.accepted_as : next_wait_++;
  if (what == WaitingFor::handshake) {
    if (load.handshakes.size() >= caps_.pending_handshakes_per_source && !load.handshakes.empty()) {
      // The oldest gives way, and that may be this one: accepted before all the others, it came
      // to its handshake last.
      if (order < load.handshakes.begin()->first) return std::nullopt;
      give_up(load.handshakes.begin()->second);
    } else if (pending_handshakes_ >= caps_.pending_handshakes) {
      const auto giving_way = give_way_for(place.source, place.listener, true);
      if (!giving_way) return std::nullopt;
      give_up(*giving_way);
    }
    load.handshakes.emplace(order, id);
    ++pending_handshakes_;
  }
  load.waiting[index_of(place.listener)].emplace(order, id);
  place.waiting = what;
  place.waiting_since = order;
  place.give_up = std::move(post_shut_down);
  return Waiting(shared_from_this(), id, std::move(lasts));
}

void ConnectionGate::stop_waiting(PlaceId id) {
  std::lock_guard lock(mutex_);
  Place& place = places_.at(id);
  if (place.waiting != WaitingFor::nothing) end_wait(place);
}

void ConnectionGate::release(PlaceId id) {
  std::optional<std::chrono::steady_clock::duration> give_back_in;
  {
    std::lock_guard lock(mutex_);
    const auto found = places_.find(id);
    Place& place = found->second;
    if (place.waiting != WaitingFor::nothing) end_wait(place);
    const auto at = index_of(place.listener);
    --per_listener_[at];
    if (place.given_up) --given_up_on_listener_[at];
    if (const auto source = per_source_.find(place.source); --source->second.connections == 0) {
      per_source_.erase(source);
    } else {
      --source->second.on_listener[at];
      if (place.given_up) --source->second.given_up[at];
    }
    places_.erase(found);
    --live_;
    const bool burst_ended = peak_ - live_ >= kBurstConnections && live_ <= peak_ / 4;
    if (burst_ended && !give_back_pending_) {
      give_back_pending_ = true;
      std::chrono::steady_clock::duration delay = kGiveBackSettle;
      if (last_give_back_) {
        delay = std::max(delay, *last_give_back_ + kGiveBackInterval - clock_->steady_now());
      }
      give_back_in = delay;
    }
  }
  if (give_back_in && burst_ended_) burst_ended_(*this, *give_back_in);
}

void ConnectionGate::gave_back() {
  std::lock_guard lock(mutex_);
  last_give_back_ = clock_->steady_now();
  peak_ = live_;
  give_back_pending_ = false;
}

std::size_t ConnectionGate::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::size_t ConnectionGate::live_on(ListenerKind listener) const {
  std::lock_guard lock(mutex_);
  return per_listener_[index_of(listener)];
}

std::size_t ConnectionGate::pending_handshakes() const {
  std::lock_guard lock(mutex_);
  return pending_handshakes_;
}

ConnectionGate::Slot::Slot(Slot&& other) noexcept = default;

ConnectionGate::Slot::~Slot() {
  if (gate_) gate_->release(id_);
}

ConnectionGate::Waiting ConnectionGate::Slot::wait_for_request(asio::any_io_executor strand,
                                                               ShutDown shut_down) {
  // A request is never refused its wait; only a handshake may find no place.
  return std::move(
      *gate_->start_waiting(id_, WaitingFor::request, std::move(strand), std::move(shut_down)));
}

std::optional<ConnectionGate::Waiting> ConnectionGate::Slot::start_handshake(
    asio::any_io_executor strand, ShutDown shut_down) {
  return gate_->start_waiting(id_, WaitingFor::handshake, std::move(strand), std::move(shut_down));
}

ConnectionGate::Waiting::Waiting(Waiting&& other) noexcept = default;

ConnectionGate::Waiting::~Waiting() {
  if (!gate_) return;
  *lasts_ = false;
  gate_->stop_waiting(id_);
}

std::shared_ptr<ConnectionGate> make_connection_gate(ServerRuntime& server_runtime,
                                                     ConnectionCaps caps,
                                                     std::shared_ptr<const runtime::Clock> clock) {
  auto burst_ended = [executor = server_runtime.io().get_executor(),
                      &blocking = server_runtime.blocking()](
                         ConnectionGate& gate, std::chrono::steady_clock::duration delay) {
    spawn_detached(executor, give_back_after(gate.shared_from_this(), blocking, delay));
  };
  return std::make_shared<ConnectionGate>(caps, std::move(clock), std::move(burst_ended));
}

}  // namespace tessarix::server
