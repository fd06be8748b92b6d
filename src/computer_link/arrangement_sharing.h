// Keeping the linked computers' arrangements consistent: sending this computer's arrangement to
// its neighbours in "computer.layout", merging one a neighbour shared (re-expressed around this
// computer, keeping the computers only this one knows), and telling whether a proposed
// arrangement holds only computers this one knows. Storing is the arrangement store's, the
// geometry the geometry's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/link_state.h"
#include "records/computer_link_records.h"

namespace tessarix::computer_link {

inline constexpr std::string_view kSharedArrangementNotConnected =
    "Shared arrangement did not come from a connected computer";
// Placements closer than this on every side are the same place: an arrangement that went round
// the mesh and came back with rounding noise is not stored and sent again.
inline constexpr double kPlacementEpsilon = 0.000001;

// Sends the saved arrangement to every connected session and inbound computer except
// `left_out_id`. Full channels or a missing broadcaster lose that neighbour's copy.
void share_computer_layout(const ComputerConnections& links,
                           std::optional<std::string_view> left_out_id);
void share_computer_layout_with_all(const ComputerConnections& links);

// Merges the arrangement that the reachable computer `sender_id` shared: re-expressed around this
// computer, with every computer only this one knows kept where it is or placed beside the others.
// When the result differs from the saved arrangement it is stored and passed on to every
// neighbour but the sender. The caller holds the update lock. On any error nothing is stored.
std::expected<void, std::string> apply_shared_arrangement(const ComputerConnections& links,
                                                          std::string_view sender_id,
                                                          std::string_view sender_name,
                                                          const records::ComputerLayout& shared);

// The sender's arrangement around this computer; none when it cannot be re-expressed.
std::optional<records::ComputerLayout> rebase_shared_arrangement_for(
    const ComputerConnections& links, std::string_view sender_id, std::string_view sender_name,
    const records::ComputerLayout& shared);

std::optional<records::ComputerPlacement> find_placement(std::string_view id,
                                                         const records::ComputerLayout& layout);

// True when every computer of the proposal is a stored link, an inbound computer, a routed
// computer or already in the saved arrangement.
bool sync_layout_connections(const ComputerConnections& links,
                             const records::ComputerLayout& proposal);

}  // namespace tessarix::computer_link
