// The mesh of linked computers: the peer lists each computer publishes to its neighbours, the
// routes learned from them (with one hop more), their removal, delivering one message to any
// reachable computer (directly or inside a "computer.route" envelope), and the key by which
// queued pointer texts for the same route are coalesced. Checking who may send what (the relay
// rule's authorisation) is the control's; receiving envelopes is the dispatcher's and the link
// task's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "computer_link/link_state.h"
#include "records/client_event.h"
#include "records/computer_link_records.h"
#include "records/json_value.h"
#include "records/record_lists.h"

namespace tessarix::computer_link {

// A neighbour hears of at most this many peers of one "computer.peers"; the rest are ignored.
inline constexpr std::size_t kMaxPeersLookedAt = 5;
// A route of this many hops is never published further, and none longer is learned, so that a
// lost computer cannot be counted up for ever around a loop.
inline constexpr std::uint8_t kMaxRelayHops = 5;

// One element of a published peer list: the computer, the neighbour its route goes through (none
// for a neighbour itself), and the object sent for it ({"id", "name", "topology", "hops"}).
using records::PeerEntry;

// A connected link session as a recipient of the peer list: its id, a second handle to its
// outgoing texts and the displays it last reported.
struct PeerRecipient {
  std::string id;
  LinkOutgoingSender outgoing;
  records::DisplayTopology topology;
};

// The consistent copy of one link session taken under its "computer display" lock; none while
// the other computer has not reported its displays, and none when that lock is broken.
std::optional<PeerRecipient> clone_relay_target(std::string_view id, const LinkSession& session);

// The recipients of the peer list, in table order: every connected session that clone_relay_target
// answers for. The caller holds the "computer sessions" lock.
std::vector<PeerRecipient> collect_peer_recipients(const LinkSessions& sessions);

// Publishes every neighbour's peer list: the inbound computers and connected sessions that have
// reported their displays, then the routes below kMaxRelayHops, sorted by id; each recipient
// hears neither of itself nor of routes through itself. Full channels lose their copy.
void broadcast_computer_peers(const ComputerConnections& links);

// {"type": "computer.peers", "peers": [...]} for one recipient, leaving out the entries of the
// recipient and those whose route goes through it. `peers` is in publication order.
records::JsonObject build_computer_peers_message(std::span<const PeerEntry> peers,
                                                 std::string_view recipient_id);

// Replaces every route learned from `sender_id` with those of its "computer.peers" (the whole
// message): a shorter route wins, equal hops go to the neighbour whose id sorts first. A message
// without a "peers" array withdraws every route through the sender. Releases what the computers
// that lost their route held, and publishes the peers when the table changed. The caller holds
// the update lock.
void handle_computer_peers(const ComputerConnections& links, std::string_view sender_id,
                           const records::JsonValue& message);

// Removes every route through `via_id`, releases what each of those computers held and hands
// control back from it; answers their ids.
std::vector<std::string> drop_relay_routes_via(const ComputerConnections& links,
                                               std::string_view via_id);

// Publishes the message for the inbound neighbour with this device token (as its "targetToken")
// on the client event channel. False when no broadcaster is set, its lock is broken, or no
// session took the text.
bool send_to_computer_session(const ComputerConnections& links, std::string_view device_token,
                              records::JsonObject message);

// Delivers the message to the computer, whichever way it is reachable: to an inbound computer,
// into a connected session's outgoing texts, or as a "computer.route" envelope through the
// neighbour of its route. Never waits; false when it could not be handed on.
bool send_computer_input(const ComputerConnections& links, std::string_view target_id,
                         records::JsonObject message);

// ---- coalescing queued pointer texts
// ------------------------------------------------------------

using records::PointerRouteKey;

// The route of a "computer.pointer" text (no target, its "computerId", its "targetToken") or of a
// "computer.route" envelope around one (its text "targetId", the event's "computerId", its
// "targetToken"). None for any other text, and for text that is not JSON.
std::optional<PointerRouteKey> pointer_route_key(std::string_view text);
bool is_coalescible_pointer(std::string_view text);
// Both texts have a key and the keys are equal (an absent part equals only an absent part).
bool same_pointer_route(std::string_view first, std::string_view second);

}  // namespace tessarix::computer_link
