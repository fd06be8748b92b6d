// Admitting inbound linked computers, keeping the neighbours' displays, and undoing what a
// connection carried when it ends: held input first, then control, then the pointer's notice,
// then the routes through the computer, and the peers last.
#include "computer_link/inbound_computers.h"

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "computer_link/arrangement_geometry.h"
#include "computer_link/arrangement_sharing.h"
#include "computer_link/computer_control.h"
#include "computer_link/relay_routes.h"

namespace tessarix::computer_link {
namespace {

bool is_ascii_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

bool is_acceptable_hello(const ComputerConnections& links, const LinkedComputerHello& hello) {
  if (hello.computer_id == links.wiring->desktop_id) return false;
  if (hello.computer_id.empty() || hello.computer_id.size() > kMaxComputerIdBytes) return false;
  if (hello.computer_name.size() > kMaxLinkedComputerNameBytes) return false;
  if (is_ascii_blank(hello.computer_name)) return false;
  return is_valid_topology(hello.topology);
}

bool is_placeable_size(double side) {
  return side >= kMinPlacementSize && side <= kMaxPlacementSize;
}

// The new computer's screen in units of this computer's: its desktop over ours, or the place its
// own arrangement gives it beside this computer.
ComputerPlacement candidate_placement(const ComputerConnections& links,
                                      const LinkedComputerHello& hello) {
  ComputerPlacement candidate{.id = hello.computer_id,
                              .name = hello.computer_name,
                              .x = 0,
                              .y = 0,
                              .width = 1,
                              .height = 1,
                              .enabled = true};
  if (links.wiring->local_topology) {
    const records::DisplayTopology local = links.wiring->local_topology();
    candidate.width = hello.topology.width / local.width;
    candidate.height = hello.topology.height / local.height;
  }
  if (hello.layout) {
    const auto rebased =
        rebase_shared_arrangement_for(links, hello.computer_id, hello.computer_name, *hello.layout);
    if (rebased) {
      if (auto placed = find_placement(hello.computer_id, *rebased)) candidate = *std::move(placed);
    }
  }
  // Also catches a zero or missing local size, whose quotient is not finite.
  if (!is_placeable_size(candidate.width) || !is_placeable_size(candidate.height)) {
    candidate.width = 1;
    candidate.height = 1;
  }
  return candidate;
}

std::expected<void, std::string> fit_into_arrangement(const ComputerConnections& links,
                                                      const LinkedComputerHello& hello) {
  auto layout = computer_layout_snapshot(*links.layout);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (find_placement(hello.computer_id, *layout)) return {};
  ComputerPlacement candidate = candidate_placement(links, hello);
  ComputerLayout next = *layout;
  next.computers.push_back(candidate);
  if (!validate_computer_layout(next)) {
    next = *std::move(layout);
    if (auto placed = find_adjacent_space(next, std::move(candidate)); !placed) {
      return std::unexpected(std::move(placed.error()));
    }
  }
  if (auto stored = store_computer_layout(*links.layout, std::move(next)); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return {};
}

// What a computer that is no longer a neighbour carried: its held input, its control, the
// pointer's notice, and the routes through it with their notices.
void undo_neighbour(const ComputerConnections& links, std::string_view id, bool was_connected) {
  if (was_connected) {
    release_held_input_under(links, remote_held_input_key(id));
    release_control_from(links, id);
    send_control_target(links, id);
  }
}

std::size_t drop_routes_with_notice(const ComputerConnections& links, std::string_view via) {
  const std::vector<std::string> dropped = drop_relay_routes_via(links, via);
  for (const auto& id : dropped) send_control_target(links, id);
  return dropped.size();
}

}  // namespace

std::expected<void, std::string> accept_linked_computer_hello(const ComputerConnections& links,
                                                              LinkedComputerHello hello) {
  if (!is_acceptable_hello(links, hello)) {
    return std::unexpected(std::string(kInvalidLinkedComputerHello));
  }
  {
    auto inbound = links.inbound->try_lock_unpoisoned();
    if (!inbound) return std::unexpected(std::string(kInboundLockPoisoned));
    std::set<std::string, std::less<>> known;
    for (auto& link : list_computer_links(*links.links)) known.insert(std::move(link.id));
    for (const auto& [id, computer] : **inbound) known.insert(id);
    if (!known.contains(hello.computer_id) && known.size() >= kMaxStoredComputerLinks) {
      return std::unexpected(std::string(kTooManyLinkedComputers));
    }
    (*inbound)->insert_or_assign(hello.computer_id,
                                 InboundComputer{.name = hello.computer_name,
                                                 .device_token = hello.device_token,
                                                 .connection_id = hello.connection_id,
                                                 .topology = hello.topology});
  }
  // The computer stays a neighbour even when it cannot be placed: it may still be driven once
  // the user makes room.
  if (auto fitted = fit_into_arrangement(links, hello); !fitted) return fitted;
  broadcast_computer_peers(links);
  share_computer_layout(links, std::nullopt);
  return {};
}

void update_inbound_topology(const ComputerConnections& links, std::string_view device_token,
                             records::DisplayTopology topology) {
  if (!is_valid_topology(topology)) return;
  {
    auto inbound = links.inbound->lock();
    const auto found = std::ranges::find_if(
        *inbound, [&](const auto& entry) { return entry.second.device_token == device_token; });
    if (found == inbound->end() || found->second.topology == topology) return;
    found->second.topology = std::move(topology);
  }
  broadcast_computer_peers(links);
}

void update_session_topology(const ComputerConnections& links, std::string_view id,
                             records::DisplayTopology topology) {
  if (!is_valid_topology(topology)) return;
  {
    auto sessions = links.sessions->lock();
    const auto found = sessions->find(id);
    if (found == sessions->end()) return;
    auto cell = found->second.topology->lock();
    if (*cell == topology) return;
    *cell = std::move(topology);
  }
  broadcast_computer_peers(links);
}

void drop_inbound_computer(const ComputerConnections& links, std::string_view device_token,
                           std::string_view connection_id) {
  std::vector<std::string> removed;
  {
    auto inbound = links.inbound->lock();
    // A newer connection of the same computer has its own connection id and stays.
    removed = records::collect_ended_connection_entries(*inbound, device_token, connection_id);
    for (const auto& id : removed) inbound->erase(id);
  }
  for (const auto& id : removed) {
    undo_neighbour(links, id, true);
    drop_routes_with_notice(links, id);
  }
  broadcast_computer_peers(links);
}

void drop_linked_session(const ComputerConnections& links, std::string_view id,
                         std::atomic<bool>& connected) {
  const bool was_connected = connected.exchange(false);
  undo_neighbour(links, id, was_connected);
  const std::size_t dropped = drop_routes_with_notice(links, id);
  if (was_connected || dropped > 0) broadcast_computer_peers(links);
}

}  // namespace tessarix::computer_link
