// Computers that paired with this one and connect to its server: admitting one on its hello and
// fitting it into the arrangement, keeping the neighbours' displays current, and the order in
// which everything a connection carried is undone when an inbound connection or an outgoing
// session ends. The websocket itself (reading the hello, answering "computer.displays.get") is
// the server's; the link task calls the session side.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/link_state.h"
#include "records/computer_link_records.h"

namespace tessarix::computer_link {

inline constexpr std::string_view kInvalidLinkedComputerHello =
    "Invalid linked computer identity or displays";
inline constexpr std::string_view kTooManyLinkedComputers = "Too many linked computers";
inline constexpr std::string_view kInboundLockPoisoned =
    "poisoned lock: another task failed inside";
// A hello names a computer with a name of at most this many bytes (after trimming white space it
// must not be empty).
inline constexpr std::size_t kMaxLinkedComputerNameBytes = 120;

// A linked computer's "client.hello" as the websocket session hands it over: what the message
// said, and the session's own device token and connection identifier.
struct LinkedComputerHello {
  std::string computer_id;
  std::string computer_name;
  std::string device_token;
  std::string connection_id;
  records::DisplayTopology topology;
  // The sender's own arrangement, when the hello carried one that reads.
  std::optional<records::ComputerLayout> layout;
};

// Registers the computer as an inbound neighbour (replacing an earlier connection of the same
// computer), places it in the arrangement when it is new there, then publishes the peers and
// shares the arrangement with every neighbour. The caller holds the update lock. Refusals:
// kInvalidLinkedComputerHello, kTooManyLinkedComputers, kInboundLockPoisoned; an arrangement or
// storage error is answered too, but the computer then stays registered.
std::expected<void, std::string> accept_linked_computer_hello(const ComputerConnections& links,
                                                              LinkedComputerHello hello);

// The displays of "computer.displays.get" from the inbound computer with this device token. An
// unusable topology, an unknown token or an unchanged topology changes and publishes nothing.
void update_inbound_topology(const ComputerConnections& links, std::string_view device_token,
                             records::DisplayTopology topology);

// The displays of "computer.displays" heard by the session of `id`; the same rules.
void update_session_topology(const ComputerConnections& links, std::string_view id,
                             records::DisplayTopology topology);

// The websocket of any client ended. Removes only the inbound entries made by that very
// connection (a newer connection of the same computer stays), releases and hands back what each
// removed computer held, drops the routes through it, and publishes the peers in every case.
void drop_inbound_computer(const ComputerConnections& links, std::string_view device_token,
                           std::string_view connection_id);

// An outgoing session's connection ended: clears `connected`; when it had been set, releases and
// hands back what the computer held; drops the routes through it; publishes the peers when
// either happened. Runs without the update lock. The session stays in `sessions`.
void drop_linked_session(const ComputerConnections& links, std::string_view id,
                         std::atomic<bool>& connected);

}  // namespace tessarix::computer_link
