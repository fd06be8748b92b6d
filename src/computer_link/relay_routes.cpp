// Publishing and learning peers, dropping routes, and handing one message to a computer by
// whichever way it is reached. Map locks are taken one at a time; messages go out after the
// locks, into bounded channels that lose a message rather than wait.
#include "computer_link/relay_routes.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "computer_link/arrangement_geometry.h"
#include "computer_link/computer_control.h"
#include "records/json_writer.h"

namespace tessarix::computer_link {
namespace {

inline constexpr std::string_view kComputerPeers = "computer.peers";
inline constexpr std::string_view kComputerRoute = "computer.route";

using records::JsonObject;
using records::JsonValue;

JsonValue peer_entry(std::string_view id, std::string_view name,
                     const records::DisplayTopology& topology, std::uint64_t hops) {
  return JsonValue(JsonObject{{"id", JsonValue(id)},
                              {"name", JsonValue(name)},
                              {"topology", records::display_topology_to_value(topology)},
                              {"hops", JsonValue(hops)}});
}

// The ids of every inbound computer and every connected session: a computer reached directly is
// never learned as a route. The sessions are read first and let go: nothing takes the sessions
// lock while holding the inbound one.
records::ComputerIds direct_neighbours(const ComputerConnections& links) {
  const records::ComputerSessions sessions = computer_session_views(*links.sessions->lock());
  auto inbound = links.inbound->lock();
  return records::collect_directly_reachable(*inbound, sessions);
}

// Takes every route through `via` out of the table; answers their ids in table order.
std::vector<std::string> erase_routes_via(RelayRoutes& relay, std::string_view via) {
  std::vector<std::string> ids = records::collect_routes_via(relay, via);
  for (const auto& id : ids) relay.erase(id);
  return ids;
}

// "hops" as the neighbour counts it: absent or anything but a non-negative integer counts as one
// hop; none for an integer outside 1..4, which could only give a route too long to use.
std::optional<std::uint8_t> advertised_hops(const JsonValue* hops) {
  if (hops == nullptr) return 1;
  const std::uint64_t* count = hops->as_u64();
  if (count == nullptr) return 1;
  if (*count < 1 || *count >= kMaxRelayHops) return std::nullopt;
  return static_cast<std::uint8_t>(*count);
}

// One element of a neighbour's "computer.peers" as a route through it, when it is usable.
std::optional<RelayRoute> candidate_route(const ComputerConnections& links,
                                          std::string_view sender_id,
                                          const records::ComputerIds& direct,
                                          const JsonValue& element, std::string& id_out) {
  const std::string* id = records::text_member(element, "id");
  if (id == nullptr || id->empty() || id->size() > kMaxComputerIdBytes) return std::nullopt;
  if (*id == links.wiring->desktop_id || *id == sender_id || direct.contains(*id)) {
    return std::nullopt;
  }
  const auto hops = advertised_hops(element.get("hops"));
  if (!hops) return std::nullopt;
  const std::string* named = records::text_member(element, "name");
  const std::string& name = named != nullptr ? *named : *id;
  if (name.empty() || name.size() > kMaxPlacementNameBytes) return std::nullopt;
  const JsonValue* topology_value = element.get("topology");
  if (topology_value == nullptr) return std::nullopt;
  auto topology = records::read_display_topology(*topology_value);
  if (!topology || !is_valid_topology(*topology)) return std::nullopt;
  id_out = *id;
  return RelayRoute{.via = std::string(sender_id),
                    .name = name,
                    .topology = *std::move(topology),
                    .hops = static_cast<std::uint8_t>(*hops + 1)};
}

bool is_better_route(const RelayRoute& candidate, const RelayRoute& existing) {
  if (candidate.hops != existing.hops) return candidate.hops < existing.hops;
  return candidate.via < existing.via;
}

bool same_route(const RelayRoute& a, const RelayRoute& b) {
  return a.hops == b.hops && a.via == b.via && a.name == b.name && a.topology == b.topology;
}

bool has_changed(const RelayRoutes& before, const RelayRoutes& after) {
  if (before.size() != after.size()) return true;
  return std::ranges::any_of(before, [&](const auto& entry) {
    const auto found = after.find(entry.first);
    return found == after.end() || !same_route(entry.second, found->second);
  });
}

void release_lost_routes(const ComputerConnections& links, const std::vector<std::string>& lost) {
  for (const auto& id : lost) {
    release_held_input_under(links, remote_held_input_key(id));
    release_control_from(links, id);
  }
}

// Into a connected session's outgoing texts, without waiting: none when `id` has no connected
// session, else whether the channel took the text.
std::optional<bool> send_to_connected_session(const ComputerConnections& links, std::string_view id,
                                              const JsonObject& message) {
  std::optional<LinkOutgoingSender> outgoing;
  {
    auto sessions = links.sessions->lock();
    const auto found = sessions->find(id);
    if (found == sessions->end() || !found->second.connected->load()) return std::nullopt;
    outgoing = found->second.outgoing;
  }
  return outgoing->try_send(records::to_compact_text(JsonValue(message))).has_value();
}

std::optional<std::string> inbound_token(const ComputerConnections& links, std::string_view id) {
  auto inbound = links.inbound->lock();
  const auto found = inbound->find(id);
  if (found == inbound->end()) return std::nullopt;
  return found->second.device_token;
}

}  // namespace

std::optional<PeerRecipient> clone_relay_target(std::string_view id, const LinkSession& session) {
  auto cell = session.topology->try_lock_unpoisoned();
  if (!cell || !**cell) return std::nullopt;
  return PeerRecipient{.id = std::string(id), .outgoing = session.outgoing, .topology = ***cell};
}

std::vector<PeerRecipient> collect_peer_recipients(const LinkSessions& sessions) {
  std::vector<PeerRecipient> recipients;
  for (const auto& [id, session] : sessions) {
    if (!session.connected->load()) continue;
    if (auto recipient = clone_relay_target(id, session)) {
      recipients.push_back(*std::move(recipient));
    }
  }
  return recipients;
}

void broadcast_computer_peers(const ComputerConnections& links) {
  const std::vector<records::AnnouncedPeer> inbound =
      records::collect_peer_entries(*links.inbound->lock());
  const std::vector<PeerRecipient> sessions = collect_peer_recipients(*links.sessions->lock());
  records::ComputerIds direct;
  for (const auto& computer : inbound) direct.insert(computer.id);
  for (const auto& recipient : sessions) direct.insert(recipient.id);

  std::vector<PeerEntry> peers;
  records::ComputerIds listed;
  for (const auto& computer : inbound) {
    if (!listed.insert(computer.id).second) continue;
    peers.push_back({.id = computer.id,
                     .via = std::nullopt,
                     .entry = peer_entry(computer.id, computer.name, computer.topology, 1)});
  }
  for (const auto& recipient : sessions) {
    if (!listed.insert(recipient.id).second) continue;
    const auto link = find_computer_link(*links.links, recipient.id);
    const std::string_view name = link ? std::string_view(link->name) : recipient.id;
    peers.push_back({.id = recipient.id,
                     .via = std::nullopt,
                     .entry = peer_entry(recipient.id, name, recipient.topology, 1)});
  }
  {
    auto relay = links.relay->lock();
    for (const auto& [id, route] : *relay) {
      if (direct.contains(id) || route.hops >= kMaxRelayHops) continue;
      peers.push_back({.id = id,
                       .via = route.via,
                       .entry = peer_entry(id, route.name, route.topology, route.hops)});
    }
  }
  std::ranges::sort(peers, [](const PeerEntry& a, const PeerEntry& b) { return a.id < b.id; });

  for (const auto& recipient : sessions) {
    const JsonObject message = build_computer_peers_message(peers, recipient.id);
    // A full or closed channel loses this copy; the next change publishes again.
    (void)recipient.outgoing.try_send(records::to_compact_text(JsonValue(message)));
  }
  for (const auto& computer : inbound) {
    (void)send_to_computer_session(links, computer.device_token,
                                   build_computer_peers_message(peers, computer.id));
  }
}

records::JsonObject build_computer_peers_message(std::span<const PeerEntry> peers,
                                                 std::string_view recipient_id) {
  records::JsonArray entries = records::collect_peers_for_recipient(peers, recipient_id);
  return JsonObject{{"type", JsonValue(kComputerPeers)}, {"peers", JsonValue(std::move(entries))}};
}

void handle_computer_peers(const ComputerConnections& links, std::string_view sender_id,
                           const records::JsonValue& message) {
  const auto direct = direct_neighbours(links);
  std::map<std::string, RelayRoute, std::less<>> candidates;
  const JsonValue* peers = message.get("peers");
  if (const records::JsonArray* elements = peers != nullptr ? peers->as_array() : nullptr) {
    const std::size_t looked_at = std::min(elements->size(), kMaxPeersLookedAt);
    for (std::size_t i = 0; i < looked_at; ++i) {
      std::string id;
      auto route = candidate_route(links, sender_id, direct, (*elements)[i], id);
      if (route) candidates.insert_or_assign(std::move(id), *std::move(route));
    }
  }

  std::vector<std::string> lost;
  bool changed = false;
  {
    auto relay = links.relay->lock();
    const RelayRoutes before = *relay;
    // Everything learned from the sender before is replaced by what it says now.
    (void)erase_routes_via(*relay, sender_id);
    for (auto& [id, candidate] : candidates) {
      const auto found = relay->find(id);
      if (found == relay->end()) {
        relay->emplace(id, std::move(candidate));
        continue;
      }
      if (is_better_route(candidate, found->second)) found->second = std::move(candidate);
    }
    lost = records::collect_unannounced_computers(before, *relay);
    changed = has_changed(before, *relay);
  }
  release_lost_routes(links, lost);
  if (changed) broadcast_computer_peers(links);
}

std::vector<std::string> drop_relay_routes_via(const ComputerConnections& links,
                                               std::string_view via_id) {
  std::vector<std::string> removed = erase_routes_via(*links.relay->lock(), via_id);
  release_lost_routes(links, removed);
  return removed;
}

bool send_to_computer_session(const ComputerConnections& links, std::string_view device_token,
                              records::JsonObject message) {
  std::optional<ClientEventSender> sender;
  {
    auto stored = links.broadcaster->try_lock_unpoisoned();
    if (!stored || !**stored) return false;
    sender = ***stored;
  }
  message.insert("targetToken", JsonValue(device_token));
  return sender->send(records::client_event_of(JsonValue(std::move(message)))) > 0;
}

bool send_computer_input(const ComputerConnections& links, std::string_view target_id,
                         records::JsonObject message) {
  if (auto token = inbound_token(links, target_id)) {
    return send_to_computer_session(links, *token, std::move(message));
  }
  // A session that is not connected falls back to a route through another neighbour.
  if (auto sent = send_to_connected_session(links, target_id, message)) return *sent;
  std::optional<std::string> via;
  {
    auto relay = links.relay->lock();
    const auto found = relay->find(target_id);
    if (found != relay->end()) via = found->second.via;
  }
  if (!via) return false;
  JsonObject envelope{{"type", JsonValue(kComputerRoute)},
                      {"targetId", JsonValue(target_id)},
                      {"event", JsonValue(std::move(message))}};
  if (auto token = inbound_token(links, *via)) {
    return send_to_computer_session(links, *token, std::move(envelope));
  }
  return send_to_connected_session(links, *via, envelope).value_or(false);
}

std::optional<PointerRouteKey> pointer_route_key(std::string_view text) {
  // Most texts are no pointer texts, and only those that could be are parsed. Without an escape
  // anywhere, a pointer's "type" must stand in the text as written.
  if (text.find("computer.") == std::string_view::npos &&
      text.find('\\') == std::string_view::npos) {
    return std::nullopt;
  }
  return records::summarize_client_event_text(text).pointer_route;
}

bool is_coalescible_pointer(std::string_view text) {
  return pointer_route_key(text).has_value();
}

bool same_pointer_route(std::string_view first, std::string_view second) {
  const auto key = pointer_route_key(first);
  return key && key == pointer_route_key(second);
}

}  // namespace tessarix::computer_link
