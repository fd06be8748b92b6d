// Who may hold a connection before anything about it is known: caps on the connections each
// listener and each source address hold at once, counted from the accept to the close, and the
// end of a burst of connections, when the memory they held is worth giving back. The listeners
// ask the gate; what a connection then proves (a token) is the sessions' business.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/clock.h"

namespace tessarix::server {

class ServerRuntime;

// One address holds this many connections at once, on both listeners together. A phone, a
// tablet or the desktop's own page keep a websocket and a few requests open; a browser opens at
// most six per host. Past it one machine cannot starve the others, however many idle sockets
// it opens.
inline constexpr std::size_t kMostConnectionsPerSource = 64;
// One listener holds at most this many, however many descriptors the process may open: many
// addresses together can then not take every descriptor, and what thousands of connections
// buffer stays bounded.
inline constexpr std::size_t kMostConnectionsPerListener = 4096;
// Descriptors the process needs besides its connections: the UDP lanes, the listeners, the
// configuration files, the blocking pool's reads, the OBS and lookup clients, the X display, the
// camera bridge.
inline constexpr std::uint64_t kDescriptorsKeptFree = 128;
// Of those, the most the camera bridge may hold at once (its listener, its readers, a connection
// accepted only to be closed, and a question to the kernel about a peer); the bridge caps its
// readers to fit, so that no number of local connections to it can take the listeners' share.
inline constexpr std::uint64_t kCameraBridgeDescriptors = 8;

struct ConnectionCaps {
  std::size_t per_listener = kMostConnectionsPerListener;
  std::size_t per_source = kMostConnectionsPerSource;

  friend bool operator==(const ConnectionCaps&, const ConnectionCaps&) = default;
};

// The caps under a limit of `descriptor_limit` open descriptors: the two listeners share what
// is left after kDescriptorsKeptFree (at most kMostConnectionsPerListener each), so that
// accepting never fails for want of a descriptor; the per-source cap never exceeds a listener's.
ConnectionCaps connection_caps_for(std::uint64_t descriptor_limit);

enum class ListenerKind { plain, secure };

// A burst is over when the live connections have fallen at least this far below their peak
// since the last give-back, and to a quarter of it: only then has enough memory been freed for
// a walk over the heap to be worth it.
inline constexpr std::size_t kBurstConnections = 64;
// Memory is given back at most this often; a burst that ends sooner waits for the rest.
inline constexpr std::chrono::seconds kGiveBackInterval{5};
// The connections of a burst seldom close in the same instant: this long lets most of them go
// before the memory they held is given back.
inline constexpr std::chrono::milliseconds kGiveBackSettle{500};

// Made with std::make_shared (make_connection_gate in a server): every slot keeps its gate.
class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
 public:
  // Called outside the gate's lock when a burst has ended, with how long to wait before giving
  // memory back; whoever gives it back then calls gave_back(). Not called again before that.
  using BurstEnded =
      std::function<void(ConnectionGate& gate, std::chrono::steady_clock::duration delay)>;

  ConnectionGate(ConnectionCaps caps, std::shared_ptr<const runtime::Clock> clock,
                 BurstEnded burst_ended);
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  class Slot;

  // A slot for a connection just accepted on `listener` from `source`; none when the listener or
  // the source already holds its cap (the caller closes the connection at once).
  std::optional<Slot> admit(ListenerKind listener, const boost::asio::ip::address& source);

  // The memory was given back: the next burst counts from the connections live now.
  void gave_back();

  std::size_t live() const;
  std::size_t live_on(ListenerKind listener) const;
  const ConnectionCaps& caps() const { return caps_; }

 private:
  // IPv4 sources are counted by address; IPv6 ones by their /64, since one machine may take any
  // address of its network's prefix.
  using SourceKey = boost::asio::ip::address_v6::bytes_type;
  static SourceKey key_of(const boost::asio::ip::address& source);

  void release(ListenerKind listener, const SourceKey& source);
  friend class Slot;

  const ConnectionCaps caps_;
  const std::shared_ptr<const runtime::Clock> clock_;
  const BurstEnded burst_ended_;

  mutable std::mutex mutex_;
  std::array<std::size_t, 2> per_listener_{};
  std::map<SourceKey, std::size_t> per_source_;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;
  bool give_back_pending_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_give_back_;
};

// The place of one admitted connection, freed when the slot is destroyed; it keeps the gate.
class ConnectionGate::Slot {
 public:
  Slot(Slot&& other) noexcept = default;
  Slot& operator=(Slot&&) = delete;
  ~Slot();

 private:
  friend class ConnectionGate;
  Slot(std::shared_ptr<ConnectionGate> gate, ListenerKind listener, SourceKey source)
      : gate_(std::move(gate)), listener_(listener), source_(source) {}

  std::shared_ptr<ConnectionGate> gate_;  // empty once moved from
  ListenerKind listener_;
  SourceKey source_;
};

// The gate of a running server: at a burst's end, after the delay, the free memory is given back
// on the blocking pool (platform::give_back_free_memory).
std::shared_ptr<ConnectionGate> make_connection_gate(ServerRuntime& server_runtime,
                                                     ConnectionCaps caps,
                                                     std::shared_ptr<const runtime::Clock> clock);

}  // namespace tessarix::server
