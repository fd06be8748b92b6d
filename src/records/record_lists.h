// The lists built in one pass over a live table: argument lists of the open-application action,
// remote-input word lists, second-screen session listings and the walks over the computer-link
// tables. Each takes its source as the caller holds it (under that table's own lock) and never
// fails: an entry the filter refuses is skipped. The tables belong to their owners: the computer
// link keeps its inbound and relay tables in the records declared here, so that its walks are
// these; where an entry holds more than a record (a link session, a second-screen session) the
// owner hands over what the walk reads, or the walk is generic over the owner's table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/computer_link_records.h"
#include "records/json_value.h"
#include "records/status_records.h"

namespace tessarix::records {

// ---- command lines
// ---------------------------------------------------------------------------------

inline constexpr std::string_view kApplicationArgumentsInvalid =
    "application arguments are invalid or too long";

// ---- second screen
// --------------------------------------------------------------------------------

// The status of every session, keyed by the key of its device.
using SecondScreenSessions = std::unordered_map<std::string, SecondScreenStatus>;

struct DisplaySessionItem {
  std::string key;
  SecondScreenStatus status;
};

// Every session, sorted by originX, then originY, then the key's bytes.
std::vector<DisplaySessionItem> collect_display_session_statuses(
    const SecondScreenSessions& sessions);

// Every session of the owner's table (a map from the device's key to its session), in table
// order, for stopping them at exit; the table is left empty.
template <class Sessions>
std::vector<typename Sessions::mapped_type> collect_sessions_to_stop(Sessions& sessions) {
  std::vector<typename Sessions::mapped_type> out;
  out.reserve(sessions.size());
  for (auto& entry : sessions) out.push_back(std::move(entry.second));
  sessions.clear();
  return out;
}

// ---- computer link
// --------------------------------------------------------------------------------

// The linked computers shown to the user: every stored link in stored order, without its token.
std::vector<LinkedComputer> collect_linked_computers(std::span<const StoredComputerLink> links);

// The links left after removing `removed_id` (compared byte for byte), in stored order.
std::vector<StoredComputerLink> collect_links_except(std::span<const StoredComputerLink> links,
                                                     std::string_view removed_id);

// Sorts discovered computers by name (bytes, the shorter text first on a tie); computers with
// the same name keep the order they were found in.
void order_nearby_computers(std::vector<LinkedComputer>& computers);

// The computers of the services resolved during a browse: `computer_of(service)` answers an
// optional LinkedComputer (none for a service without a usable address); sorted by name.
template <class Services, class ComputerOf>
std::vector<LinkedComputer> collect_nearby_computers(const Services& services,
                                                     ComputerOf&& computer_of) {
  std::vector<LinkedComputer> computers;
  for (const auto& service : services) {
    if (std::optional<LinkedComputer> computer = computer_of(service)) {
      computers.push_back(*std::move(computer));
    }
  }
  order_nearby_computers(computers);
  return computers;
}

// This computer's monitors in the order the system enumerates them.
template <class Monitors, class MonitorOf>
std::vector<DisplayMonitor> collect_display_monitors(const Monitors& monitors,
                                                     MonitorOf&& monitor_of) {
  std::vector<DisplayMonitor> out;
  for (const auto& monitor : monitors) out.push_back(monitor_of(monitor));
  return out;
}

struct AreaRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const AreaRect&, const AreaRect&) = default;
};

// The space taken in the arrangement: this computer's own area (0, 0, 1, 1) first, then every
// placement in layout order. The arrangement asks only while fewer than 5 computers are placed.
std::vector<AreaRect> collect_occupied_areas(const ComputerLayout& layout);

// A computer that paired with this one and is connected to its server.
struct InboundComputer {
  std::string name;
  std::string device_token;
  // Tells two connections of the same token apart: a reconnect's entry outlives the old
  // connection's end.
  std::string connection_id;
  DisplayTopology topology;
};

// A computer reached only through a neighbour.
struct RelayRoute {
  std::string via;  // the neighbour: a session or an inbound computer
  std::string name;
  DisplayTopology topology;
  std::uint8_t hops = 2;
};

// What the walks need of an outgoing link session, as its owner reads it while it holds the
// session table: whether its connection is up, and the other computer's displays once known.
struct ComputerSession {
  bool connected = false;
  std::optional<DisplayTopology> topology;
};

// Keyed by computer id. Ordered, so that every listing the desktop shows comes out the same way
// each time; the transparent comparison finds an entry by a view of its id.
using InboundComputers = std::map<std::string, InboundComputer, std::less<>>;
using RelayRoutes = std::map<std::string, RelayRoute, std::less<>>;
using ComputerSessions = std::map<std::string, ComputerSession, std::less<>>;
using ComputerIds = std::set<std::string, std::less<>>;

// Every relay destination, in table order (connection states).
std::vector<std::string> collect_relay_destinations(const RelayRoutes& relays);
// The destinations whose next hop is `via`, in table order.
std::vector<std::string> collect_routes_via(const RelayRoutes& relays, std::string_view via);
// The computers whose inbound entry belongs to the connection that ended (same device token and
// same connection identifier), in table order.
std::vector<std::string> collect_ended_connection_entries(const InboundComputers& inbound,
                                                          std::string_view device_token,
                                                          std::string_view connection_id);
// Every inbound computer and every connected session.
ComputerIds collect_directly_reachable(const InboundComputers& inbound,
                                       const ComputerSessions& sessions);
// The ids of `before` (the relay table copied before a computer.peers message was applied) that
// are no longer keys of `after`, in the copy's order.
std::vector<std::string> collect_unannounced_computers(const RelayRoutes& before,
                                                       const RelayRoutes& after);

// One inbound computer as announced in computer.peers.
struct AnnouncedPeer {
  std::string id;
  std::string name;
  std::string device_token;
  DisplayTopology topology;
};
// Every inbound computer, in table order.
std::vector<AnnouncedPeer> collect_peer_entries(const InboundComputers& inbound);

// One element of the prepared peer list.
struct PeerEntry {
  std::string id;
  std::optional<std::string> via;  // none for a computer reached directly
  JsonValue entry;                 // the object sent for it
};
// The entries sent to one receiver, in prepared order: never the receiver itself nor a computer
// reached through it.
std::vector<JsonValue> collect_peers_for_recipient(std::span<const PeerEntry> peers,
                                                   std::string_view recipient);

// The topology of every reachable computer: relay routes first, then connected sessions with a
// known topology, then inbound entries, a later source replacing an earlier one for the same id.
std::map<std::string, DisplayTopology> collect_reachable_topologies(
    const RelayRoutes& relays, const ComputerSessions& sessions, const InboundComputers& inbound);

}  // namespace tessarix::records
