// Who may hold a connection before anything about it is known: caps on the connections each
// listener and each source address hold at once, counted from the accept to the close; the TLS
// handshakes in progress and each address's share of them; which waiting connection gives way
// when a listener or the handshakes are full; and the end of a burst of connections, when the
// memory they held is worth giving back. The listeners and the connections ask the gate; what a
// connection then proves (a token) is the sessions' business.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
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
// One address holds at most this fraction of one listener's places (an eighth): it takes this many
// addresses to fill a listener, and a full one then closes a waiting connection of the address
// that holds the most, so a handful of machines renewing idle connections never keep out a new
// one.
inline constexpr std::size_t kAddressesToFillAListener = 8;
// Connections a full listener has closed to make room, and that have not ended yet, may stand
// beside its cap up to this many; their descriptors come out of kDescriptorsKeptFree.
inline constexpr std::size_t kMostPlacesGivenUp = 16;
// TLS handshakes in progress at one moment, all clients together: a ClientHello that never
// finishes holds a TLS session's buffers until the handshake time limit. When they are all
// taken, the address that holds the most gives up its oldest for a newcomer.
inline constexpr std::size_t kMostPendingHandshakes = 64;
// One address's share of them, well below the cap: a phone, a tablet or a linked computer shake
// hands a few at a time. An address that asks for more gives up its own oldest unfinished one,
// so that one machine can never hold the handshakes every other client waits for.
inline constexpr std::size_t kMostPendingHandshakesPerSource = 8;
// Descriptors the process needs besides its connections: the UDP lanes, the listeners, the
// configuration files, the blocking pool's reads, the OBS and lookup clients, the X display, the
// camera bridge, the watch on the network's addresses.
inline constexpr std::uint64_t kDescriptorsKeptFree = 128;
// Of those, the most the camera bridge may hold at once (its listener, its readers, a connection
// accepted only to be closed, and a question to the kernel about a peer); the bridge caps its
// readers to fit, so that no number of local connections to it can take the listeners' share.
inline constexpr std::uint64_t kCameraBridgeDescriptors = 8;

struct ConnectionCaps {
  std::size_t per_listener = kMostConnectionsPerListener;
  std::size_t per_source = kMostConnectionsPerSource;
  // What one address may hold of one listener (besides per_source, on both together).
  std::size_t per_source_on_listener = kMostConnectionsPerSource;
  std::size_t pending_handshakes = kMostPendingHandshakes;
  std::size_t pending_handshakes_per_source = kMostPendingHandshakesPerSource;

  friend bool operator==(const ConnectionCaps&, const ConnectionCaps&) = default;
};

// What each io context of the runtime holds open for itself, beside what kDescriptorsKeptFree
// covers: its epoll instance, the eventfd that interrupts the wait and the timerfd of its timers.
inline constexpr std::uint64_t kDescriptorsPerIoContext = 3;

// The caps under a limit of `descriptor_limit` open descriptors in a process whose runtime runs
// `io_contexts` io contexts: the two listeners share what is left after kDescriptorsKeptFree and
// the contexts' own descriptors (at most kMostConnectionsPerListener each), so that accepting
// never fails for want of a descriptor; the per-source cap never exceeds a listener's, and one
// address's share of a listener is a kAddressesToFillAListener-th of it (at least one).
ConnectionCaps connection_caps_for(std::uint64_t descriptor_limit, std::size_t io_contexts);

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
  // Shuts a waiting connection's socket down. The gate never calls it itself: it posts it to the
  // connection's strand, where it runs only while the wait it came with still lasts.
  using ShutDown = std::function<void()>;

  ConnectionGate(ConnectionCaps caps, std::shared_ptr<const runtime::Clock> clock,
                 BurstEnded burst_ended);
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  class Slot;
  class Waiting;

  // A slot for a connection just accepted on `listener` from `source`; none when the source
  // already holds its cap or its share of the listener, or when the listener is full and no
  // address that holds more of it than `source` has a connection waiting to give way (the
  // caller closes the connection at once). A full listener gives up the connection that has
  // waited longest among those of the address holding the most.
  std::optional<Slot> admit(ListenerKind listener, const boost::asio::ip::address& source);

  // The memory was given back: the next burst counts from the connections live now.
  void gave_back();

  // IPv4 sources are counted by address; IPv6 ones by their /64, since one machine may take any
  // address of its network's prefix.
  using SourceKey = boost::asio::ip::address_v6::bytes_type;
  static SourceKey key_of(const boost::asio::ip::address& source);

  std::size_t live() const;
  std::size_t live_on(ListenerKind listener) const;
  std::size_t pending_handshakes() const;
  const ConnectionCaps& caps() const { return caps_; }

 private:
  using PlaceId = std::uint64_t;
  // Waits in the order they began, oldest first.
  using WaitQueue = std::map<std::uint64_t, PlaceId>;

  enum class WaitingFor : std::uint8_t { nothing, request, handshake };

  struct Place {
    ListenerKind listener;
    SourceKey source;
    // The place of its accept among the waits: a handshake waits from the accept on, and its
    // connection's own io thread may start the handshake later than a newer connection's does.
    std::uint64_t accepted_as = 0;
    WaitingFor waiting = WaitingFor::nothing;
    std::uint64_t waiting_since = 0;
    // Posts the connection's shut-down to its strand; set while it waits.
    std::function<void()> give_up{};
    // The gate gave the place to another: the connection is on its way out.
    bool given_up = false;
  };

  struct SourceLoad {
    std::size_t connections = 0;
    std::array<std::size_t, 2> on_listener{};
    std::array<std::size_t, 2> given_up{};  // of on_listener: on their way out
    std::array<WaitQueue, 2> waiting;       // per listener: requests and handshakes
    WaitQueue handshakes;
  };

  std::optional<Waiting> start_waiting(PlaceId id, WaitingFor what,
                                       boost::asio::any_io_executor strand, ShutDown shut_down);
  void stop_waiting(PlaceId id);
  // The place that gives way for a newcomer from `newcomer`: the one waiting longest among those
  // of the address holding the most of `listener`'s places not given up yet (or, for
  // `handshakes`, of the handshakes), when that address holds more than the newcomer's.
  std::optional<PlaceId> give_way_for(const SourceKey& newcomer, ListenerKind listener,
                                      bool handshakes) const;
  void give_up(PlaceId id);
  void end_wait(Place& place);
  void release(PlaceId id);
  friend class Slot;
  friend class Waiting;

  const ConnectionCaps caps_;
  const std::shared_ptr<const runtime::Clock> clock_;
  const BurstEnded burst_ended_;

  mutable std::mutex mutex_;
  std::array<std::size_t, 2> per_listener_{};
  std::array<std::size_t, 2> given_up_on_listener_{};
  std::map<SourceKey, SourceLoad> per_source_;
  std::map<PlaceId, Place> places_;
  PlaceId next_place_ = 0;
  std::uint64_t next_wait_ = 0;
  std::size_t pending_handshakes_ = 0;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;
  bool give_back_pending_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_give_back_;
};

// The place of one admitted connection, freed when the slot is destroyed; it keeps the gate.
class ConnectionGate::Slot {
 public:
  Slot(Slot&& other) noexcept;
  Slot& operator=(Slot&&) = delete;
  ~Slot();

  // The connection waits for its client's next request until the returned wait ends. Meanwhile
  // a full listener may give it up for a newcomer: `shut_down` then runs on `strand`. A
  // connection given up before it waits again is shut down as soon as it does.
  Waiting wait_for_request(boost::asio::any_io_executor strand, ShutDown shut_down);
  // A place among the TLS handshakes in progress, for as long as the returned wait lasts, with
  // the same shut-down when the handshake must give way; none when they are all taken and no
  // address holds more of them than this one (the caller closes the connection). An address
  // past its share gives up its own oldest, counted from the accept: none either when this
  // connection is the oldest.
  std::optional<Waiting> start_handshake(boost::asio::any_io_executor strand, ShutDown shut_down);

 private:
  friend class ConnectionGate;
  Slot(std::shared_ptr<ConnectionGate> gate, PlaceId id) : gate_(std::move(gate)), id_(id) {}

  std::shared_ptr<ConnectionGate> gate_;  // empty once moved from
  PlaceId id_;
};

// One wait of a connection, ended when it is destroyed, on the connection's strand.
class ConnectionGate::Waiting {
 public:
  Waiting(Waiting&& other) noexcept;
  Waiting& operator=(Waiting&&) = delete;
  ~Waiting();

 private:
  friend class ConnectionGate;
  Waiting(std::shared_ptr<ConnectionGate> gate, PlaceId id, std::shared_ptr<bool> lasts)
      : gate_(std::move(gate)), id_(id), lasts_(std::move(lasts)) {}

  std::shared_ptr<ConnectionGate> gate_;  // empty once moved from
  PlaceId id_;
  // Read by the posted shut-down on the same strand: false once the wait has ended.
  std::shared_ptr<bool> lasts_;
};

// The gate of a running server: at a burst's end, after the delay, the free memory is given back
// on the blocking pool (platform::give_back_free_memory).
std::shared_ptr<ConnectionGate> make_connection_gate(ServerRuntime& server_runtime,
                                                     ConnectionCaps caps,
                                                     std::shared_ptr<const runtime::Clock> clock);

}  // namespace tessarix::server
