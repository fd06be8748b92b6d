// The one-pass list builders over live tables; the filters and orders are in the header.
#include "records/record_lists.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace tessarix::records {

std::vector<DisplaySessionItem> collect_display_session_statuses(
    const SecondScreenSessions& sessions) {
  std::vector<DisplaySessionItem> out;
  out.reserve(sessions.size());
  for (const auto& [key, status] : sessions) out.push_back({key, status});
  std::ranges::sort(out, [](const DisplaySessionItem& a, const DisplaySessionItem& b) {
    return std::tie(a.status.origin_x, a.status.origin_y, a.key) <
           std::tie(b.status.origin_x, b.status.origin_y, b.key);
  });
  return out;
}

std::vector<LinkedComputer> collect_linked_computers(std::span<const StoredComputerLink> links) {
  std::vector<LinkedComputer> out;
  out.reserve(links.size());
  for (const auto& link : links) out.push_back(linked_computer_of(link));
  return out;
}

std::vector<StoredComputerLink> collect_links_except(std::span<const StoredComputerLink> links,
                                                     std::string_view removed_id) {
  std::vector<StoredComputerLink> out;
  for (const auto& link : links) {
    if (link.id != removed_id) out.push_back(link);
  }
  return out;
}

void order_nearby_computers(std::vector<LinkedComputer>& computers) {
  // std::string compares as unsigned bytes, a prefix first.
  std::ranges::stable_sort(computers, {}, &LinkedComputer::name);
}

std::vector<AreaRect> collect_occupied_areas(const ComputerLayout& layout) {
  std::vector<AreaRect> out;
  out.reserve(layout.computers.size() + 1);
  out.push_back({0.0, 0.0, 1.0, 1.0});
  for (const auto& p : layout.computers) out.push_back({p.x, p.y, p.width, p.height});
  return out;
}

std::vector<std::string> collect_relay_destinations(const RelayRoutes& relays) {
  std::vector<std::string> out;
  out.reserve(relays.size());
  for (const auto& [id, route] : relays) out.push_back(id);
  return out;
}

std::vector<std::string> collect_routes_via(const RelayRoutes& relays, std::string_view via) {
  std::vector<std::string> out;
  for (const auto& [id, route] : relays) {
    if (route.via == via) out.push_back(id);
  }
  return out;
}

std::vector<std::string> collect_ended_connection_entries(const InboundComputers& inbound,
                                                          std::string_view device_token,
                                                          std::string_view connection_id) {
  std::vector<std::string> out;
  for (const auto& [id, entry] : inbound) {
    if (entry.device_token == device_token && entry.connection_id == connection_id) {
      out.push_back(id);
    }
  }
  return out;
}

ComputerIds collect_directly_reachable(const InboundComputers& inbound,
                                       const ComputerSessions& sessions) {
  ComputerIds out;
  for (const auto& [id, entry] : inbound) out.insert(id);
  for (const auto& [id, session] : sessions) {
    if (session.connected) out.insert(id);
  }
  return out;
}

std::vector<std::string> collect_unannounced_computers(const RelayRoutes& before,
                                                       const RelayRoutes& after) {
  std::vector<std::string> out;
  for (const auto& [id, route] : before) {
    if (!after.contains(id)) out.push_back(id);
  }
  return out;
}

std::vector<AnnouncedPeer> collect_peer_entries(const InboundComputers& inbound) {
  std::vector<AnnouncedPeer> out;
  out.reserve(inbound.size());
  for (const auto& [id, entry] : inbound) {
    out.push_back({id, entry.name, entry.device_token, entry.topology});
  }
  return out;
}

std::vector<JsonValue> collect_peers_for_recipient(std::span<const PeerEntry> peers,
                                                   std::string_view recipient) {
  std::vector<JsonValue> out;
  for (const auto& peer : peers) {
    if (peer.id == recipient || (peer.via && *peer.via == recipient)) continue;
    out.push_back(peer.entry);
  }
  return out;
}

std::map<std::string, DisplayTopology> collect_reachable_topologies(
    const RelayRoutes& relays, const ComputerSessions& sessions, const InboundComputers& inbound) {
  std::map<std::string, DisplayTopology> out;
  for (const auto& [id, route] : relays) out.insert_or_assign(id, route.topology);
  for (const auto& [id, session] : sessions) {
    if (session.connected && session.topology) out.insert_or_assign(id, *session.topology);
  }
  for (const auto& [id, entry] : inbound) out.insert_or_assign(id, entry.topology);
  return out;
}

}  // namespace tessarix::records
