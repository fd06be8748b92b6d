// Sending the arrangement in "computer.layout", merging a shared one, and the test that a proposed
// arrangement holds only known computers. A computer passes an arrangement on only when its own
// stored one changed, and never back to the computer it came from, so a change settles after one
// round through the mesh.
#include "computer_link/arrangement_sharing.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "computer_link/arrangement_geometry.h"
#include "computer_link/arrangement_store.h"
#include "computer_link/relay_routes.h"
#include "records/json_writer.h"

namespace tessarix::computer_link {
namespace {

inline constexpr std::string_view kComputerLayoutType = "computer.layout";

using records::JsonObject;
using records::JsonValue;

bool is_near(double a, double b) {
  return std::abs(a - b) < kPlacementEpsilon;
}

bool is_same_place(const ComputerPlacement& a, const ComputerPlacement& b) {
  return a.id == b.id && a.name == b.name && a.enabled == b.enabled && is_near(a.x, b.x) &&
         is_near(a.y, b.y) && is_near(a.width, b.width) && is_near(a.height, b.height);
}

bool has_placement(const ComputerLayout& layout, std::string_view id) {
  return std::ranges::any_of(layout.computers, [&](const auto& p) { return p.id == id; });
}

// The merge would store what is already stored, up to rounding noise.
bool is_unchanged(const ComputerLayout& current, const ComputerLayout& result) {
  if (current.computers.size() != result.computers.size()) return false;
  return std::ranges::all_of(current.computers, [&](const ComputerPlacement& placement) {
    const auto found = find_placement(placement.id, result);
    return found && is_same_place(placement, *found);
  });
}

// The rebased arrangement with every computer only this one knows added back: at its current
// place while that stays valid, else beside the others.
std::expected<ComputerLayout, std::string> merge_local_computers(ComputerLayout result,
                                                                 const ComputerLayout& current) {
  for (const ComputerPlacement& placement : current.computers) {
    if (has_placement(result, placement.id)) continue;
    result.computers.push_back(placement);
    if (validate_computer_layout(result)) continue;
    result.computers.pop_back();
    if (auto placed = find_adjacent_space(result, placement); !placed) {
      return std::unexpected(std::move(placed.error()));
    }
  }
  if (auto valid = validate_computer_layout(result); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return result;
}

}  // namespace

void share_computer_layout(const ComputerConnections& links,
                           std::optional<std::string_view> left_out_id) {
  const JsonObject message{
      {"type", JsonValue(kComputerLayoutType)},
      {"computerId", JsonValue(links.wiring->desktop_id)},
      {"computerName", JsonValue(links.wiring->display_name)},
      {"layout", records::computer_layout_to_value(clone_computer_layout(links))}};
  const std::string text = records::to_compact_text(JsonValue(message));
  {
    auto sessions = links.sessions->lock();
    for (const auto& [id, session] : *sessions) {
      if (!session.connected->load() || id == left_out_id) continue;
      // A full or closed channel loses this copy; the next change sends the arrangement again.
      (void)session.outgoing.try_send(text);
    }
  }
  std::vector<std::string> tokens;
  {
    auto inbound = links.inbound->lock();
    for (const auto& [id, computer] : *inbound) {
      if (id != left_out_id) tokens.push_back(computer.device_token);
    }
  }
  for (const auto& token : tokens) (void)send_to_computer_session(links, token, message);
}

void share_computer_layout_with_all(const ComputerConnections& links) {
  share_computer_layout(links, std::nullopt);
}

std::expected<void, std::string> apply_shared_arrangement(const ComputerConnections& links,
                                                          std::string_view sender_id,
                                                          std::string_view sender_name,
                                                          const records::ComputerLayout& shared) {
  if (!is_computer_reachable(links, sender_id)) {
    return std::unexpected(std::string(kSharedArrangementNotConnected));
  }
  auto rebased =
      rebase_shared_arrangement(shared, sender_id, sender_name, links.wiring->desktop_id);
  if (!rebased) return std::unexpected(std::move(rebased.error()));
  const auto current = computer_layout_snapshot(*links.layout);
  if (!current) return std::unexpected(current.error());
  if (auto valid = validate_computer_layout(*rebased); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto result = merge_local_computers(*std::move(rebased), *current);
  if (!result) return std::unexpected(std::move(result.error()));
  if (is_unchanged(*current, *result)) return {};
  if (auto stored = store_computer_layout(*links.layout, *std::move(result)); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  share_computer_layout(links, sender_id);
  return {};
}

std::optional<records::ComputerLayout> rebase_shared_arrangement_for(
    const ComputerConnections& links, std::string_view sender_id, std::string_view sender_name,
    const records::ComputerLayout& shared) {
  auto rebased =
      rebase_shared_arrangement(shared, sender_id, sender_name, links.wiring->desktop_id);
  if (!rebased) return std::nullopt;
  return *std::move(rebased);
}

std::optional<records::ComputerPlacement> find_placement(std::string_view id,
                                                         const records::ComputerLayout& layout) {
  const auto found = std::ranges::find_if(layout.computers,
                                          [&](const ComputerPlacement& p) { return p.id == id; });
  if (found == layout.computers.end()) return std::nullopt;
  return *found;
}

bool sync_layout_connections(const ComputerConnections& links,
                             const records::ComputerLayout& proposal) {
  // Read first: the store's lock is not to be taken inside the map locks below.
  const ComputerLayout saved = clone_computer_layout(links);
  auto inbound = links.inbound->lock();
  auto relay = links.relay->lock();
  return std::ranges::all_of(proposal.computers, [&](const ComputerPlacement& placement) {
    return find_computer_link(*links.links, placement.id) || inbound->contains(placement.id) ||
           relay->contains(placement.id) || has_placement(saved, placement.id);
  });
}

}  // namespace tessarix::computer_link
